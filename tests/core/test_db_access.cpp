// The database layer on real SQLite files: opening, bound parameters, rows,
// transactions and compaction.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sqlite3.h>

#include "services/database.h"
#include "support/db_fixture.h"

namespace {

// n rows of seven devices a minute apart, in one transaction; CH01 counts
// them from 0.
void InsertRows(TDbConnection &conn, int n) {
    // Without the Commit below, this transaction's destructor would roll back every insert, as
    // TransactionRollsBackUnlessCommitted shows; with it, the n inserts are one commit.
    TDbTransaction tx(conn);
    // i / 1440.0 adds i minutes as a fraction of a day; for example, i = 1441 gives 2026-01-02
    // 00:01:00 with device dev6, since 1441 % 7 = 6.
    for (int i = 0; i < n; ++i)
        conn.Execute("INSERT INTO data_Original (DateTime, DeviceID, CH01) VALUES (?, ?, ?)",
                     {DbDate(dt::Encode(2026, 1, 1) + i / 1440.0), QString("dev%1").arg(i % 7), i});
    tx.Commit();
}

using DbAccess = FreshDatabaseTest;

}  // namespace

TEST(DbOpen, MissingFileIsAnErrorAndCreatesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("DATA.mdb");
    TDbConnection conn;
    // Open throws on a path that does not exist and leaves the connection closed; the next check
    // shows the failed attempt also creates no empty file.
    EXPECT_THROW(conn.Open(path), TDbError);
    EXPECT_FALSE(conn.IsOpen());
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(DbOpen, NonSqliteFileSaysSo) {
    QTemporaryDir dir;
    const QString path = dir.filePath("DATA.mdb");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The start of a Jet 4 file, padded to a few pages.
    QByteArray jet("\x00\x01\x00\x00Standard Jet DB\x00", 20);
    jet.append(QByteArray(8192, '\x5a'));
    f.write(jet);
    f.close();
    try {
        TDbConnection conn(path);
        FAIL() << "opened a non-SQLite file";
    } catch (const TDbError &e) {
        // The error carries the SQLite result code, and its message text is checked as well.
        EXPECT_EQ(e.Code(), SQLITE_NOTADB);
        EXPECT_TRUE(e.Message().contains("not an SQLite database")) << e.Message().toStdString();
    }
    // The file is left as it was.
    QFile back(path);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    // The bytes read back are compared with the exact bytes written, so any write made by the
    // failed open would show here.
    EXPECT_EQ(back.readAll(), jet);
}

TEST_F(DbAccess, OpensInWalModeAndKnowsItsTables) {
    TDbConnection conn(path);
    EXPECT_TRUE(conn.IsOpen());
    // QueryText returns an optional; value_or("") turns a missing row into a failed comparison
    // instead of an empty dereference.
    EXPECT_EQ(conn.QueryText("PRAGMA journal_mode").value_or(""), "wal");
    for (const char *t : {"data_Original", "data_RealTime", "data_Physical"})
        EXPECT_EQ(conn.QueryInt("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?", {t}), 1) << t;
    conn.Close();
    EXPECT_FALSE(conn.IsOpen());
    // After Close, statements on the connection throw TDbError instead of running.
    EXPECT_THROW(conn.Execute("SELECT 1"), TDbError);
}

TEST_F(DbAccess, ValuesTravelAsParametersAndReadBackByNameAndPosition) {
    TDbConnection conn(path);
    // The id mixes a single quote, a double quote and a statement end, so it comes back unchanged
    // only if it is bound and never spliced into SQL text.
    const QString hostile = "dev'1\"; DROP TABLE data_Original; --";
    const TDateTime t = dt::Encode(2026, 12, 12, 8, 30, 15);
    ASSERT_EQ(
        DbInsert(conn, "data_Original", {"DateTime", "DeviceID", "BatVol", "CH01"}, {DbDate(t), hostile, 1234, -7}), 1);
    TDbStatement st(conn, "SELECT DateTime, DeviceID, BatVol, CH01, CH02 FROM data_Original WHERE DeviceID = ?",
                    {hostile});
    ASSERT_TRUE(st.Next());
    EXPECT_EQ(st.AsText("DeviceID"), hostile);
    // Column 0 read as text gives the stored form "YYYY-MM-DD HH:MM:SS", so DateTime is kept as
    // text in whole seconds.
    EXPECT_EQ(st.AsText(0), "2026-12-12 08:30:15");
    EXPECT_NEAR(st.AsDateTime("DateTime"), t, 1e-9);
    EXPECT_EQ(st.AsInteger("BatVol"), 1234);
    EXPECT_EQ(st.AsInteger(3), -7);
    EXPECT_DOUBLE_EQ(st.AsFloat("batvol"), 1234.0);  // names without letter case
    EXPECT_TRUE(st.IsNull("CH02"));
    // A NULL column reads as 0 through AsInteger, but AsDateTime on the same NULL throws, so
    // IsNull must be checked before reading a date.
    EXPECT_EQ(st.AsInteger("CH02"), 0);
    EXPECT_THROW(st.AsInteger("CH99"), TDbError);
    EXPECT_THROW(st.AsDateTime("CH02"), TDbError);
    EXPECT_FALSE(st.Next());
    EXPECT_TRUE(st.Eof());
    EXPECT_THROW(st.AsText(0), TDbError);  // no current row
    EXPECT_EQ(DbCount(conn, "data_Original"), 1);
    EXPECT_EQ(DbCount(conn, "data_Original", "DeviceID = ?", {hostile}), 1);
    // DbDelete returns the count of deleted rows, which lets the caller tell a match from no
    // match.
    EXPECT_EQ(DbDelete(conn, "data_Original", "DeviceID = ?", {hostile}), 1);
    EXPECT_EQ(DbCount(conn, "data_Original"), 0);
}

TEST_F(DbAccess, DateTimesAreStoredInWholeSeconds) {
    TDbConnection conn(path);
    // 12:00:00.6 rounds up, 12:00:00.4 down; no second ever drifts to :59.
    TDateTime t = dt::Encode(2026, 1, 1, 12, 0, 0, 600);
    conn.Execute("INSERT INTO data_Original (DateTime, DeviceID) VALUES (?, 'a')", {DbDate(t)});
    t = dt::Encode(2026, 1, 1, 23, 59, 59, 400);
    conn.Execute("INSERT INTO data_Original (DateTime, DeviceID) VALUES (?, 'b')", {DbDate(t)});
    // DbQueryAll keeps the columns in SELECT order, not table order, and ORDER BY DeviceID puts
    // 'a' before 'b'.
    TDbRows rows = DbQueryAll(conn, "SELECT DeviceID, DateTime FROM data_Original ORDER BY DeviceID");
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.columns, QStringList({"DeviceID", "DateTime"}));
    EXPECT_EQ(rows.rows[0][1].toString(), "2026-01-01 12:00:01");
    EXPECT_EQ(rows.rows[1][1].toString(), "2026-01-01 23:59:59");
}

TEST_F(DbAccess, ErrorsAreRaised) {
    TDbConnection conn(path);
    EXPECT_THROW(conn.Execute("SELEKT 1"), TDbError);
    EXPECT_THROW(conn.Execute("SELECT * FROM no_such_table"), TDbError);
    // Two values for one placeholder are refused; the extra value is not ignored.
    EXPECT_THROW(conn.Execute("SELECT ?", {1, 2}), TDbError);  // parameter count
    // Execute runs exactly one statement, so a second statement in the text is an error rather
    // than silently skipped.
    EXPECT_THROW(conn.Execute("SELECT 1; SELECT 2"), TDbError);
    // Raw columns are integers: a text is refused, not stored.
    EXPECT_THROW(conn.Execute("INSERT INTO data_Original (DateTime, DeviceID, BatVol) VALUES ('x', 'd', 'abc')"),
                 TDbError);
    // The connection still works after errors.
    EXPECT_EQ(conn.QueryInt("SELECT 41 + 1"), 42);
}

TEST_F(DbAccess, TransactionRollsBackUnlessCommitted) {
    TDbConnection conn(path);
    {
        // The block ends without Commit, so the destructor rolls back the insert and the count
        // stays 0.
        TDbTransaction tx(conn);
        conn.Execute("INSERT INTO data_Original (DateTime, DeviceID) VALUES ('2026-01-01 00:00:00', 'a')");
    }
    EXPECT_EQ(DbCount(conn, "data_Original"), 0);
    {
        TDbTransaction tx(conn);
        conn.Execute("INSERT INTO data_Original (DateTime, DeviceID) VALUES ('2026-01-01 00:00:00', 'a')");
        tx.Commit();
    }
    EXPECT_EQ(DbCount(conn, "data_Original"), 1);
}

TEST_F(DbAccess, CompactionShrinksTheFileAndKeepsTheRows) {
    {
        TDbConnection conn(path);
        // Deleting everything but CH01 0 to 9 leaves 10 of 4000 rows, and the TRUNCATE checkpoint
        // moves the log into the main file. The size measured next is then the database's own.
        InsertRows(conn, 4000);
        conn.Execute("DELETE FROM data_Original WHERE CH01 >= 10");
        conn.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const qint64 before = QFileInfo(path).size();
    ASSERT_TRUE(CompactAccessDb(path, QString()));
    const qint64 after = QFileInfo(path).size();
    // With 10 of 4000 rows left, the rebuilt file must be under half its old size.
    EXPECT_LT(after, before / 2);
    // A -wal file may remain after compaction, but it must be empty.
    EXPECT_EQ(QFileInfo(path + "-wal").exists() ? QFileInfo(path + "-wal").size() : 0, 0);
    TDbConnection conn(path);
    EXPECT_EQ(DbCount(conn, "data_Original"), 10);
    EXPECT_EQ(conn.QueryText("PRAGMA integrity_check").value_or(""), "ok");
}

TEST_F(DbAccess, CompactionFailsCleanlyWhenItCannot) {
    QTemporaryDir other;
    const QString missing = other.filePath("DATA.mdb");
    // A missing path fails and, like a failed Open, creates no file.
    EXPECT_FALSE(CompactAccessDb(missing, QString()));
    EXPECT_FALSE(QFileInfo::exists(missing));

    // Another program holds a write transaction open.
    TDbConnection holder(path);
    holder.Execute("INSERT INTO data_Original (DateTime, DeviceID) VALUES ('2026-01-01 00:00:00', 'a')");
    // The transaction starts after one committed insert, so the holder's second insert keeps the
    // write lock while compaction is tried.
    TDbTransaction tx(holder);
    holder.Execute("INSERT INTO data_Original (DateTime, DeviceID) VALUES ('2026-01-01 00:00:01', 'a')");
    // The third argument bounds the wait, so the call returns false while the holder still has its
    // transaction open.
    EXPECT_FALSE(CompactAccessDb(path, QString(), 200));
    tx.Commit();
    // Both inserts survive, so the failed compaction did not undo the holder's open transaction.
    EXPECT_EQ(DbCount(holder, "data_Original"), 2);
}

TEST(DbOpen, AnEmptyFileIsNoDatabaseAndStaysEmpty) {
    QTemporaryDir dir;
    const QString path = dir.filePath("DATA.mdb");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A zero-length file is refused instead of being turned into a new database, and its size
    // stays 0.
    EXPECT_THROW(TDbConnection c(path), TDbError);
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

// Compaction pays only when free pages make up a tenth of the file or more.
TEST_F(DbAccess, CompactionIsWorthwhileOnlyWithATenthFree) {
    TDbConnection conn(path);
    InsertRows(conn, 4000);
    conn.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // A file that has only received inserts has no free page.
    EXPECT_FALSE(CompactionWorthwhile(conn));  // no free page at all
    const qint64 pages = conn.QueryInt("PRAGMA page_count");
    // A few rows gone: some free pages, fewer than a tenth.
    conn.Execute("DELETE FROM data_Original WHERE CH01 < 200");
    conn.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const qint64 freeFew = conn.QueryInt("PRAGMA freelist_count");
    EXPECT_GT(freeFew, 0);
    EXPECT_LT(freeFew * 10, pages);
    EXPECT_FALSE(CompactionWorthwhile(conn));
    // Deleting CH01 < 2000 removes half the rows; after the checkpoint the free list reaches a
    // tenth of the pages, so compaction becomes worthwhile.
    conn.Execute("DELETE FROM data_Original WHERE CH01 < 2000");
    conn.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_TRUE(CompactionWorthwhile(conn));
}
