// The run log: the operator's record of what the system does. Any thread
// may write a line; the main thread shows it in the log view (mmo_Log on
// the real-time page, attached with AttachRunLogView, ui/pages/realtime/runlog_view.h).
//
// A line is stamped with the time it was written ("YYYY/MM/DD HH:MM:SS",
// a TAB, the text) and queued under one lock, so lines keep the order in
// which they were written, also across threads. The view holds at most
// RunLogMaxLines lines (the oldest goes first).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <mutex>

// Appends one line to the run log; returns at once.
void WriteRunLog(const QString &text);

constexpr int RunLogMaxLines = 101;

class TRunLog : public QObject {
    Q_OBJECT
public:
    // The one run log of the process (lives in the application's thread).
    static TRunLog &Instance();

    // Stamps and queues one line; safe from any thread.
    void Write(const QString &text);
    // Takes the lines queued since the last call, oldest first. Lines that
    // no view has taken are kept up to RunLogMaxLines, the newest.
    QStringList TakePending();
    // Formats a line as the view shows it.
    static QString FormatLine(double writtenAt, const QString &text);

signals:
    // Lines are waiting; sent once until they are taken.
    void linesWritten();

private:
    TRunLog();
    std::mutex fMutex;
    QStringList fPending;
    bool fSignalled = false;
};
