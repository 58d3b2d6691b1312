// The one writer of data rows. A data mail becomes three rows: data_Original
// (raw values), data_RealTime (raw values with the names of its device and
// project) and data_Physical (the converted values); the writer stores the
// rows of a mail in one step, all three or none, and a batch of mails in one
// transaction.
//
// Per mail: the original row first (INSERT OR IGNORE, so a mail is stored
// once however often it is read). When it was there already and so was the
// physical row, the mail is neither converted again nor stored, so the
// channels keep showing the newest values. Otherwise the mail is converted
// (CalcPhysicalData) and its real-time and physical rows go in beside it.
//
// Per batch: one transaction, which also keeps the unique ids of the mails
// the batch is done with in mail_SeenUIDL (so a crash never leaves ids of
// mails whose rows are missing). The configuration's lock is taken once for
// several mails' conversions, never while a statement runs; the names of a
// device id are looked up once per writer.
//
// A mail whose statements fail is left out and the batch stored again
// without it; a failure of the database itself (locked, read-only, full, an
// I/O error, the commit) fails the whole batch. What a stored mail changes
// outside the database (the shared flags, LatestDataTime, the first device's
// lastDateDT) follows the commit.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "acquisition/monitordata.h"
#include "services/database.h"
#include "services/datetime.h"

class TConfig;
class TDataConnectionPool;

// One mail of a batch: its rows (none for a mail that only is done with,
// such as a body that does not read) and its unique id on the server.
struct TMailToStore {
    std::optional<TMonitorDataSource> rows;  // datetime: the mail's date
    QByteArray uid;                          // empty: no id kept
    std::optional<TDateTime> date;           // the date kept with the id
};

// What became of one mail.
struct TMailStored {
    bool original = false;       // its data_Original row was written
    bool stored = false;         // some row was written
    bool alreadyStored = false;  // its original and physical rows were there: nothing done
    QString error;               // not empty: it failed and none of its rows is stored
    bool Failed() const { return !error.isEmpty(); }
};

class TMailRowWriter {
public:
    // cfg: the configuration that converts and names the rows (none: the
    // physical row is a copy of the raw one, the names are empty).
    // serverName: the mail server whose seen ids the batches keep (empty:
    // none kept; the table must exist, see EnsureSeenMailTable).
    explicit TMailRowWriter(TConfig *cfg, QString serverName = {});

    // Stores a batch on conn in one transaction (BEGIN IMMEDIATE, waiting
    // up to the connection's busy time-out). One result per mail, in order.
    // Never throws.
    std::vector<TMailStored> Store(TDbConnection &conn, const std::vector<TMailToStore> &mails);
    // The same on a connection borrowed from pool for the batch.
    std::vector<TMailStored> Store(TDataConnectionPool *pool, const std::vector<TMailToStore> &mails);
    // One mail alone.
    TMailStored Store(TDbConnection &conn, const TMonitorDataSource &rows);
    TMailStored Store(TDataConnectionPool *pool, const TMonitorDataSource &rows);

    // Checkpoints of the write-ahead log. By default a commit that grows the
    // log past SQLite's threshold copies it into the database file then and
    // there, and waits for the disk. A writer told to leave them never does:
    // its caller checkpoints on another thread, and learns the log's size
    // (in pages) after each batch from LogPages().
    void LeaveCheckpoints() { fLeaveCheckpoints = true; }
    int LogPages() const { return fLogPages; }

private:
    struct Work;
    bool StoreOnce(TDbConnection &conn, const std::vector<TMailToStore> &mails, Work &w);
    void Convert(const std::vector<TMailToStore> &mails, Work &w);
    void AfterCommit(const std::vector<TMailToStore> &mails, const std::vector<TMailStored> &results);

    TConfig *fCfg;
    QString fServer;
    bool fLeaveCheckpoints = false;
    int fLogPages = 0;
    QHash<QString, std::pair<QString, QString>> fNames;  // device id -> project and device name
};
