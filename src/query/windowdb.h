// The main window's own database work on DATA.mdb: the file checked and
// compacted at start, the window's own connection (the real-time grid reads
// and deletes on it, the scheduler probes it) and the connection pool that
// the mail runs and the statistics borrow from (myConnPool).
#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "services/database.h"

class TWindowDatabase {
public:
    // At start the file is waited for this long while another program holds
    // it locked (a backup tool, a second reader); a later attempt waits only
    // briefly, so the window stays responsive while it retries.
    static constexpr int kStartBusyTimeoutMs = 3000;
    static constexpr int kRetryBusyTimeoutMs = 200;

    explicit TWindowDatabase(QString path) : fPath(std::move(path)) {}
    QString Path() const { return fPath; }

    // Compacts the file when that frees enough to be worth it. A file that
    // cannot serve (missing, empty, no SQLite, tables missing) is reported
    // with its own fault, not as a failed compaction. Throws.
    void Compact();
    // Opens the window's connection, waiting at most busyTimeoutMs for a lock
    // that another program holds; throws TDbError with the reason when the
    // file cannot be opened and read.
    void Open(int busyTimeoutMs);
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
    // The connection, opened again when it was closed.
    TDbConnection &connection();

    QString fPath;
    TDbConnection fConn;
};
