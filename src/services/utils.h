// Common routines shared by every part of the system.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "services/datetime.h"

// The program's directory with its trailing separator; set at start-up.
extern QString AppDir;

// Shows a message to the operator. The windowed program installs a message
// box; without one the text goes to standard error.
void ShowMessage(const QString &text);
void SetShowMessageHandler(std::function<void(const QString &)> handler);

// Waits ms milliseconds, processing the event loop on the main thread (at
// least once, also for 0 ms); on any other thread it only sleeps.
void Delay(int ms);

// Descrambles a text of hexadecimal pairs with a key (empty: the built-in
// default key). Throws std::runtime_error on a malformed text.
QString UnscrambleStr(const QString &s, const QString &key);
// The exact inverse of UnscrambleStr for a given seed byte.
QString ScrambleStr(const QString &plain, const QString &key, int seed = 0x5A);

// The program's version ("major.minor.release.build") and file times.
QString GetFileVersionText(const QString &filePath);
TDateTime GetFileDateTime(const QString &filePath, int kind);  // 0 creation, 1 last write, 2 last access
// A user folder by its Windows shell-folder name ("Personal", "Desktop", ...).
QString GetShellFolderPath(const QString &folderName);

// Ends older instances of the program (same user, same image name) that
// started before this process; never this process or a younger one.
bool KillProcessByName(const QString &imageName);

int GetNthPos(const QString &sub, const QString &text, int n);
void SplitToList(const QString &text, const QString &delimiter, QStringList &list);
QString GetStrBetween(const QString &startMark, const QString &endMark, const QString &text);
void GetDigitRuns(const QString &text, QStringList &list);
bool RangesOverlap(double minA, double maxA, double minB, double maxB);
QString ZeroPadInt(int value, int width);
QString FormatDurationCN(double days);
QString FormatDuration(double days, const QString &dayUnit, const QString &hourUnit, const QString &minuteUnit,
                       const QString &secondUnit);

using TDatas = std::vector<double>;
void BubbleSortDoubles(TDatas &values, int count);
void SmoothTrimmedMean(const TDatas &x, const TDatas &y, int n, TDatas &outX, TDatas &outY);

// Replaces a file atomically: writes beside it, flushes, then renames.
bool SaveFileAtomically(const QString &path, const QByteArray &content, QString *error = nullptr);
