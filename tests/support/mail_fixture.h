// Test and benchmark helpers for mail runs: the Date header of a data mail,
// a configuration with one mail server and one project, and files that this
// process really cannot write for a while.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <sys/types.h>

#include "services/datetime.h"

// "Thu, 10 Dec 2026 08:00:00 +0100": a local date-time with its UTC offset.
QByteArray MailDateHeader(TDateTime t);

// A configuration whose one mail server S1 has the given attributes after
// its name (sevAddr, sevPort, SSL, autoSSL, user, pass, readCount, lastDT,
// inteSec, firstSec) and whose one project P1 holds the given DEV_XXX
// elements. No backup, a pool of 1 to 4 connections without a sweep.
QString MailRunConfigXml(const QString &serverAttributes, const QString &devicesXml);

// Makes files (and folders) unwritable for this process while it lives, as
// a backup tool or a permission change would: their write bits go. A
// process running as root could still write them; it gives up, on the
// calling thread and the threads started from it meanwhile, the capability
// that lets root write any file (CAP_DAC_OVERRIDE stays permitted and comes
// back at the end).
// Holds() tells whether every file really refuses to open for writing and
// no file can be made in any of the folders.
// Release() (or the destructor) gives the write bits back, also to the
// SQLite -wal and -shm files made meanwhile.
class TUnwritableFiles {
public:
    explicit TUnwritableFiles(const QStringList &paths);
    ~TUnwritableFiles();
    TUnwritableFiles(const TUnwritableFiles &) = delete;
    TUnwritableFiles &operator=(const TUnwritableFiles &) = delete;
    bool Holds() const;
    void Release();

private:
    QStringList fPaths;
    QList<mode_t> fModes;  // of the paths that existed
    bool fCapDropped = false;
    bool fReleased = false;
};
