/*
 * Wraps SQLite in four parts. TDbConnection holds one handle and a cache of prepared statements
 * keyed by their SQL text. TDbStatement takes a statement out of that cache, binds, steps and
 * reads columns, then gives the statement back when destroyed, so two live statements never share
 * a handle. TDbTransaction begins on creation and rolls back on destruction unless committed. The
 * free helpers build and run INSERT, DELETE and count statements. Failures become TDbError
 * carrying the primary result code, and read-only or I/O failures set fWriteFailed on the
 * connection until its next Open.
 */
#include "services/database.h"

#include <QFileInfo>
#include <cmath>
#include <sqlite3.h>

namespace {

// With a handle this is the connection's latest message; without one it is SQLite's generic text
// for the code.
QString ErrText(sqlite3 *db, int rc) {
    if (db) return QString::fromUtf8(sqlite3_errmsg(db));
    return QString::fromUtf8(sqlite3_errstr(rc));
}

// Inner double quotes are doubled before the name is wrapped: a"b becomes "a""b".
QString QuoteName(const QString &name) {
    QString n = name;
    n.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

// SQLite keeps statistics of its allocations under one mutex of the whole
// process, which the connections of the storing and the reading threads
// would take turns at; nothing here reads them. Set as the program loads,
// before the library's first use (later the call would be refused).
[[maybe_unused]] const int kAllocationStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

}  // namespace

TDbError::TDbError(const QString &message, int code) : std::runtime_error(message.toStdString()), fCode(code) {}

// The date is rounded to the whole second and stored as the text dt::ToDbText gives.
TDbValue::TDbValue(TDbDate d) : fV(dt::ToDbText(dt::RoundToSecond(d.value))) {}

// ---------------------------------------------------------------------------
// Connection

TDbConnection::TDbConnection(const QString &path, int busyTimeoutMs) { Open(path, busyTimeoutMs); }

TDbConnection::~TDbConnection() { Close(); }

// The mask keeps the primary code, so an extended code such as SQLITE_IOERR_WRITE still counts as
// SQLITE_IOERR and sets the flag.
void TDbConnection::NoteFailure(int rc) const {
    const int primary = rc & 0xff;
    if (primary == SQLITE_READONLY || primary == SQLITE_IOERR) fWriteFailed = true;
}

// sqlite3_db_readonly gives 1 for read-only, 0 for read-write and -1 when there is no such
// database, so only 1 counts.
bool TDbConnection::OpenedReadOnly() const { return fDb && sqlite3_db_readonly(fDb, "main") == 1; }

// Fail always throws. The failure is noted first so that the write flag is set even though the
// error propagates.
void TDbConnection::Fail(const QString &what, int rc) const {
    NoteFailure(rc);
    throw TDbError(what + QStringLiteral(": ") + ErrText(fDb, rc), rc & 0xff);
}

// Any current handle is closed first, so a failed Open leaves the connection closed.
// SQLITE_OPEN_CREATE is not passed, and the existence check gives a clearer message than SQLite
// would.
void TDbConnection::Open(const QString &path, int busyTimeoutMs) {
    Close();
    QFileInfo fi(path);
    if (!fi.exists()) throw TDbError(QStringLiteral("Database file not found: %1").arg(path), SQLITE_CANTOPEN);
    // SQLite would take an empty file for a new database; DATA.mdb is never made here.
    if (fi.isFile() && fi.size() == 0)
        throw TDbError(QStringLiteral("%1 is empty, not an SQLite database").arg(path), SQLITE_NOTADB);
    sqlite3 *db = nullptr;
    const QByteArray p = path.toUtf8();
    // With READWRITE, SQLite opens a write-protected file read-only instead of failing, which
    // OpenedReadOnly reports later. FULLMUTEX serializes calls on the handle.
    int rc = sqlite3_open_v2(p.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        QString msg = QStringLiteral("Cannot open the database %1: %2").arg(path, ErrText(db, rc));
        // sqlite3_open_v2 may hand back a handle even on failure, and that handle must still be
        // closed.
        sqlite3_close_v2(db);
        throw TDbError(msg, rc & 0xff);
    }
    // With extended codes off, the codes stored in TDbError are primary codes.
    sqlite3_extended_result_codes(db, 0);
    sqlite3_busy_timeout(db, busyTimeoutMs > 0 ? busyTimeoutMs : 0);
    // SQLite reads the file only now: the first statements tell whether it is
    // a database at all. In WAL mode a commit with synchronous=NORMAL is
    // atomic and leaves the file intact after a crash of the program or of
    // the system without an fsync of its own (a power failure may take the
    // newest commits back; the mail run syncs the log before it moves
    // lastDT). Any other journal mode keeps the full sync.
    QByteArray journal;
    // The callback keeps the journal mode actually in effect, lowercased, from the first result
    // column. A file that cannot switch to WAL keeps its mode and gets synchronous=FULL.
    const auto keepMode = [](void *out, int, char **values, char **) {
        if (values && values[0]) *static_cast<QByteArray *>(out) = QByteArray(values[0]).toLower();
        return 0;
    };
    char *err = nullptr;
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", keepMode, &journal, &err);
    if (rc == SQLITE_OK) {
        // The count of sqlite_master forces a read of the file, so a file that is not a database
        // fails here with SQLITE_NOTADB and not at a later statement.
        const char *setup = journal == "wal" ? "PRAGMA synchronous=NORMAL;"
                                               "PRAGMA foreign_keys=ON;"
                                               "SELECT count(*) FROM sqlite_master;"
                                             : "PRAGMA synchronous=FULL;"
                                               "PRAGMA foreign_keys=ON;"
                                               "SELECT count(*) FROM sqlite_master;";
        rc = sqlite3_exec(db, setup, nullptr, nullptr, &err);
    }
    if (rc != SQLITE_OK) {
        QString detail = err ? QString::fromUtf8(err) : ErrText(db, rc);
        sqlite3_free(err);
        sqlite3_close_v2(db);
        if ((rc & 0xff) == SQLITE_NOTADB)
            throw TDbError(QStringLiteral("%1 is not an SQLite database (an Access file of an older installation must "
                                          "be converted or replaced): %2")
                               .arg(path, detail),
                           SQLITE_NOTADB);
        throw TDbError(QStringLiteral("Cannot open the database %1: %2").arg(path, detail), rc & 0xff);
    }
    // The handle is stored only after every setup step has succeeded, and the write flag starts
    // clear for the new handle.
    fDb = db;
    fPath = path;
    fWriteFailed = false;
}

void TDbConnection::SetBusyTimeout(int busyTimeoutMs) {
    if (fDb) sqlite3_busy_timeout(fDb, busyTimeoutMs > 0 ? busyTimeoutMs : 0);
}

// Reopens when CannotWrite reports the open handle unusable for writing, and opens when there is
// no handle.
void TDbConnection::OpenUsable(const QString &path) {
    if (IsOpen() && CannotWrite()) Close();
    if (!IsOpen()) Open(path);
}

void TDbConnection::Close() {
    if (!fDb) return;
    // Cached statements are finalized before the handle is closed, so no cache entry is left
    // pointing at a closed handle.
    for (auto &kv : fCache) sqlite3_finalize(kv.second);
    fCache.clear();
    sqlite3_close_v2(fDb);
    fDb = nullptr;
}

// A cache hit removes the entry: the caller owns the statement until GiveBackStatement. Only
// blanks and semicolons may follow the first statement, because anything more would be a second
// statement that never runs.
sqlite3_stmt *TDbConnection::TakeStatement(const QString &sql) {
    if (!fDb) throw TDbError(QStringLiteral("No open database connection"));
    std::string key = sql.toStdString();
    auto it = fCache.find(key);
    if (it != fCache.end()) {
        sqlite3_stmt *s = it->second;
        fCache.erase(it);
        return s;
    }
    sqlite3_stmt *s = nullptr;
    const char *tail = nullptr;
    int rc = sqlite3_prepare_v3(fDb, key.c_str(), int(key.size()), SQLITE_PREPARE_PERSISTENT, &s, &tail);
    if (rc != SQLITE_OK) Fail(QStringLiteral("Bad statement \"%1\"").arg(sql), rc);
    // Text holding only blanks or comments prepares without error but gives no statement.
    if (!s) throw TDbError(QStringLiteral("Empty statement"));
    if (tail) {
        while (*tail == ' ' || *tail == ';' || *tail == '\n' || *tail == '\r' || *tail == '\t') ++tail;
        if (*tail) {
            sqlite3_finalize(s);
            throw TDbError(QStringLiteral("One statement expected: \"%1\"").arg(sql));
        }
    }
    return s;
}

// Reset and cleared bindings let the next user start clean. The statement is finalized instead of
// cached when the handle is closed, the cache already holds 64, or an equal SQL text was given
// back first.
void TDbConnection::GiveBackStatement(const std::string &key, sqlite3_stmt *stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (!fDb || fCache.size() >= 64 || fCache.count(key)) {
        sqlite3_finalize(stmt);
        return;
    }
    fCache.emplace(key, stmt);
}

// Unlike Execute, this runs text of several statements, with no cache and no parameters.
void TDbConnection::Exec(const QString &sql) {
    if (!fDb) throw TDbError(QStringLiteral("No open database connection"));
    char *err = nullptr;
    int rc = sqlite3_exec(fDb, sql.toUtf8().constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        NoteFailure(rc);
        QString detail = err ? QString::fromUtf8(err) : ErrText(fDb, rc);
        sqlite3_free(err);
        throw TDbError(QStringLiteral("Statement failed \"%1\": %2").arg(sql, detail), rc & 0xff);
    }
}

int TDbConnection::Execute(const QString &sql, const TDbParams &params) {
    TDbStatement st(*this, sql, params);
    return st.Execute();
}

// No row gives 0, and a NULL in the first column also reads as 0.
qint64 TDbConnection::QueryInt(const QString &sql, const TDbParams &params) {
    TDbStatement st(*this, sql, params);
    return st.Next() ? st.AsInteger(0) : 0;
}

// Both no row and a NULL first column give nullopt.
std::optional<QString> TDbConnection::QueryText(const QString &sql, const TDbParams &params) {
    TDbStatement st(*this, sql, params);
    if (!st.Next() || st.IsNull(0)) return std::nullopt;
    return st.AsText(0);
}

int TDbConnection::Changes() const { return fDb ? sqlite3_changes(fDb) : 0; }

qint64 TDbConnection::LastInsertId() const { return fDb ? sqlite3_last_insert_rowid(fDb) : 0; }

// ---------------------------------------------------------------------------
// Statement

TDbStatement::TDbStatement(TDbConnection &conn, const QString &sql, const TDbParams &params)
    : fConn(conn), fKey(sql.toStdString()) {
    // A constructor that throws gets no destructor call, so the statement is given back here
    // instead.
    fStmt = conn.TakeStatement(sql);
    // With no parameters the count check is skipped, and any placeholders in the text stay NULL.
    if (!params.empty()) {
        try {
            Bind(params);
        } catch (...) {
            conn.GiveBackStatement(fKey, fStmt);
            fStmt = nullptr;
            throw;
        }
    }
}

TDbStatement::~TDbStatement() {
    if (fStmt) fConn.GiveBackStatement(fKey, fStmt);
}

void TDbStatement::Bind(int index, const TDbValue &v) {
    int rc = SQLITE_OK;
    const auto &val = v.Value();
    if (std::holds_alternative<std::monostate>(val)) {
        rc = sqlite3_bind_null(fStmt, index);
    } else if (auto *i = std::get_if<qint64>(&val)) {
        rc = sqlite3_bind_int64(fStmt, index, *i);
    } else if (auto *d = std::get_if<double>(&val)) {
        rc = sqlite3_bind_double(fStmt, index, *d);
    } else if (auto *s = std::get_if<QString>(&val)) {
        QByteArray u = s->toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which the temporary u would otherwise
        // outlive.
        rc = sqlite3_bind_text(fStmt, index, u.constData(), int(u.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fConn.Fail(QStringLiteral("Cannot bind parameter %1").arg(index), rc);
}

void TDbStatement::Bind(const TDbParams &params) {
    // The number of parameters must match exactly, and they bind in order to placeholders 1, 2,
    // and so on.
    if (int(params.size()) != sqlite3_bind_parameter_count(fStmt))
        throw TDbError(QStringLiteral("Statement expects %1 parameters, %2 given")
                           .arg(sqlite3_bind_parameter_count(fStmt))
                           .arg(params.size()));
    for (size_t i = 0; i < params.size(); ++i) Bind(int(i) + 1, params[i]);
}

// Once the statement is done or has failed, fEof stops further steps, so repeated calls keep
// returning false and do not run the statement again. On failure it is reset before Fail throws.
bool TDbStatement::Next() {
    if (fEof) return false;
    int rc = sqlite3_step(fStmt);
    if (rc == SQLITE_ROW) {
        fHasRow = true;
        return true;
    }
    fHasRow = false;
    fEof = true;
    if (rc != SQLITE_DONE) {
        sqlite3_reset(fStmt);
        fConn.Fail(QStringLiteral("Statement failed \"%1\"").arg(QString::fromStdString(fKey)), rc);
    }
    return false;
}

int TDbStatement::Execute() {
    while (Next()) {
    }
    // Every row is stepped through first, so the count covers the whole statement.
    return sqlite3_changes(fConn.fDb);
}

// Bindings survive the reset, so the statement can run again with the same values.
void TDbStatement::Reset() {
    sqlite3_reset(fStmt);
    fHasRow = false;
    fEof = false;
}

int TDbStatement::ColumnCount() const { return sqlite3_column_count(fStmt); }

QString TDbStatement::ColumnName(int col) const {
    const char *n = sqlite3_column_name(fStmt, col);
    return n ? QString::fromUtf8(n) : QString();
}

// An exact match wins over a case-insensitive one: with columns "Id" and "ID", asking for "ID"
// gives the second.
int TDbStatement::ColumnIndex(const QString &name) const {
    const int n = ColumnCount();
    for (int i = 0; i < n; ++i)
        if (ColumnName(i) == name) return i;
    for (int i = 0; i < n; ++i)
        if (ColumnName(i).compare(name, Qt::CaseInsensitive) == 0) return i;
    throw TDbError(QStringLiteral("No column %1 in the result").arg(name));
}

void TDbStatement::CheckRow(int col) const {
    // Column reads are only valid after Next has returned true.
    if (!fHasRow) throw TDbError(QStringLiteral("No current row"));
    if (col < 0 || col >= ColumnCount()) throw TDbError(QStringLiteral("No column %1 in the result").arg(col));
}

bool TDbStatement::IsNull(int col) const {
    CheckRow(col);
    return sqlite3_column_type(fStmt, col) == SQLITE_NULL;
}

qint64 TDbStatement::AsInteger(int col) const {
    CheckRow(col);
    // A float is rounded half away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (sqlite3_column_type(fStmt, col) == SQLITE_FLOAT) return qint64(std::llround(sqlite3_column_double(fStmt, col)));
    return sqlite3_column_int64(fStmt, col);
}

double TDbStatement::AsFloat(int col) const {
    CheckRow(col);
    return sqlite3_column_double(fStmt, col);
}

TDateTime TDbStatement::AsDateTime(int col) const {
    CheckRow(col);
    int type = sqlite3_column_type(fStmt, col);
    // A stored number is returned as the value itself; text must parse with dt::FromDbText or the
    // call throws.
    if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) return sqlite3_column_double(fStmt, col);
    QString text = AsText(col);
    auto t = dt::FromDbText(text);
    if (!t) throw TDbError(QStringLiteral("Column %1 holds no date-time: \"%2\"").arg(ColumnName(col), text));
    return *t;
}

QString TDbStatement::AsText(int col) const {
    CheckRow(col);
    const unsigned char *t = sqlite3_column_text(fStmt, col);
    // The byte count is asked for after the text, so it measures the UTF-8 form, and a NULL gives
    // a null QString.
    int n = sqlite3_column_bytes(fStmt, col);
    return t ? QString::fromUtf8(reinterpret_cast<const char *>(t), n) : QString();
}

QVariant TDbStatement::AsVariant(int col) const {
    CheckRow(col);
    switch (sqlite3_column_type(fStmt, col)) {
    case SQLITE_INTEGER: return QVariant(qint64(sqlite3_column_int64(fStmt, col)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(fStmt, col));
    case SQLITE_NULL: return QVariant();
    case SQLITE_BLOB:
        return QVariant(
            QByteArray(static_cast<const char *>(sqlite3_column_blob(fStmt, col)), sqlite3_column_bytes(fStmt, col)));
    // TEXT and any other type come back as text.
    default: return QVariant(AsText(col));
    }
}

// ---------------------------------------------------------------------------
// Transaction

TDbTransaction::TDbTransaction(TDbConnection &conn, bool immediate) : fConn(conn) {
    // BEGIN IMMEDIATE takes the write lock at once, so a busy database fails here, after the busy
    // timeout, rather than at the first write.
    conn.Exec(immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
}

TDbTransaction::~TDbTransaction() {
    if (fDone || !fConn.IsOpen()) return;
    // sqlite3_exec is called directly with its result ignored, so the destructor never throws. If
    // Commit threw, fDone stays false and the transaction is rolled back here.
    sqlite3_exec(fConn.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TDbTransaction::Commit() {
    fConn.Exec(QStringLiteral("COMMIT"));
    fDone = true;
}

// ---------------------------------------------------------------------------
// Helpers

TDbRows DbQueryAll(TDbConnection &conn, const QString &sql, const TDbParams &params) {
    TDbStatement st(conn, sql, params);
    TDbRows r;
    // Column names are taken before stepping, so they are present even when no row comes back.
    // Every row is kept in memory.
    const int n = st.ColumnCount();
    for (int i = 0; i < n; ++i) r.columns << st.ColumnName(i);
    while (st.Next()) {
        QVariantList row;
        row.reserve(n);
        for (int i = 0; i < n; ++i) row << st.AsVariant(i);
        r.rows.push_back(std::move(row));
    }
    return r;
}

int DbInsert(TDbConnection &conn, const QString &table, const QStringList &columns, const TDbParams &values,
             bool orIgnore) {
    // The counts must agree because each column gets one placeholder.
    if (columns.size() != qsizetype(values.size()))
        throw TDbError(
            QStringLiteral("Insert into %1: %2 columns, %3 values").arg(table).arg(columns.size()).arg(values.size()));
    QStringList names, marks;
    for (const QString &c : columns) {
        names << QuoteName(c);
        marks << QStringLiteral("?");
    }
    // The table and column names are quoted, and the values are bound as parameters.
    QString sql = QStringLiteral("INSERT %1INTO %2 (%3) VALUES (%4)")
                      .arg(orIgnore ? QStringLiteral("OR IGNORE ") : QString(), QuoteName(table),
                           names.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    return conn.Execute(sql, values);
}

int DbDelete(TDbConnection &conn, const QString &table, const QString &where, const TDbParams &params) {
    QString sql = QStringLiteral("DELETE FROM ") + QuoteName(table);
    // A blank where deletes every row of the table.
    if (!where.trimmed().isEmpty()) sql += QStringLiteral(" WHERE ") + where;
    return conn.Execute(sql, params);
}

qint64 DbCount(TDbConnection &conn, const QString &table, const QString &where, const TDbParams &params) {
    QString sql = QStringLiteral("SELECT count(*) FROM ") + QuoteName(table);
    if (!where.trimmed().isEmpty()) sql += QStringLiteral(" WHERE ") + where;
    return conn.QueryInt(sql, params);
}

// Uses its own connection and ignores the password; any failure gives false.
bool CompactAccessDb(const QString &dbPath, const QString & /*password*/, int busyTimeoutMs) {
    try {
        TDbConnection conn(dbPath, busyTimeoutMs);
        conn.Exec(QStringLiteral("VACUUM"));
        // Fold the WAL back into the file so that it really shrinks on disk.
        conn.Exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool CompactionWorthwhile(TDbConnection &conn) {
    const qint64 freePages = conn.QueryInt(QStringLiteral("PRAGMA freelist_count"));
    const qint64 pages = conn.QueryInt(QStringLiteral("PRAGMA page_count"));
    // Compaction is worthwhile when at least a tenth of the pages are free: 10 free of 100 gives
    // true, 9 gives false, and 0 free never does.
    return freePages > 0 && freePages * 10 >= pages;
}
