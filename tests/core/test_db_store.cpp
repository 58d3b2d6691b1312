// Storage of monitoring data in a real DATA.mdb: the duplicate rule (also
// from two threads), bound ids, rounding, the statistics and their day
// boundaries, the newest-row look-ups, the real-time grid, the probe and the
// backup.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "acquisition/dbstore.h"
#include "support/db_fixture.h"

namespace {

TMonitorDataSource Raw(const QString &id, TDateTime t, int base = 0) {
    TMonitorDataSource d;
    d.datetime = t;
    d.devID = id;
    d.batVol = base + 1;
    d.chgVol = base + 2;
    d.sigValue = base + 3;
    d.temperature = base + 4;
    for (int k = 0; k < 32; ++k) d.chValue[size_t(k)] = base + 100 + k;
    return d;
}

TMonitorDataPhysical Phys(const QString &id, TDateTime t, double v = 1.5) {
    TMonitorDataPhysical d;
    d.datetime = t;
    d.devID = id;
    d.batVol = d.chgVol = d.sigValue = d.temperature = v;
    d.chValue.fill(v);
    return d;
}

struct DbStore : ::testing::Test {
    QTemporaryDir dir;
    QString path;
    TestDbPool pool{TestDbPool::Install::Local};
    const TDateTime t0 = dt::Encode(2026, 12, 12, 8, 0, 0);

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        pool.Open(dir.path(), TestPoolParameters(QString(), 1, 4, 60, 60));
        path = pool.Path();
        NewDataFlag = false;
        TicksSinceNewData = 7;
        LatestDataTime = 0.0;
    }
    qint64 Count(const char *table) {
        TDbConnection c(path);
        return DbCount(c, table);
    }
    void AddOriginalAt(TDbConnection &c, const QString &id, TDateTime t) {
        ASSERT_TRUE(StoreOriginalRow(c, Raw(id, t)));
    }
};

}  // namespace

TEST_F(DbStore, TheSameMailIsStoredOnce) {
    const TMonitorDataSource d = Raw("DEV1", t0);
    const TMonitorDataPhysical p = Phys("DEV1", t0);
    EXPECT_TRUE(InsertOriginalData(pool.get(), d));
    EXPECT_TRUE(InsertRealtimeData(pool.get(), d, "Prj", "Dev"));
    EXPECT_TRUE(InsertPhysicalData(pool.get(), p));
    // Second time: the original writer still reports success, the others not.
    EXPECT_TRUE(InsertOriginalData(pool.get(), d));
    EXPECT_FALSE(InsertRealtimeData(pool.get(), d, "Prj", "Dev"));
    EXPECT_FALSE(InsertPhysicalData(pool.get(), p));
    // Same device and time, other values: the first row stays.
    EXPECT_TRUE(InsertOriginalData(pool.get(), Raw("DEV1", t0, 50)));
    for (const char *t : {"data_Original", "data_RealTime", "data_Physical"}) EXPECT_EQ(Count(t), 1) << t;
    TDbConnection c(path);
    auto newest = SelectNewestOriginal(c, "DEV1");
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->batVol, 1);
    EXPECT_EQ(newest->chValue[31], 131);
    // Another device at the same time is a different row.
    EXPECT_TRUE(InsertRealtimeData(pool.get(), Raw("DEV2", t0), "", ""));
    EXPECT_EQ(Count("data_RealTime"), 2);
}

TEST_F(DbStore, TwoThreadsStoringTheSameMailsStoreEachOnce) {
    const int kMails = 150;
    std::atomic<int> originalOk{0}, realtimeWritten{0}, physicalWritten{0};
    auto run = [&] {
        for (int i = 0; i < kMails; ++i) {
            const TDateTime t = t0 + i / 1440.0;
            originalOk += InsertOriginalData(pool.get(), Raw("DEV1", t)) ? 1 : 0;
            realtimeWritten += InsertRealtimeData(pool.get(), Raw("DEV1", t), "P", "D") ? 1 : 0;
            physicalWritten += InsertPhysicalData(pool.get(), Phys("DEV1", t)) ? 1 : 0;
        }
    };
    std::thread a(run), b(run);
    a.join();
    b.join();
    EXPECT_EQ(originalOk.load(), 2 * kMails);
    EXPECT_EQ(realtimeWritten.load(), kMails);
    EXPECT_EQ(physicalWritten.load(), kMails);
    for (const char *t : {"data_Original", "data_RealTime", "data_Physical"}) EXPECT_EQ(Count(t), kMails) << t;
}

TEST_F(DbStore, IdsWithQuotesAreStoredAsGiven) {
    for (const QString &id : {QString("A'B"), QString("'; DELETE FROM data_Original; --"), QString("测站'1")}) {
        EXPECT_TRUE(InsertOriginalData(pool.get(), Raw(id, t0)));
        EXPECT_TRUE(InsertRealtimeData(pool.get(), Raw(id, t0), "P'rj", "D'ev"));
        EXPECT_TRUE(InsertPhysicalData(pool.get(), Phys(id, t0)));
        EXPECT_FALSE(InsertRealtimeData(pool.get(), Raw(id, t0), "P'rj", "D'ev"));  // duplicate rule holds
        TDbConnection c(path);
        auto o = SelectNewestOriginal(c, id);
        ASSERT_TRUE(o) << id.toStdString();
        EXPECT_EQ(o->devID, id);
        auto p = SelectNewestPhysical(c, id);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->devID, id);
    }
    EXPECT_EQ(Count("data_Original"), 3);
    TDbConnection c(path);
    EXPECT_EQ(c.QueryText("SELECT ProjectName FROM data_RealTime LIMIT 1").value_or(""), "P'rj");
}

TEST_F(DbStore, PhysicalValuesAreRoundedToThreeDecimals) {
    struct Case {
        double in, out;
    } cases[] = {{1.23456, 1.235},          {-0.0004, 0.0}, {-1.23456, -1.235}, {2.5, 2.5}, {0.0006, 0.001},
                 {123456.7891, 123456.789}, {-0.0, 0.0},    {7.0, 7.0}};
    int i = 0;
    for (const Case &c : cases) {
        TMonitorDataPhysical p = Phys("R", t0 + i++ / 1440.0, c.in);
        p.chValue[5] = c.in;
        ASSERT_TRUE(InsertPhysicalData(pool.get(), p));
    }
    TDbConnection conn(path);
    TDbStatement st(conn, "SELECT BatVol, TempValue, CH06, CH32 FROM data_Physical ORDER BY DateTime");
    for (const Case &c : cases) {
        ASSERT_TRUE(st.Next());
        for (int col = 0; col < 4; ++col) {
            EXPECT_DOUBLE_EQ(st.AsFloat(col), c.out) << c.in;
            EXPECT_FALSE(std::signbit(st.AsFloat(col)) && c.out == 0.0) << "negative zero for " << c.in;
        }
    }
    // The rounding itself does not depend on the process locale.
    EXPECT_DOUBLE_EQ(RoundTo3(1.23456), 1.235);
}

TEST_F(DbStore, WritersSetTheSharedFlagsOnlyWhenTheyStore) {
    const TDateTime later = t0 + 1.0;
    EXPECT_TRUE(InsertOriginalData(pool.get(), Raw("DEV1", later)));
    EXPECT_TRUE(NewDataFlag.load());
    EXPECT_EQ(TicksSinceNewData.load(), 0);
    EXPECT_DOUBLE_EQ(LatestDataTime.load(), later);
    // An older mail does not move the newest time back.
    EXPECT_TRUE(InsertOriginalData(pool.get(), Raw("DEV1", t0)));
    EXPECT_DOUBLE_EQ(LatestDataTime.load(), later);
    EXPECT_TRUE(InsertRealtimeData(pool.get(), Raw("DEV1", t0), "", ""));
    // A duplicate sets nothing.
    NewDataFlag = false;
    TicksSinceNewData = 5;
    EXPECT_TRUE(InsertOriginalData(pool.get(), Raw("DEV1", t0)));
    EXPECT_FALSE(InsertRealtimeData(pool.get(), Raw("DEV1", t0), "", ""));
    EXPECT_FALSE(NewDataFlag.load());
    EXPECT_EQ(TicksSinceNewData.load(), 5);
    // The physical writer marks new data but leaves the newest time alone.
    EXPECT_TRUE(InsertPhysicalData(pool.get(), Phys("DEV1", later + 1.0)));
    EXPECT_TRUE(NewDataFlag.load());
    EXPECT_EQ(TicksSinceNewData.load(), 0);
    EXPECT_DOUBLE_EQ(LatestDataTime.load(), later);
}

TEST_F(DbStore, WritersReportFailures) {
    EXPECT_FALSE(InsertOriginalData(nullptr, Raw("DEV1", t0)));
    EXPECT_FALSE(InsertRealtimeData(nullptr, Raw("DEV1", t0), "", ""));
    EXPECT_FALSE(InsertPhysicalData(nullptr, Phys("DEV1", t0)));
    {
        TDbConnection c(path);
        c.Exec("DROP TABLE data_Original");
    }
    EXPECT_FALSE(InsertOriginalData(pool.get(), Raw("DEV1", t0)));
    EXPECT_FALSE(NewDataFlag.load());
    EXPECT_THROW(CountAllData(pool.get()), TDbError);
    EXPECT_THROW(CountAllData(nullptr), TDbError);
}

// Another program holding the write lock for a moment (a backup tool, the
// grid's trim) delays the writers; it does not cost the reading.
TEST_F(DbStore, ABrieflyLockedDatabaseDelaysTheWritersButLosesNothing) {
    TDbConnection holder(path);
    holder.Exec("BEGIN EXCLUSIVE");
    std::atomic<bool> released{false};
    std::thread unlock([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        released = true;
        holder.Exec("COMMIT");
    });
    const bool orig = InsertOriginalData(pool.get(), Raw("DEV1", t0));
    const bool wroteAfterRelease = released.load();
    const bool real = InsertRealtimeData(pool.get(), Raw("DEV1", t0), "P", "D");
    const bool phys = InsertPhysicalData(pool.get(), Phys("DEV1", t0));
    unlock.join();
    EXPECT_TRUE(wroteAfterRelease);
    EXPECT_TRUE(orig);
    EXPECT_TRUE(real);
    EXPECT_TRUE(phys);
    EXPECT_EQ(Count("data_Original"), 1);
    EXPECT_EQ(Count("data_RealTime"), 1);
    EXPECT_EQ(Count("data_Physical"), 1);
    EXPECT_TRUE(NewDataFlag.load());
}

TEST_F(DbStore, DayCountsAndTheirMidnightBoundaries) {
    const TDateTime now = dt::Encode(2026, 12, 12, 10, 30, 0);
    struct Row {
        int y, mo, d, h, mi, s;
        const char *where;
    } rows[] = {
        {2026, 12, 12, 0, 0, 0, "neither"},      {2026, 12, 12, 0, 0, 1, "today"},
        {2026, 12, 12, 9, 0, 0, "today"},        {2026, 12, 12, 23, 0, 0, "today"},  // later today still counts
        {2026, 12, 11, 0, 0, 0, "neither"},      {2026, 12, 11, 0, 0, 1, "yesterday"},
        {2026, 12, 11, 23, 59, 59, "yesterday"}, {2026, 12, 10, 12, 0, 0, "neither"},
    };
    TDbConnection c(path);
    int i = 0;
    for (const Row &r : rows) AddOriginalAt(c, QString("D%1").arg(i++), dt::Encode(r.y, r.mo, r.d, r.h, r.mi, r.s));
    EXPECT_EQ(CountTodayData(pool.get(), now), 3);
    EXPECT_EQ(CountYesterdayData(pool.get(), now), 2);
    EXPECT_EQ(CountAllData(pool.get()), 8);
    // Across a month and a year boundary.
    EXPECT_EQ(CountTodayData(pool.get(), dt::Encode(2027, 1, 1, 0, 0, 5)), 0);
    AddOriginalAt(c, "Y", dt::Encode(2026, 12, 31, 0, 0, 1));
    EXPECT_EQ(CountYesterdayData(pool.get(), dt::Encode(2027, 1, 1, 0, 0, 5)), 1);
}

TEST_F(DbStore, DailyAverage) {
    EXPECT_DOUBLE_EQ(GetDailyAverageCount(pool.get()), 0.0);  // empty table: no division by zero
    EXPECT_DOUBLE_EQ(LatestDataTime.load(), 0.0);
    TDbConnection c(path);
    AddOriginalAt(c, "A", t0);
    EXPECT_DOUBLE_EQ(GetDailyAverageCount(pool.get()), 1.0);  // one time stamp: the row count
    AddOriginalAt(c, "B", t0);
    EXPECT_DOUBLE_EQ(GetDailyAverageCount(pool.get()), 2.0);
    // Three rows between 08:00 and 09:00: 3 per 1/24 day.
    AddOriginalAt(c, "C", t0 + 1.0 / 24);
    EXPECT_NEAR(GetDailyAverageCount(pool.get()), 72.0, 1e-6);
    EXPECT_NEAR(LatestDataTime.load(), t0 + 1.0 / 24, 1e-9);
}

TEST_F(DbStore, NewestRowOfADevice) {
    TDbConnection c(path);
    EXPECT_FALSE(SelectNewestOriginal(c, "DEV1"));
    EXPECT_FALSE(SelectNewestOriginalTime(c, "DEV1"));
    EXPECT_FALSE(SelectNewestPhysical(c, "DEV1"));
    ASSERT_TRUE(StoreOriginalRow(c, Raw("DEV1", t0 + 1, 10)));
    ASSERT_TRUE(StoreOriginalRow(c, Raw("DEV1", t0, 20)));      // older, stored later
    ASSERT_TRUE(StoreOriginalRow(c, Raw("DEV2", t0 + 5, 30)));  // other device, newer
    ASSERT_TRUE(StorePhysicalRow(c, Phys("DEV1", t0 + 1, 2.25)));
    ASSERT_TRUE(StorePhysicalRow(c, Phys("DEV1", t0, 9.0)));
    auto o = SelectNewestOriginal(c, "DEV1");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->batVol, 11);
    EXPECT_EQ(o->temperature, 14);
    EXPECT_EQ(o->chValue[0], 110);
    EXPECT_NEAR(o->datetime, t0 + 1, 1e-9);
    EXPECT_NEAR(*SelectNewestOriginalTime(c, "DEV1"), t0 + 1, 1e-9);
    auto p = SelectNewestPhysical(c, "DEV1");
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->chValue[31], 2.25);
    EXPECT_FALSE(SelectNewestOriginal(c, "dev1"));  // ids compare exactly
}

TEST_F(DbStore, RealtimeGridKeepsTheNewestHundredRows) {
    TDbConnection c(path);
    for (int i = 0; i < 130; ++i)
        ASSERT_TRUE(StoreRealtimeRow(c, Raw(QString("D%1").arg(i % 3), t0 + i / 1440.0), "P", "D"));
    TDbRows grid = LoadRealtimeGrid(c);
    EXPECT_EQ(grid.columns, RealtimeGridColumns());
    ASSERT_EQ(grid.rows.size(), 100u);
    EXPECT_EQ(DbCount(c, "data_RealTime"), 130);  // reading leaves the table alone
    EXPECT_EQ(TrimRealtimeTable(c), 30);
    EXPECT_EQ(DbCount(c, "data_RealTime"), 100);
    EXPECT_EQ(TrimRealtimeTable(c), 0);
    // Newest first; the 30 oldest are gone.
    EXPECT_EQ(grid.rows.front()[1].toString(), dt::ToDbText(dt::RoundToSecond(t0 + 129 / 1440.0)));
    EXPECT_EQ(grid.rows.back()[1].toString(), dt::ToDbText(dt::RoundToSecond(t0 + 30 / 1440.0)));
    EXPECT_EQ(grid.rows.front()[2].toString(), "P");
    // Deleting the rows the grid shows.
    std::vector<qint64> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(grid.rows[size_t(i)][0].toLongLong());
    EXPECT_EQ(DeleteRealtimeRows(c, ids), 10);
    EXPECT_EQ(DeleteRealtimeRows(c, ids), 0);
    EXPECT_EQ(DbCount(c, "data_RealTime"), 90);
    EXPECT_EQ(LoadRealtimeGrid(c).rows.size(), 90u);
}

TEST_F(DbStore, GridReloadsAndWritersDoNotDisturbEachOther) {
    std::atomic<bool> stop{false};
    std::atomic<int> written{0}, failed{0};
    std::thread writer([&] {
        for (int i = 0; i < 400; ++i) {
            if (InsertRealtimeData(pool.get(), Raw("W", t0 + i / 86400.0), "P", "D"))
                ++written;
            else
                ++failed;
        }
        stop = true;
    });
    TDbConnection mainConn(path);
    int reloads = 0;
    while (!stop.load()) {
        TDbRows g = LoadRealtimeGrid(mainConn, 20);
        EXPECT_LE(g.rows.size(), 20u);
        // Each reload has the table trimmed in the background, in steps.
        EXPECT_TRUE(RequestRealtimeTrim(path, 20));
        ++reloads;
    }
    writer.join();
    EXPECT_TRUE(RequestRealtimeTrim(path, 20));
    ASSERT_TRUE(WaitForRealtimeTrim(10000));
    EXPECT_EQ(LastRealtimeTrimError(), "");
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(written.load(), 400);
    EXPECT_GT(reloads, 0);
    EXPECT_EQ(LoadRealtimeGrid(mainConn, 20).rows.size(), 20u);
    EXPECT_EQ(DbCount(mainConn, "data_RealTime"), 20);
}

TEST_F(DbStore, TrimKeepsTheNewestRowsByTimeThenIdInBoundedSteps) {
    TDbConnection c(path);
    // Stored newest first, as a mail run reads them, so ID order is not
    // time order; two rows share each time stamp.
    for (int i = 59; i >= 0; --i)
        ASSERT_TRUE(StoreRealtimeRow(c, Raw(QString("D%1").arg(i % 2), t0 + (i / 2) / 1440.0), "P", "D"));
    const TDbRows before = LoadRealtimeGrid(c, 7);
    std::atomic<bool> cancel{true};
    EXPECT_EQ(TrimRealtimeTable(c, 7, 4, &cancel), 0) << "a cancelled trim deletes nothing";
    // 53 rows go in statements of at most 4.
    std::vector<int> deleteSteps;
    sqlite3_trace_v2(
        c.Handle(), SQLITE_TRACE_PROFILE,
        [](unsigned, void *ctx, void *stmt, void *) {
            if (QByteArray(sqlite3_sql(static_cast<sqlite3_stmt *>(stmt))).startsWith("DELETE")) {
                auto *steps = static_cast<std::vector<int> *>(ctx);
                steps->push_back(sqlite3_changes(sqlite3_db_handle(static_cast<sqlite3_stmt *>(stmt))));
            }
            return 0;
        },
        &deleteSteps);
    EXPECT_EQ(TrimRealtimeTable(c, 7, 4), 53);
    sqlite3_trace_v2(c.Handle(), 0, nullptr, nullptr);
    ASSERT_FALSE(deleteSteps.empty());
    for (int n : deleteSteps) EXPECT_LE(n, 4);
    EXPECT_EQ(DbCount(c, "data_RealTime"), 7);
    // What is left is what the grid showed: the 7 newest by time, then ID.
    EXPECT_EQ(LoadRealtimeGrid(c, 100).rows, before.rows);
    // Keeping none empties the table.
    EXPECT_EQ(TrimRealtimeTable(c, 0, 3), 7);
    EXPECT_EQ(DbCount(c, "data_RealTime"), 0);
}

TEST_F(DbStore, GridReadsWhileAWriterHoldsTheTable) {
    for (int i = 0; i < 150; ++i) {
        TDbConnection c(path);
        ASSERT_TRUE(StoreRealtimeRow(c, Raw("D", t0 + i / 1440.0), "P", "D"));
    }
    TDbConnection writer(path);
    TDbTransaction tx(writer);  // holds the write lock, as a trim step or a writer does
    ASSERT_TRUE(StoreRealtimeRow(writer, Raw("D", t0 + 1), "P", "D"));
    // A reader with almost no patience still reads at once.
    TDbConnection mainConn(path, 50);
    TDbRows g = LoadRealtimeGrid(mainConn);
    EXPECT_EQ(g.rows.size(), 100u);
    tx.Commit();
}

TEST_F(DbStore, ProbeReopensTheMainConnection) {
    TDbConnection conn;
    EXPECT_TRUE(ConnCheckAndConnect(conn, path));  // a closed connection is opened
    EXPECT_TRUE(conn.IsOpen());
    EXPECT_TRUE(ConnCheckAndConnect(conn, path));
    {
        TDbConnection other(path);
        other.Exec("DROP TABLE data_RealTime");
    }
    EXPECT_FALSE(ConnCheckAndConnect(conn, path));  // probe and reopen fail: logged, not raised
    TDbConnection closed;
    EXPECT_THROW(ConnCheckAndConnect(closed, dir.filePath("missing.mdb")), TDbError);
}

TEST_F(DbStore, BackupTakenDuringInsertsIsConsistent) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 3000 && !stop.load(); ++i) {
            InsertOriginalData(pool.get(), Raw("B", t0 + i / 86400.0));
            InsertPhysicalData(pool.get(), Phys("B", t0 + i / 86400.0));
        }
    });
    while (Count("data_Original") < 50) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const TDateTime now = dt::Encode(2026, 12, 12, 13, 14, 15);
    QString backup;
    const bool ok = BackupDatabaseFile(path, now, &backup);
    stop = true;
    writer.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(backup, QDir(dir.path()).filePath("DATA20261212131415.mdb"));
    ASSERT_TRUE(QFileInfo::exists(backup));
    EXPECT_FALSE(QFileInfo::exists(backup + ".part"));
    TDbConnection b(backup);
    EXPECT_EQ(b.QueryText("PRAGMA integrity_check").value_or(""), "ok");
    const qint64 n = DbCount(b, "data_Original");
    EXPECT_GE(n, 50);
    EXPECT_LE(n, Count("data_Original"));
    // Rows of one mail are in both tables or in neither, give or take the one
    // being written at the moment of the copy.
    EXPECT_LE(std::llabs(n - DbCount(b, "data_Physical")), 1);
    b.Close();
    // A second backup in the same second replaces the first.
    ASSERT_TRUE(BackupDatabaseFile(path, now, &backup));
    TDbConnection b2(backup);
    EXPECT_EQ(DbCount(b2, "data_Original"), Count("data_Original"));
}

TEST_F(DbStore, FailedBackupIsReportedAndLeavesNoFile) {
    QTemporaryDir other;
    const QString missing = other.filePath("DATA.mdb");
    const TDateTime now = dt::Encode(2026, 12, 12, 13, 14, 15);
    QString backup;
    EXPECT_FALSE(BackupDatabaseFile(missing, now, &backup));
    EXPECT_FALSE(QFileInfo::exists(backup));
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_TRUE(QDir(other.path()).entryList(QDir::Files).isEmpty());
}

TEST(DbBackupDue, IntervalInDays) {
    const TDateTime now = dt::Encode(2026, 12, 12, 12, 0, 0);
    struct Case {
        int interval;
        double daysSince;
        bool due;
    } cases[] = {{0, 5, false},   {-1, 5, false},  {1, 1.5, true},  {1, 1.0, false},
                 {1, 0.5, false}, {7, 7.01, true}, {7, 6.99, false}};
    for (const Case &c : cases) {
        TDataBase db;
        db.backupInteDay = c.interval;
        db.lastBackupDT = now - c.daysSince;
        EXPECT_EQ(BackupDue(db, now), c.due) << c.interval << " " << c.daysSince;
    }
    TDataBase never;
    never.backupInteDay = 3;  // no backup yet: lastBackupDT 0
    EXPECT_TRUE(BackupDue(never, now));
}

TEST_F(DbStore, StatisticsAndLookUpsUseAnIndex) {
    TDbConnection c(path);
    const char *queries[] = {
        "SELECT min(DateTime) FROM data_Original",
        "SELECT max(DateTime) FROM data_Original",
        "SELECT count(*) FROM data_Original WHERE DateTime > ?",
        "SELECT count(*) FROM data_Original WHERE DateTime > ? AND DateTime < ?",
        "SELECT * FROM data_Original WHERE DeviceID = ? ORDER BY DateTime DESC, ID DESC LIMIT 1",
        "SELECT * FROM data_Physical WHERE DeviceID = ? ORDER BY DateTime DESC, ID DESC LIMIT 1",
        "SELECT * FROM data_RealTime ORDER BY DateTime DESC, ID DESC LIMIT 100",
    };
    for (const char *q : queries) {
        TDbStatement st(c, QString("EXPLAIN QUERY PLAN ") + q);
        QString plan;
        while (st.Next()) plan += st.AsText(st.ColumnCount() - 1) + " | ";
        EXPECT_TRUE(plan.contains("INDEX")) << q << ": " << plan.toStdString();
        EXPECT_FALSE(plan.contains("TEMP B-TREE")) << q << ": " << plan.toStdString();
    }
}

TEST_F(DbStore, ADatabaseWithoutTheTablesIsReportedAtOnce) {
    TDbConnection c(path);
    EXPECT_NO_THROW(VerifyDataTables(c));
    c.Exec("ALTER TABLE data_Physical DROP COLUMN CH32; DROP TABLE data_RealTime");
    try {
        VerifyDataTables(c);
        FAIL() << "no error";
    } catch (const TDbError &e) {
        EXPECT_TRUE(e.Message().contains("data_RealTime")) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("data_Physical.CH32")) << e.Message().toStdString();
        EXPECT_FALSE(e.Message().contains("data_Original")) << e.Message().toStdString();
    }
}
