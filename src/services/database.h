// The database layer over SQLite: a connection to DATA.mdb, statements with
// bound parameters, rows read by name or position, and the small helpers the
// rest of the system needs (insert, delete, count, whole results for grids,
// transactions, compaction).
//
// Every value that comes from a mail, the configuration or the operator is a
// bound parameter, never part of the SQL text. Date-times are stored as the
// text "YYYY-MM-DD HH:MM:SS" in whole seconds (bind them with DbDate).
//
// Threads: a connection serves one thread at a time. The pool lends each of
// its connections to one borrower; the main window's own connection stays on
// the main thread. Nothing here needs per-thread set-up.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "services/datetime.h"

struct sqlite3;
struct sqlite3_stmt;

// Any failure of the database layer: missing file, not a database, locked,
// bad statement, missing column, no connection.
class TDbError : public std::runtime_error {
public:
    explicit TDbError(const QString &message, int code = 0);
    QString Message() const { return QString::fromUtf8(what()); }
    // SQLite's primary result code, 0 when the error is the layer's own.
    int Code() const { return fCode; }

private:
    int fCode;
};

// A date-time to bind: stored as "YYYY-MM-DD HH:MM:SS", rounded to the second.
struct TDbDate {
    TDateTime value;
};
inline TDbDate DbDate(TDateTime t) { return TDbDate{t}; }

// One value to bind.
class TDbValue {
public:
    TDbValue() = default;        // NULL
    TDbValue(std::nullptr_t) {}  // NULL
    TDbValue(int v) : fV(qint64(v)) {}
    TDbValue(qint64 v) : fV(v) {}
    TDbValue(double v) : fV(v) {}
    TDbValue(const QString &v) : fV(v) {}
    TDbValue(const char *v) : fV(QString::fromUtf8(v)) {}
    TDbValue(TDbDate d);
    const std::variant<std::monostate, qint64, double, QString> &Value() const { return fV; }

private:
    std::variant<std::monostate, qint64, double, QString> fV;
};
using TDbParams = std::vector<TDbValue>;

class TDbConnection {
public:
    static constexpr int kDefaultBusyTimeoutMs = 10000;

    TDbConnection() = default;
    // Opens at once (see Open).
    explicit TDbConnection(const QString &path, int busyTimeoutMs = kDefaultBusyTimeoutMs);
    ~TDbConnection();
    TDbConnection(const TDbConnection &) = delete;
    TDbConnection &operator=(const TDbConnection &) = delete;

    // Opens an existing database file read-write (never creates one), in WAL
    // mode (synchronous=NORMAL; FULL when the file cannot be put in WAL mode)
    // with the given busy time-out, and checks it with a query. Throws
    // TDbError when the file is missing, is no SQLite database (for example
    // an Access file of an older installation) or cannot be read. An open
    // connection is closed first.
    void Open(const QString &path, int busyTimeoutMs = kDefaultBusyTimeoutMs);
    // A connection kept for many uses: opened (as Open) when it is closed,
    // and closed and opened anew when it cannot write (CannotWrite), so that
    // a write works again once the file is writable again.
    void OpenUsable(const QString &path);
    void Close();
    bool IsOpen() const { return fDb != nullptr; }
    // How long a statement waits for another connection's lock from now on.
    void SetBusyTimeout(int busyTimeoutMs);
    QString Path() const { return fPath; }

    // Runs SQL text without parameters or result (several statements allowed).
    void Exec(const QString &sql);
    // Runs one statement with parameters to its end; returns the changed rows.
    int Execute(const QString &sql, const TDbParams &params = {});
    // First column of the first row as an integer (0 when there is no row).
    qint64 QueryInt(const QString &sql, const TDbParams &params = {});
    // First column of the first row as text; nullopt when no row or NULL.
    std::optional<QString> QueryText(const QString &sql, const TDbParams &params = {});

    int Changes() const;
    qint64 LastInsertId() const;
    sqlite3 *Handle() const { return fDb; }

    // SQLite opened the database read-only (the file was not writable when
    // the connection opened); such a connection never writes, also after
    // the file is writable again.
    bool OpenedReadOnly() const;
    // A statement failed because the file could not be written (read-only
    // or an I/O error): the connection may stay in that state.
    bool WriteFailed() const { return fWriteFailed; }
    // Either of the two: the connection is best closed and opened anew, so
    // that a write after the file became writable again goes through.
    bool CannotWrite() const { return fWriteFailed || OpenedReadOnly(); }

private:
    friend class TDbStatement;
    sqlite3_stmt *TakeStatement(const QString &sql);
    void GiveBackStatement(const std::string &key, sqlite3_stmt *stmt);
    [[noreturn]] void Fail(const QString &what, int rc) const;

    // Notes a failure whose cause may stay with the connection.
    void NoteFailure(int rc) const;

    sqlite3 *fDb = nullptr;
    QString fPath;
    mutable bool fWriteFailed = false;
    // Prepared statements kept for reuse, by SQL text.
    std::unordered_map<std::string, sqlite3_stmt *> fCache;
};

// One statement on a connection: bind, step through the rows, read fields.
class TDbStatement {
public:
    TDbStatement(TDbConnection &conn, const QString &sql, const TDbParams &params = {});
    ~TDbStatement();
    TDbStatement(const TDbStatement &) = delete;
    TDbStatement &operator=(const TDbStatement &) = delete;

    // Parameters are numbered from 1 ("?" in order, or "?NNN").
    void Bind(int index, const TDbValue &v);
    void Bind(const TDbParams &params);
    // Steps to the next row; false at the end of the data.
    bool Next();
    // Runs to the end; returns the changed rows.
    int Execute();
    // Back to before the first row, bindings kept.
    void Reset();
    bool Eof() const { return fEof; }

    int ColumnCount() const;
    QString ColumnName(int col) const;
    // Position of a column by name (exact, then without letter case); throws
    // when there is none.
    int ColumnIndex(const QString &name) const;

    // Fields of the current row, by position (from 0) or name. Reading a field
    // with no current row throws. A NULL reads as 0 / empty text; AsDateTime
    // throws on a NULL or on text that is no date-time.
    bool IsNull(int col) const;
    qint64 AsInteger(int col) const;
    double AsFloat(int col) const;
    TDateTime AsDateTime(int col) const;
    QString AsText(int col) const;
    QVariant AsVariant(int col) const;
    bool IsNull(const QString &name) const { return IsNull(ColumnIndex(name)); }
    qint64 AsInteger(const QString &name) const { return AsInteger(ColumnIndex(name)); }
    double AsFloat(const QString &name) const { return AsFloat(ColumnIndex(name)); }
    TDateTime AsDateTime(const QString &name) const { return AsDateTime(ColumnIndex(name)); }
    QString AsText(const QString &name) const { return AsText(ColumnIndex(name)); }

private:
    void CheckRow(int col) const;
    TDbConnection &fConn;
    std::string fKey;
    sqlite3_stmt *fStmt = nullptr;
    bool fHasRow = false;
    bool fEof = false;
};

// A transaction: BEGIN IMMEDIATE (takes the write lock at once, waiting up to
// the busy time-out) or a deferred BEGIN; rolled back unless committed.
class TDbTransaction {
public:
    explicit TDbTransaction(TDbConnection &conn, bool immediate = true);
    ~TDbTransaction();
    TDbTransaction(const TDbTransaction &) = delete;
    TDbTransaction &operator=(const TDbTransaction &) = delete;
    void Commit();

private:
    TDbConnection &fConn;
    bool fDone = false;
};

// A whole result, for grids: column names and rows of values (integers as
// qint64, floats as double, texts as QString, NULL as an invalid QVariant).
struct TDbRows {
    QStringList columns;
    std::vector<QVariantList> rows;
};
TDbRows DbQueryAll(TDbConnection &conn, const QString &sql, const TDbParams &params = {});

// Inserts one row (INSERT OR IGNORE when orIgnore); returns the changed rows
// (0 when an ignored row already existed). Table and column names are the
// system's own, never operator input.
int DbInsert(TDbConnection &conn, const QString &table, const QStringList &columns, const TDbParams &values,
             bool orIgnore = false);
// Deletes the rows matching where (with its parameters; an empty where
// deletes every row); returns how many went.
int DbDelete(TDbConnection &conn, const QString &table, const QString &where, const TDbParams &params = {});
// Counts the rows matching where (empty: all rows).
qint64 DbCount(TDbConnection &conn, const QString &table, const QString &where = {}, const TDbParams &params = {});

// Compacts the database file in place (VACUUM). Returns false, leaving the
// file as it was, when it is missing, no database, or locked by a writer
// beyond busyTimeoutMs; never throws. The password is not used by SQLite
// files and is accepted for the callers' sake.
bool CompactAccessDb(const QString &dbPath, const QString &password = {}, int busyTimeoutMs = 2000);
// Whether compacting the connection's database pays: its free pages make up
// at least a tenth of the file (PRAGMA freelist_count against page_count).
// Throws TDbError when the database cannot be read.
bool CompactionWorthwhile(TDbConnection &conn);
