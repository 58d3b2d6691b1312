// The main window's own database work on DATA.mdb: the file checked and
// compacted at start, the window's own connection (the real-time grid reads
// and deletes on it, the scheduler probes it) and the connection pool that
// the mail runs and the statistics borrow from (myConnPool).
//
// The connection is used on the main thread. A connection that cannot write
// (SQLite opened it read-only because DATA.mdb was not writable then, or a
// write failed as read-only or with an I/O error) is closed at its next use
// and opened anew, so that the operator's next attempt works once the file
// is writable again.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "services/database.h"

class QObject;

class TWindowDatabase {
public:
    // At start the file is waited for this long while another program holds
    // it locked (a backup tool, a second reader). A later attempt runs on a
    // worker thread and waits only briefly, so that the worker is soon free
    // again and closing the window never waits long for it.
    static constexpr int kStartBusyTimeoutMs = 3000;
    static constexpr int kRetryBusyTimeoutMs = 200;

    explicit TWindowDatabase(QString path);
    // Waits for an attempt of OpenInBackground still at work.
    ~TWindowDatabase();
    TWindowDatabase(const TWindowDatabase &) = delete;
    TWindowDatabase &operator=(const TWindowDatabase &) = delete;
    QString Path() const { return fPath; }

    // Compacts the file when that frees enough to be worth it. A file that
    // cannot serve (missing, empty, no SQLite, tables missing) is reported
    // with its own fault, not as a failed compaction. Throws.
    void Compact();
    // Opens the window's connection, waiting at most busyTimeoutMs for a lock
    // that another program holds; throws TDbError with the reason when the
    // file cannot be opened and read.
    void Open(int busyTimeoutMs);
    // Opens the window's connection on a worker thread, which waits there
    // at most busyTimeoutMs for a lock, so that the calling (main) thread
    // never waits for it. At most one attempt runs at a time: false when one
    // runs already, and nothing is started. The opened connection is handed
    // to the main thread by a queued call, which then runs done with the
    // outcome: an empty text, or why the file could not be opened. done is
    // not run when context has gone meanwhile. Needs the application object.
    bool OpenInBackground(int busyTimeoutMs, QObject *context, std::function<void(const QString &error)> done);
    // An attempt of OpenInBackground has started and its outcome has not
    // been handed over yet.
    bool OpeningInBackground() const;
    // Creates the pool from the configuration's DATABASE settings (once).
    void OpenPool();
    // The connection and the pool are open.
    bool IsOpen() const;
    // The scheduler's probe: reopens a connection that stopped working, with
    // its run-log lines. Returns whether it works afterwards.
    bool Probe();

    // The newest rows of data_RealTime (column 0 the ID), newest first; the
    // columns are named by the captions given when they fit, else by the
    // table's own names. Reading also starts the trim of the table to the
    // rows shown, on a worker thread. Throws TDbError.
    TDbRows ReadRealtimeGrid(const QStringList &captions);
    // Deletes the rows with these IDs in one transaction; returns how many.
    int DeleteRealtimeRows(const std::vector<qint64> &ids);

private:
    struct TBackgroundOpen;
    // The connection, opened again when it was closed or cannot write.
    TDbConnection &connection();

    QString fPath;
    std::unique_ptr<TDbConnection> fConn;
    std::shared_ptr<TBackgroundOpen> fBackground;
};
