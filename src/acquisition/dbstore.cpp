/*
 * Stores mail records in the three data tables and keeps the per-server list of mails already
 * fetched. It also answers the statistics queries, trims the real-time table and copies the
 * database for backup. Row writers bind records through BindDataRow under INSERT OR IGNORE, so a
 * skipped row reports false rather than throwing. The trim and the backup each run on one detached
 * thread whose state lives in a TBackgroundJob kept for the whole process: callers request or
 * start the job, then poll, wait for or stop it. A finished background copy is collected later by
 * CollectBackupAndCheckDue, which records the backup time in myConfig before checking whether the
 * next copy is due.
 */
#include "acquisition/dbstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <sqlite3.h>

#include "acquisition/datarows.h"
#include "config/config.h"
#include "services/language.h"
#include "services/runlog.h"

std::atomic<bool> NewDataFlag{false};
std::atomic<int> TicksSinceNewData{0};
// Only ever raised, through NoteLatestDataTime; in this file GetDailyAverageCount feeds it the
// newest stored DateTime.
std::atomic<TDateTime> LatestDataTime{0.0};

const char *const kTableOriginal = "data_Original";
const char *const kTableRealtime = "data_RealTime";
const char *const kTablePhysical = "data_Physical";

// A lock-free maximum: on failure compare_exchange_weak reloads cur, so the loop retries until t
// is stored or another thread has stored a time at least as new. A t not above the current value
// leaves it unchanged.
void NoteLatestDataTime(TDateTime t) {
    TDateTime cur = LatestDataTime.load();
    while (t > cur && !LatestDataTime.compare_exchange_weak(cur, t)) {
    }
}

namespace {

// n placeholders joined by commas, e.g. n = 3 gives "?,?,?".
QString JoinMarks(int n) {
    QStringList m;
    for (int i = 0; i < n; ++i) m << QStringLiteral("?");
    return m.join(QLatin1Char(','));
}

// "DateTime,DeviceID,BatVol,...,CH32"
QStringList ValueColumns() {
    QStringList c{QStringLiteral("DateTime"), QStringLiteral("DeviceID")};
    c << StatusColumnNames() << ChannelColumnNames();
    return c;
}

// Built once, on first use, with 38 columns and 38 placeholders. Under INSERT OR IGNORE a row that
// breaks a table constraint is skipped, so Execute then reports 0 changed rows.
const QString &OriginalInsertSql() {
    static const QString sql = QStringLiteral("INSERT OR IGNORE INTO data_Original (%1) VALUES (%2)")
                                   .arg(ValueColumns().join(QLatin1Char(',')), JoinMarks(ValueColumns().size()));
    return sql;
}

const QString &PhysicalInsertSql() {
    static const QString sql = QStringLiteral("INSERT OR IGNORE INTO data_Physical (%1) VALUES (%2)")
                                   .arg(ValueColumns().join(QLatin1Char(',')), JoinMarks(ValueColumns().size()));
    return sql;
}

// ProjectName and DeviceName lead, so the record's values start at parameter 3, 40 columns in all.
const QString &RealtimeInsertSql() {
    static const QString sql = [] {
        QStringList c{QStringLiteral("ProjectName"), QStringLiteral("DeviceName")};
        c << ValueColumns();
        return QStringLiteral("INSERT OR IGNORE INTO data_RealTime (%1) VALUES (%2)")
            .arg(c.join(QLatin1Char(',')), JoinMarks(c.size()));
    }();
    return sql;
}

// Statistics wait this long for a pooled connection.
constexpr int kStatsConnWaitMs = 2000;

}  // namespace

QStringList StatusColumnNames() {
    return {QStringLiteral("BatVol"), QStringLiteral("ChgVol"), QStringLiteral("SigValue"),
            QStringLiteral("TempValue")};
}

QStringList ChannelColumnNames() {
    QStringList c;
    // Numbers are padded to two digits: k = 1 gives CH01 and k = 32 gives CH32.
    for (int k = 1; k <= 32; ++k) c << QStringLiteral("CH%1").arg(k, 2, 10, QLatin1Char('0'));
    return c;
}

// Rounds by printing the value in fixed form with three decimals and parsing that text back, so
// 1.23456 becomes 1.235. NaN and infinities pass through unchanged. The 400-byte buffer holds the
// fixed form of any finite double, whose largest needs about 309 integer digits. A small negative
// value such as -0.0004 prints as "-0.000" and parses to -0, which the last line turns into +0.
double RoundTo3(double v) {
    if (!std::isfinite(v)) return v;
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    if (r.ec != std::errc()) return v;
    double out = v;
    std::from_chars(buf, r.ptr, out);
    return out == 0.0 ? 0.0 : out;  // no -0
}

void VerifyDataTables(TDbConnection &conn) {
    QStringList missing;
    for (const char *table : {kTableOriginal, kTableRealtime, kTablePhysical}) {
        QStringList need{QStringLiteral("ID")};
        if (QLatin1String(table) == QLatin1String(kTableRealtime))
            need << QStringLiteral("ProjectName") << QStringLiteral("DeviceName");
        need << ValueColumns();
        QStringList have;
        TDbStatement st(conn, QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table});
        while (st.Next()) have << st.AsText(0);
        if (have.isEmpty()) {
            missing << QString::fromLatin1(table);
            continue;
        }
        for (const QString &c : need)
            if (!have.contains(c, Qt::CaseInsensitive)) missing << QString::fromLatin1(table) + QLatin1Char('.') + c;
    }
    if (!missing.isEmpty())
        throw TDbError(
            QStringLiteral("%1 lacks %2").arg(QFileInfo(conn.Path()).fileName(), missing.join(QStringLiteral(", "))));
}

// ---------------------------------------------------------------------------
// Row writers

bool StoreOriginalRow(TDbConnection &conn, const TMonitorDataSource &d) {
    // True only when exactly one row went in; a row skipped by INSERT OR IGNORE gives false.
    TDbStatement st(conn, OriginalInsertSql());
    BindDataRow(st, 1, d);
    return st.Execute() == 1;
}

bool StoreRealtimeRow(TDbConnection &conn, const TMonitorDataSource &d, const QString &prjName,
                      const QString &devName) {
    TDbStatement st(conn, RealtimeInsertSql());
    st.Bind(1, prjName);
    st.Bind(2, devName);
    BindDataRow(st, 3, d);
    return st.Execute() == 1;
}

bool StorePhysicalRow(TDbConnection &conn, const TMonitorDataPhysical &d) {
    TDbStatement st(conn, PhysicalInsertSql());
    BindDataRow(st, 1, d);
    return st.Execute() == 1;
}

// Forces the main database's journal file, fetched from SQLite through
// SQLITE_FCNTL_JOURNAL_POINTER, to disk by calling its xSync with a full sync. It throws TDbError
// when no open journal file is returned or when the sync fails.
void SyncWriteAheadLog(TDbConnection &conn) {
    // A read keeps the connection's view of the log current (it opens the
    // log on a connection that has not read yet).
    conn.QueryInt(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    sqlite3_file *wal = nullptr;
    int rc = sqlite3_file_control(conn.Handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal);
    if (rc != SQLITE_OK || !wal || !wal->pMethods)
        throw TDbError(QStringLiteral("The write-ahead log of %1 is not open").arg(conn.Path()), rc);
    rc = wal->pMethods->xSync(wal, SQLITE_SYNC_FULL);
    // rc & 0xff passes on the primary result code without the extended bits.
    if (rc != SQLITE_OK)
        throw TDbError(QStringLiteral("Cannot sync the write-ahead log of %1: %2")
                           .arg(conn.Path(), QString::fromUtf8(sqlite3_errstr(rc))),
                       rc & 0xff);
}

// ---------------------------------------------------------------------------
// Mails seen by the previous run

const char *const kTableSeenUidl = "mail_SeenUIDL";

// The key (ServerName, UIDL) holds one row per mail per server; WITHOUT ROWID stores the rows in
// that key's order.
void EnsureSeenMailTable(TDbConnection &conn) {
    conn.Exec(
        QStringLiteral("CREATE TABLE IF NOT EXISTS mail_SeenUIDL (ServerName TEXT NOT NULL, UIDL TEXT NOT NULL, "
                       "MailDate TEXT, PRIMARY KEY (ServerName, UIDL)) STRICT, WITHOUT ROWID"));
}

// A row with an empty UIDL is the marker that UpdateSeenMails writes. Without it the result is
// nullopt, not an empty set, so the caller can tell an unmarked list apart. Marker rows are left
// out of the set, and a NULL MailDate gives an entry with no date.
std::optional<TSeenMails> LoadSeenMails(TDbConnection &conn, const QString &serverName) {
    TSeenMails seen;
    bool marked = false;
    TDbStatement st(conn, QStringLiteral("SELECT UIDL, MailDate FROM mail_SeenUIDL WHERE ServerName = ?"),
                    {serverName});
    while (st.Next()) {
        const QByteArray uid = st.AsText(0).toLatin1();
        if (uid.isEmpty()) {
            marked = true;
            continue;
        }
        std::optional<TDateTime> date;
        if (!st.IsNull(1)) date = dt::FromDbText(st.AsText(1));
        seen.insert(uid, date);
    }
    if (!marked) return std::nullopt;
    return seen;
}

void ForgetUnmarkedSeenMails(TDbConnection &conn, const QString &serverName) {
    // Deletes every row of the server, but only when the server has no marker row; ?1 binds the
    // same name in both places.
    conn.Execute(QStringLiteral("DELETE FROM mail_SeenUIDL WHERE ServerName = ?1 AND NOT EXISTS "
                                "(SELECT 1 FROM mail_SeenUIDL WHERE ServerName = ?1 AND UIDL = '')"),
                 {serverName});
}

// Works in one write transaction. It deletes kept entries no longer in seen, writes the marker
// row, then inserts or replaces each seen entry that is new or whose date differs from the kept
// one. Empty keys are skipped on both sides, since the empty key is the marker.
void UpdateSeenMails(TDbConnection &conn, const QString &serverName, const TSeenMails &kept, const TSeenMails &seen) {
    TDbTransaction tx(conn, true);
    for (auto it = kept.cbegin(); it != kept.cend(); ++it)
        if (!it.key().isEmpty() && !seen.contains(it.key()))
            conn.Execute(QStringLiteral("DELETE FROM mail_SeenUIDL WHERE ServerName = ? AND UIDL = ?"),
                         {serverName, QString::fromLatin1(it.key())});
    const QString sql =
        QStringLiteral("INSERT OR REPLACE INTO mail_SeenUIDL (ServerName, UIDL, MailDate) VALUES (?, ?, ?)");
    // The marker has an empty UIDL and a NULL date; after the commit LoadSeenMails finds this
    // server's list marked.
    conn.Execute(sql, {serverName, QString(), TDbValue()});
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (it.key().isEmpty()) continue;
        const auto was = kept.constFind(it.key());
        // An entry is skipped when both dates are absent, or both present and equal at whole
        // seconds; e.g. kept 10:00:00.4 and seen 10:00:00.3 round alike, so no write.
        if (was != kept.cend() && was.value().has_value() == it.value().has_value() &&
            (!it.value() || dt::RoundToSecond(*was.value()) == dt::RoundToSecond(*it.value())))
            continue;
        conn.Execute(
            sql, {serverName, QString::fromLatin1(it.key()), it.value() ? TDbValue(DbDate(*it.value())) : TDbValue()});
    }
    tx.Commit();
}

// ---------------------------------------------------------------------------
// Statistics

qint64 CountAllData(TDataConnectionPool *pool) {
    TPooledConn conn(pool, kStatsConnWaitMs);
    return conn->QueryInt(QStringLiteral("SELECT count(*) FROM data_Original"));
}

double GetDailyAverageCount(TDataConnectionPool *pool) {
    TPooledConn conn(pool, kStatsConnWaitMs);
    TDbTransaction snapshot(*conn, false);  // the three reads see one state
    const qint64 n = conn->QueryInt(QStringLiteral("SELECT count(*) FROM data_Original"));
    if (n <= 0) return 0.0;
    auto firstText = conn->QueryText(QStringLiteral("SELECT min(DateTime) FROM data_Original"));
    auto lastText = conn->QueryText(QStringLiteral("SELECT max(DateTime) FROM data_Original"));
    snapshot.Commit();
    auto first = firstText ? dt::FromDbText(*firstText) : std::nullopt;
    auto last = lastText ? dt::FromDbText(*lastText) : std::nullopt;
    if (!first || !last) throw TDbError(QStringLiteral("data_Original holds a DateTime that is no date-time"));
    // The newest stored time also raises LatestDataTime.
    NoteLatestDataTime(*last);
    const double span = *last - *first;
    if (span <= 0.0) return double(n);
    return double(n) / span;
}

qint64 CountTodayData(TDataConnectionPool *pool, TDateTime now) {
    TPooledConn conn(pool, kStatsConnWaitMs);
    // Counts rows strictly after today's midnight, so a row stamped exactly at midnight is not
    // counted.
    return conn->QueryInt(QStringLiteral("SELECT count(*) FROM data_Original WHERE DateTime > ?"),
                          {DbDate(dt::DateOf(now))});
}

qint64 CountYesterdayData(TDataConnectionPool *pool, TDateTime now) {
    TPooledConn conn(pool, kStatsConnWaitMs);
    const TDateTime today = dt::DateOf(now);
    // Half a day before today's midnight lies in yesterday, so DateOf gives yesterday's midnight.
    // The query counts rows strictly between the two midnights, leaving out a row exactly at
    // either one.
    const TDateTime yesterday = dt::DateOf(today - 0.5);
    return conn->QueryInt(QStringLiteral("SELECT count(*) FROM data_Original WHERE DateTime > ? AND DateTime < ?"),
                          {DbDate(yesterday), DbDate(today)});
}

// ---------------------------------------------------------------------------
// Newest rows

TMonitorDataSource ReadOriginalRow(const TDbStatement &st) {
    // Status columns are found by name, but channels are read by position from CH01 on, so CH01 to
    // CH32 must follow each other in the select list.
    TMonitorDataSource d;
    d.datetime = st.AsDateTime(QStringLiteral("DateTime"));
    d.devID = st.AsText(QStringLiteral("DeviceID"));
    d.batVol = int(st.AsInteger(QStringLiteral("BatVol")));
    d.chgVol = int(st.AsInteger(QStringLiteral("ChgVol")));
    d.sigValue = int(st.AsInteger(QStringLiteral("SigValue")));
    d.temperature = int(st.AsInteger(QStringLiteral("TempValue")));
    const int ch1 = st.ColumnIndex(QStringLiteral("CH01"));
    for (int k = 0; k < 32; ++k) d.chValue[size_t(k)] = int(st.AsInteger(ch1 + k));
    return d;
}

TMonitorDataPhysical ReadPhysicalRow(const TDbStatement &st) {
    TMonitorDataPhysical d;
    d.datetime = st.AsDateTime(QStringLiteral("DateTime"));
    d.devID = st.AsText(QStringLiteral("DeviceID"));
    d.batVol = st.AsFloat(QStringLiteral("BatVol"));
    d.chgVol = st.AsFloat(QStringLiteral("ChgVol"));
    d.sigValue = st.AsFloat(QStringLiteral("SigValue"));
    d.temperature = st.AsFloat(QStringLiteral("TempValue"));
    const int ch1 = st.ColumnIndex(QStringLiteral("CH01"));
    for (int k = 0; k < 32; ++k) d.chValue[size_t(k)] = st.AsFloat(ch1 + k);
    return d;
}

namespace {
// The newest by DateTime, with the larger ID winning between rows of the same time.
QString NewestSql(const char *table, const QString &columns) {
    return QStringLiteral("SELECT %1 FROM %2 WHERE DeviceID = ? ORDER BY DateTime DESC, ID DESC LIMIT 1")
        .arg(columns, QString::fromLatin1(table));
}
}  // namespace

std::optional<TMonitorDataSource> SelectNewestOriginal(TDbConnection &conn, const QString &devID) {
    static const QString sql = NewestSql(kTableOriginal, ValueColumns().join(QLatin1Char(',')));
    TDbStatement st(conn, sql, {devID});
    if (!st.Next()) return std::nullopt;
    return ReadOriginalRow(st);
}

std::optional<TMonitorDataPhysical> SelectNewestPhysical(TDbConnection &conn, const QString &devID) {
    static const QString sql = NewestSql(kTablePhysical, ValueColumns().join(QLatin1Char(',')));
    TDbStatement st(conn, sql, {devID});
    if (!st.Next()) return std::nullopt;
    return ReadPhysicalRow(st);
}

std::optional<TDateTime> SelectNewestOriginalTime(TDbConnection &conn, const QString &devID) {
    static const QString sql = NewestSql(kTableOriginal, QStringLiteral("DateTime"));
    TDbStatement st(conn, sql, {devID});
    if (!st.Next()) return std::nullopt;
    return st.AsDateTime(0);
}

// ---------------------------------------------------------------------------
// Real-time grid

QStringList RealtimeGridColumns() {
    QStringList c{QStringLiteral("ID"), QStringLiteral("DateTime"), QStringLiteral("ProjectName"),
                  QStringLiteral("DeviceName"), QStringLiteral("DeviceID")};
    c << StatusColumnNames() << ChannelColumnNames();
    return c;
}

// Deletes all but the keepRows newest rows of data_RealTime, oldest first, in steps of at most
// stepRows, and returns the number deleted. A keepRows of 0 or less deletes every row, and a
// stepRows below 1 counts as 1. cancel, when given, is checked before each step, so a stop keeps
// the deletions of finished steps.
qint64 TrimRealtimeTable(TDbConnection &conn, int keepRows, int stepRows, const std::atomic<bool> *cancel) {
    keepRows = std::max(0, keepRows);
    stepRows = std::max(1, stepRows);
    // The oldest row that stays: the keepRows-th newest by time, then ID,
    // found through the time index (the ID rides along in it).
    TDbParams cut;
    if (keepRows > 0) {
        TDbStatement st(conn,
                        QStringLiteral("SELECT DateTime, ID FROM data_RealTime ORDER BY DateTime DESC, ID DESC "
                                       "LIMIT 1 OFFSET ?"),
                        {keepRows - 1});
        // e.g. keepRows 1000 with 800 rows: OFFSET 999 finds no row and nothing is deleted.
        if (!st.Next()) return 0;  // no more rows than are kept
        cut = {st.AsText(0), st.AsInteger(1)};
    }
    // The cut row itself stays: a row goes only when (DateTime, ID) compares strictly below it, in
    // the same order used to find the cut.
    static const QString stepBelow = QStringLiteral(
        "DELETE FROM data_RealTime WHERE ID IN "
        "(SELECT ID FROM data_RealTime WHERE (DateTime, ID) < (?, ?) ORDER BY DateTime, ID LIMIT ?)");
    static const QString stepAll =
        QStringLiteral("DELETE FROM data_RealTime WHERE ID IN (SELECT ID FROM data_RealTime LIMIT ?)");
    qint64 total = 0;
    for (;;) {
        if (cancel && cancel->load()) break;
        // Each step is a statement of its own (its own transaction), so a
        // writer waits for one step at most; a pause as long as the step
        // lets waiting writers in before the next.
        const auto started = std::chrono::steady_clock::now();
        const int n =
            keepRows > 0 ? conn.Execute(stepBelow, {cut[0], cut[1], stepRows}) : conn.Execute(stepAll, {stepRows});
        total += n;
        // A short step means nothing older than the cut is left.
        if (n < stepRows) break;
        const auto took = std::chrono::steady_clock::now() - started;
        // The pause equals the step's time, but lasts at least 1 ms and at most 200 ms; e.g. a 30
        // ms step gives a 30 ms pause, a 500 ms step a 200 ms one.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::max<std::chrono::steady_clock::duration>(took, std::chrono::milliseconds(1)),
            std::chrono::milliseconds(200)));
    }
    return total;
}

TDbRows LoadRealtimeGrid(TDbConnection &conn, int keepRows) {
    // A plain read through the time index: it never waits for the trim or
    // for writers (write-ahead log), however many rows the table holds.
    static const QString sql = QStringLiteral("SELECT %1 FROM data_RealTime ORDER BY DateTime DESC, ID DESC LIMIT ?")
                                   .arg(RealtimeGridColumns().join(QLatin1Char(',')));
    // A negative keepRows becomes LIMIT 0, which returns no rows.
    return DbQueryAll(conn, sql, {std::max(0, keepRows)});
}

namespace {
// What the file's background jobs (the real-time trim, the backup) share:
// one thread at a time, a flag that asks it to stop, and a wait for its end.
// Each is kept until the process ends, so that a job still ending at exit
// finds its state.
struct TBackgroundJob {
    std::mutex mutex;
    std::condition_variable cv;
    // Set from the start request until the worker's last locked step; read and written only under
    // mutex.
    bool running = false;
    // Read by the worker without the mutex, hence atomic; each new start clears it.
    std::atomic<bool> cancel{false};

    bool Running() {
        std::lock_guard<std::mutex> lock(mutex);
        return running;
    }
    // True when the job is not running by the deadline; a timeout of 0 or less only checks the
    // present state.
    bool Wait(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)), [&] { return !running; });
    }
    // The flag stays set after the wait, whatever its outcome, until the next start clears it.
    bool Stop(int timeoutMs) {
        cancel = true;
        return Wait(timeoutMs);
    }
};

// The trim worker: a request while it runs makes it trim once more when it
// is done.
struct TTrimWorker : TBackgroundJob {
    // Set by each request. The worker loops while it is set, so several requests during one trim
    // lead to one more trim with the newest path and keepRows.
    bool again = false;
    QString path;
    int keepRows = kRealtimeGridRows;
    // The sum over all trims since the process began.
    qint64 trimmed = 0;
    QString lastError;
};
TTrimWorker &TrimWorker() {
    // Allocated and never freed, so a detached worker still running during static destruction at
    // exit finds it intact.
    static TTrimWorker *w = new TTrimWorker;
    return *w;
}

// Takes the latest request under the lock and trims outside it. The same locked step that finds no
// new request clears running and wakes waiters, so no request is lost: a later request either sees
// running false and starts a thread, or sets again before that check.
void RunTrims(TTrimWorker &w) {
    for (;;) {
        QString path;
        int keep = 0;
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            // A stop also ends the loop and drops any pending request.
            if (!w.again || w.cancel) {
                w.running = false;
                w.again = false;
                w.cv.notify_all();
                return;
            }
            w.again = false;
            path = w.path;
            keep = w.keepRows;
        }
        QString error;
        qint64 n = 0;
        try {
            TDbConnection conn(path);
            n = TrimRealtimeTable(conn, keep, kRealtimeTrimStepRows, &w.cancel);
        } catch (const std::exception &e) {
            // The next reload tries again.
            error = QString::fromUtf8(e.what());
        }
        std::lock_guard<std::mutex> lock(w.mutex);
        w.trimmed += n;
        // A trim that succeeds leaves a null error here, clearing the error of an earlier trim.
        w.lastError = error;
    }
}
}  // namespace

// Stores the newest path and keepRows. A running worker picks them up on its next loop; otherwise
// a detached worker starts. Returns false only when no thread could be created, after undoing
// running.
bool RequestRealtimeTrim(const QString &dbPath, int keepRows) {
    TTrimWorker &w = TrimWorker();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.path = dbPath;
        w.keepRows = keepRows;
        w.again = true;
        if (w.running) return true;
        w.running = true;
        // A stop meant for an earlier run must not end this one.
        w.cancel = false;
    }
    try {
        std::thread([&w] { RunTrims(w); }).detach();
    } catch (...) {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.running = false;
        w.again = false;
        w.cv.notify_all();
        return false;
    }
    return true;
}

bool RealtimeTrimRunning() { return TrimWorker().Running(); }

qint64 RealtimeRowsTrimmed() {
    TTrimWorker &w = TrimWorker();
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.trimmed;
}

QString LastRealtimeTrimError() {
    TTrimWorker &w = TrimWorker();
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.lastError;
}

bool WaitForRealtimeTrim(int timeoutMs) { return TrimWorker().Wait(timeoutMs); }

bool StopRealtimeTrim(int timeoutMs) { return TrimWorker().Stop(timeoutMs); }

// Deletes the given IDs in one write transaction and returns how many rows went; an unknown or
// repeated ID adds 0.
int DeleteRealtimeRows(TDbConnection &conn, const std::vector<qint64> &ids) {
    TDbTransaction tx(conn, true);
    int n = 0;
    for (qint64 id : ids) n += conn.Execute(QStringLiteral("DELETE FROM data_RealTime WHERE ID = ?"), {id});
    tx.Commit();
    return n;
}

// ---------------------------------------------------------------------------
// Probe

bool ConnCheckAndConnect(TDbConnection &conn, const QString &dbPath) {
    // Opens the connection if it is closed and probes data_RealTime. On failure it logs, reopens,
    // probes once more and logs the outcome. It returns whether either probe succeeded; an Open
    // that throws before the first probe leaves this function.
    if (!conn.IsOpen()) conn.Open(dbPath);
    try {
        conn.QueryInt(QStringLiteral("SELECT ID FROM data_RealTime LIMIT 1"));
        return true;
    } catch (const std::exception &) {
    }
    WriteRunLog(GetLanguageMessage(11));
    bool ok = true;
    try {
        conn.Close();
        conn.Open(dbPath);
        conn.QueryInt(QStringLiteral("SELECT ID FROM data_RealTime LIMIT 1"));
    } catch (const std::exception &e) {
        ok = false;
        WriteRunLog(GetLanguageMessage(12) + QLatin1Char('\t') + QString::fromUtf8(e.what()));
    }
    WriteRunLog(GetLanguageMessage(13));
    return ok;
}

// ---------------------------------------------------------------------------
// Backup

QString BackupFileName(const QString &dbPath, TDateTime now) {
    QFileInfo fi(dbPath);
    // The copy lies in the database's directory, named DATA plus the file stamp of now, with the
    // extension .mdb.
    return QDir(fi.absolutePath()).filePath(QStringLiteral("DATA") + dt::ToFileStamp(now) + QStringLiteral(".mdb"));
}

// Copies srcPath with SQLite's online backup into destPath.part, then renames that file to
// destPath, so destPath never holds a partial copy. Any failure or stop closes the copy and
// removes the part file with its -wal and -shm files. It then returns false, with the reason in
// error when one is given.
bool CopyDatabase(const QString &srcPath, const QString &destPath, QString *error, const std::atomic<bool> *cancel) {
    const QString tmpPath = destPath + QStringLiteral(".part");
    sqlite3 *dest = nullptr;
    auto fail = [&](const QString &why) {
        if (dest) sqlite3_close_v2(dest);
        QFile::remove(tmpPath);
        QFile::remove(tmpPath + QStringLiteral("-wal"));
        QFile::remove(tmpPath + QStringLiteral("-shm"));
        if (error) *error = why;
        return false;
    };
    try {
        TDbConnection src(srcPath);
        QFile::remove(tmpPath);
        int rc =
            sqlite3_open_v2(tmpPath.toUtf8().constData(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK)
            return fail(QStringLiteral("%1: %2").arg(tmpPath, QString::fromUtf8(sqlite3_errmsg(dest))));
        // One read transaction for the whole copy: its snapshot stays put
        // while writers commit into the write-ahead log, so the copy neither
        // blocks them nor restarts because of them.
        src.Exec(QStringLiteral("BEGIN"));
        // BEGIN alone defers the read transaction until the first read, so this read fixes the
        // snapshot before copying starts.
        src.QueryInt(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        sqlite3_backup *b = sqlite3_backup_init(dest, "main", src.Handle(), "main");
        if (!b) {
            src.Exec(QStringLiteral("ROLLBACK"));
            return fail(QString::fromUtf8(sqlite3_errmsg(dest)));
        }
        bool cancelled = false;
        do {
            // Slices of pages only so that a stop request is heard.
            rc = sqlite3_backup_step(b, 4096);
            if (cancel && cancel->load()) {
                cancelled = true;
                break;
            }
        } while (rc == SQLITE_OK);
        // Finish runs after a stop or error as well, freeing the backup object before the part
        // file is removed.
        const int finish = sqlite3_backup_finish(b);
        try {
            // A failing COMMIT is ignored, since the copy's outcome rests on the backup results
            // alone.
            src.Exec(QStringLiteral("COMMIT"));
        } catch (const std::exception &) {
        }
        if (cancelled) return fail(QStringLiteral("copy of %1 stopped").arg(srcPath));
        if (rc != SQLITE_DONE || finish != SQLITE_OK)
            return fail(QStringLiteral("copy of %1 failed: %2")
                            .arg(srcPath, QString::fromUtf8(sqlite3_errstr(rc == SQLITE_DONE ? finish : rc))));
        // The copy keeps the database in one file.
        char *err = nullptr;
        rc = sqlite3_exec(dest, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, &err);
        sqlite3_free(err);
        if (sqlite3_close(dest) != SQLITE_OK) {
            dest = nullptr;
            return fail(QStringLiteral("%1 could not be closed").arg(tmpPath));
        }
        dest = nullptr;
        if (std::rename(QFile::encodeName(tmpPath).constData(), QFile::encodeName(destPath).constData()) != 0)
            return fail(QStringLiteral("%1 could not be renamed to %2").arg(tmpPath, destPath));
        return true;
    } catch (const std::exception &e) {
        return fail(QString::fromUtf8(e.what()));
    }
}

namespace {
bool BackupFile(const QString &dbPath, TDateTime now, QString *backupPath, const std::atomic<bool> *cancel) {
    const QString dest = BackupFileName(dbPath, now);
    // The destination is reported even when the copy fails, and a failure is logged together with
    // it.
    if (backupPath) *backupPath = dest;
    QString error;
    if (CopyDatabase(dbPath, dest, &error, cancel)) return true;
    WriteRunLog(GetLanguageMessage(20) + QLatin1Char('\t') + dest + QLatin1Char('\t') + error);
    return false;
}
}  // namespace

bool BackupDatabaseFile(const QString &dbPath, TDateTime now, QString *backupPath) {
    return BackupFile(dbPath, now, backupPath, nullptr);
}

bool BackupDue(const TDataBase &db, TDateTime now) {
    // An interval of 0 or less means no automatic backup: copying the whole
    // database and saving config.xml on every tick would only wear the disk.
    if (db.backupInteDay <= 0) return false;
    // Due once strictly more than backupInteDay days have passed; e.g. interval 7 with the last
    // backup at day 100.0 is due just after day 107.0.
    return now - db.lastBackupDT > double(db.backupInteDay);
}

// ---------------------------------------------------------------------------
// The program's backup over myConfig.

namespace {
// lastBackupDT := now in myConfig and config.xml saved; a save that fails
// is reported in the run log and never escapes. The new time stays in
// memory all the same, so the next attempt still comes one interval later.
void NoteBackupTime(TDateTime now) {
    if (!myConfig) return;
    QString error;
    try {
        auto lock = myConfig->Lock();
        TDataBase db = myConfig->DataBase();
        db.lastBackupDT = now;
        myConfig->SetDataBase(db);
        // A failed write counts as an error only when XML writing is not turned off (noWriteXml
        // false).
        if (!myConfig->WriteConfigFileFromVars(false) && !myConfig->noWriteXml) error = myConfig->LastError();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    if (!error.isNull()) WriteRunLog(GetLanguageMessage(21) + QLatin1Char('\t') + error);
}

// The background copy: one at a time. Kept until the process ends, so that
// a copy still ending at exit finds its state.
struct TBackgroundBackup : TBackgroundJob {
    std::optional<TDateTime> finishedAt;  // start time of a copy whose outcome was not taken
};
TBackgroundBackup &Background() {
    // Allocated and never freed, like the trim worker, so a copy thread ending at exit still finds
    // it.
    static TBackgroundBackup *b = new TBackgroundBackup;
    return *b;
}
}  // namespace

// Copies in the calling thread, then records now as the backup time whether or not the copy
// succeeded.
bool BackupDatabase(const QString &dbPath, TDateTime now) {
    const bool copied = BackupDatabaseFile(dbPath, now);
    NoteBackupTime(now);
    return copied;
}

// Returns false while a copy runs. Otherwise it takes the start time of a finished copy at most
// once, since the swap leaves nullopt behind, and records it. It then reports whether the next
// backup is due, judged by myConfig's settings; with no myConfig it gives false.
bool CollectBackupAndCheckDue(TDateTime now) {
    TBackgroundBackup &b = Background();
    std::optional<TDateTime> finished;
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (b.running) return false;
        finished.swap(b.finishedAt);
    }
    // The copy's start time is what gets recorded, so the next interval counts from when that copy
    // began.
    if (finished) NoteBackupTime(*finished);
    if (!myConfig) return false;
    TDataBase db;
    {
        auto lock = myConfig->Lock();
        db = myConfig->DataBase();
    }
    return BackupDue(db, now);
}

// Starts one detached copy and returns true; returns false when a copy already runs or no thread
// can be created.
bool StartBackgroundBackup(const QString &dbPath, TDateTime now) {
    TBackgroundBackup &b = Background();
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (b.running) return false;
        b.running = true;
        b.cancel = false;
    }
    try {
        // dbPath and now are captured by value, so the thread keeps its own copies after this call
        // returns.
        std::thread([&b, dbPath, now] {
            BackupFile(dbPath, now, nullptr, &b.cancel);
            std::lock_guard<std::mutex> lock(b.mutex);
            b.running = false;
            // finishedAt is set after failed or stopped copies too, so CollectBackupAndCheckDue
            // records a time in every case.
            b.finishedAt = now;
            b.cv.notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard<std::mutex> lock(b.mutex);
        b.running = false;
        return false;
    }
    return true;
}

bool BackgroundBackupRunning() { return Background().Running(); }

bool WaitForBackgroundBackup(int timeoutMs) { return Background().Wait(timeoutMs); }

bool StopBackgroundBackup(int timeoutMs) { return Background().Stop(timeoutMs); }
