#include "services/runlog.h"

#include <QCoreApplication>
#include <QThread>

#include "services/datetime.h"

void WriteRunLog(const QString &text) { TRunLog::Instance().Write(text); }

TRunLog::TRunLog() {
    if (QCoreApplication *app = QCoreApplication::instance()) moveToThread(app->thread());
}

TRunLog &TRunLog::Instance() {
    static TRunLog *log = new TRunLog();  // kept until exit, like every process-wide object
    return *log;
}

QString TRunLog::FormatLine(double writtenAt, const QString &text) {
    return dt::ToText(writtenAt) + QLatin1Char('\t') + text;
}

void TRunLog::Write(const QString &text) {
    bool signal = false;
    {
        std::lock_guard lock(fMutex);
        // Stamped under the lock: the order of the queue is the order of
        // the stamps.
        fPending << FormatLine(dt::Now(), text);
        while (fPending.size() > RunLogMaxLines) fPending.removeFirst();
        if (!fSignalled) {
            fSignalled = true;
            signal = true;
        }
    }
    if (signal) emit linesWritten();
}

QStringList TRunLog::TakePending() {
    std::lock_guard lock(fMutex);
    fSignalled = false;
    QStringList lines;
    lines.swap(fPending);
    return lines;
}
