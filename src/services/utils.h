// Common routines shared by every part of the system.
#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "services/datetime.h"

// The program's directory with its trailing separator; set at start-up.
extern QString AppDir;

// Shows a message to the operator. The windowed program installs a message
// box; without one the text goes to standard error.
// The message of an exception ("Unknown error" for one that is no
// std::exception).
QString ExceptionText(const std::exception_ptr &ep);

void ShowMessage(const QString &text);
void SetShowMessageHandler(std::function<void(const QString &)> handler);

// Waits ms milliseconds, processing the event loop on the main thread (at
// least once, also for 0 ms); on any other thread it only sleeps.
void Delay(int ms);

// Number texts in the one form that config.xml and the dialogs' fields use,
// whatever the process locale: decimal integers, and floating-point numbers
// with "." as the decimal point, written in the shortest text that keeps the
// value to 15 significant digits ("116.460917", "0", "-12.5"). A text may
// have blanks around it and one leading "+"; nullopt when it is no such
// value (a floating-point value must be finite).
std::optional<int> ParseIntText(const QString &text);
std::optional<double> ParseFloatText(const QString &text);
QString FloatText(double v);

// The encoding that the declaration of an XML text names ("GB2312"); empty
// when it names none.
QString XmlDeclaredEncoding(const QByteArray &bytes);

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

// Ends older instances of the program (same user, same image name, started
// from the same program file: the same device and inode of the executable,
// or the file this process runs put in its place since) that started before
// this process; never this process or a younger one. Each
// is asked to quit (SIGTERM); one still alive after quitTimeoutMs is killed.
// The name compares without regard to letter case with the process name,
// the executable's file name or its full path; a Windows-style ".exe" at
// its end is ignored. Returns whether the last process tried has ended;
// false when there was none.
bool KillProcessByName(const QString &imageName, int quitTimeoutMs = 5000);

// 1-based position of the n-th occurrence of sub in text (occurrences may
// overlap; n <= 1 means the first); 0 when there are fewer.
int GetNthPos(const QString &sub, const QString &text, int n);
// Clears the list and fills it with the parts of text between delimiters;
// the part after the last delimiter is always added, also when empty.
void SplitToList(const QString &text, const QString &delimiter, QStringList &list);
// The text between the first start mark (one character) and the first end
// mark; from the start of text when the start mark is missing; empty when
// the end mark is missing or comes first.
QString GetStrBetween(const QString &startMark, const QString &endMark, const QString &text);
// Appends every run of the digits 0-9 that is followed by another
// character; a run at the very end of text is not appended.
void GetDigitRuns(const QString &text, QStringList &list);
// Whether range B overlaps range A; touching ranges and equal minima do not.
bool RangesOverlap(double minA, double maxA, double minB, double maxB);
// Decimal text padded on the left with "0" to width (-5 to 3 gives "0-5").
QString ZeroPadInt(int value, int width);
// "DDD天HH小时MM分SS秒" for a span of days (days above 998 show as 999).
QString FormatDurationCN(double days);
QString FormatDuration(double days, const QString &dayUnit, const QString &hourUnit, const QString &minuteUnit,
                       const QString &secondUnit);

using TDatas = std::vector<double>;
// Sorts the first count values ascending (all of them when count exceeds
// the array) by passes of neighbour swaps; the rest stay as they are.
void BubbleSortDoubles(TDatas &values, int count);
// Trimmed moving mean of y over windows of up to n values either side; the
// outputs are resized to the length of x. Windows of fewer than three values
// (n below 1, a series of two points, the ends with n = 1) give their plain
// mean. Linear in the length of the series, whatever n is.
void SmoothTrimmedMean(const TDatas &x, const TDatas &y, int n, TDatas &outX, TDatas &outY);

// Who may read a file that SaveFileAtomically writes.
enum class TFileAccess {
    // Files that hold secrets (the configuration with its passwords): a new
    // file, and the temporary file of every save, is 0600 whatever the
    // umask; an existing file loses any group and other bits and keeps a
    // stricter mode.
    OwnerOnly,
    // A new file as the umask allows (0666 less the umask); an existing file
    // keeps its mode.
    FollowUmask,
};
// Replaces a file atomically: writes beside it (as path + ".tmp-" and six
// letters or digits), flushes, then renames.
bool SaveFileAtomically(const QString &path, const QByteArray &content, QString *error = nullptr,
                        TFileAccess access = TFileAccess::OwnerOnly);
// For tests: called with the temporary file's path once it is written and
// closed, before it replaces the file. An empty hook removes it.
void SetAtomicSaveHook(std::function<void(const QString &temporaryPath)> hook);
// Removes the temporary files SaveFileAtomically left beside path when the
// program was killed during a save (only names of exactly that pattern,
// only regular files). For the start-up, before anything saves. Returns the
// paths removed.
QStringList RemoveStaleSaveFiles(const QString &path);
