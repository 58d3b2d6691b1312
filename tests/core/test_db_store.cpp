// Storage of monitoring data in a real DATA.mdb: the mail-row writer (the
// duplicate rule, also from two threads; batches in one transaction with
// their seen ids; a mail that fails alone; a database that fails; the shared
// flags; conversion and names from the configuration), bound ids, rounding,
// the statistics and their day boundaries, the newest-row look-ups, the
// real-time grid, the probe and the backup.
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
#include "acquisition/mailrows.h"
#include "config/config.h"
#include "support/config_fixture.h"
#include "support/db_fixture.h"
#include "support/raw_record.h"

namespace {

TMonitorDataSource Raw(const QString &id, TDateTime t, int base = 0) { return TestRawRecord(id, t, base, base + 4); }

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
    TMailRowWriter writer(nullptr);
    const TMonitorDataSource d = Raw("DEV1", t0);
    TMailStored r = writer.Store(pool.get(), d);
    EXPECT_TRUE(r.original);
    EXPECT_TRUE(r.stored);
    EXPECT_FALSE(r.alreadyStored);
    EXPECT_EQ(r.error, "");
    // Second time, and with other values for the same device and time:
    // nothing is written, the first rows stay.
    for (const TMonitorDataSource &again : {d, Raw("DEV1", t0, 50)}) {
        r = writer.Store(pool.get(), again);
        EXPECT_FALSE(r.original);
        EXPECT_FALSE(r.stored);
        EXPECT_TRUE(r.alreadyStored);
        EXPECT_FALSE(r.Failed());
    }
    for (const char *t : {"data_Original", "data_RealTime", "data_Physical"}) EXPECT_EQ(Count(t), 1) << t;
    TDbConnection c(path);
    auto newest = SelectNewestOriginal(c, "DEV1");
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->batVol, 1);
    EXPECT_EQ(newest->chValue[31], 131);
    // Without a configuration the physical row is the raw one.
    auto phys = SelectNewestPhysical(c, "DEV1");
    ASSERT_TRUE(phys);
    EXPECT_DOUBLE_EQ(phys->chValue[31], 131.0);
    // Another device at the same time is a different mail.
    EXPECT_TRUE(writer.Store(pool.get(), Raw("DEV2", t0)).stored);
    EXPECT_EQ(Count("data_RealTime"), 2);
}

// A mail whose original row is there but whose physical row is missing (an
// older installation stored only some rows) gets the missing rows.
TEST_F(DbStore, AMailWithMissingRowsGetsThem) {
    {
        TDbConnection c(path);
        ASSERT_TRUE(StoreOriginalRow(c, Raw("DEV1", t0, 7)));
    }
    TMailRowWriter writer(nullptr);
    const TMailStored r = writer.Store(pool.get(), Raw("DEV1", t0, 9));
    EXPECT_FALSE(r.original);
    EXPECT_TRUE(r.stored);
    EXPECT_FALSE(r.alreadyStored);
    TDbConnection c(path);
    EXPECT_EQ(SelectNewestOriginal(c, "DEV1")->batVol, 8);  // the first row stays
    EXPECT_DOUBLE_EQ(SelectNewestPhysical(c, "DEV1")->batVol, 10.0);
    EXPECT_EQ(Count("data_RealTime"), 1);
}

TEST_F(DbStore, TwoThreadsStoringTheSameMailsStoreEachOnce) {
    const int kMails = 150;
    std::atomic<int> originals{0}, stored{0}, already{0}, failed{0};
    auto run = [&] {
        TMailRowWriter writer(nullptr);
        for (int first = 0; first < kMails; first += 10) {
            std::vector<TMailToStore> batch;
            for (int i = first; i < first + 10; ++i) batch.push_back({Raw("DEV1", t0 + i / 1440.0), {}, {}});
            for (const TMailStored &r : writer.Store(pool.get(), batch)) {
                originals += r.original ? 1 : 0;
                stored += r.stored ? 1 : 0;
                already += r.alreadyStored ? 1 : 0;
                failed += r.Failed() ? 1 : 0;
            }
        }
    };
    std::thread a(run), b(run);
    a.join();
    b.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(originals.load(), kMails);
    EXPECT_EQ(stored.load(), kMails);
    EXPECT_EQ(already.load(), kMails);
    for (const char *t : {"data_Original", "data_RealTime", "data_Physical"}) EXPECT_EQ(Count(t), kMails) << t;
}

TEST_F(DbStore, IdsWithQuotesAreStoredAsGiven) {
    TMailRowWriter writer(nullptr);
    for (const QString &id : {QString("A'B"), QString("'; DELETE FROM data_Original; --"), QString("测站'1")}) {
        EXPECT_TRUE(writer.Store(pool.get(), Raw(id, t0)).stored);
        EXPECT_TRUE(writer.Store(pool.get(), Raw(id, t0)).alreadyStored);  // duplicate rule holds
        TDbConnection c(path);
        auto o = SelectNewestOriginal(c, id);
        ASSERT_TRUE(o) << id.toStdString();
        EXPECT_EQ(o->devID, id);
        auto p = SelectNewestPhysical(c, id);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->devID, id);
    }
    EXPECT_EQ(Count("data_Original"), 3);
    EXPECT_EQ(Count("data_RealTime"), 3);
    TDbConnection c(path);
    ASSERT_TRUE(StoreRealtimeRow(c, Raw("Q", t0), "P'rj", "D'ev"));
    EXPECT_EQ(c.QueryText("SELECT ProjectName || DeviceName FROM data_RealTime WHERE DeviceID = 'Q'").value_or(""),
              "P'rjD'ev");
}

TEST_F(DbStore, PhysicalValuesAreRoundedToThreeDecimals) {
    struct Case {
        double in, out;
    } cases[] = {{1.23456, 1.235},          {-0.0004, 0.0}, {-1.23456, -1.235}, {2.5, 2.5}, {0.0006, 0.001},
                 {123456.7891, 123456.789}, {-0.0, 0.0},    {7.0, 7.0}};
    TDbConnection conn(path);
    int i = 0;
    for (const Case &c : cases) {
        TMonitorDataPhysical p = Phys("R", t0 + i++ / 1440.0, c.in);
        p.chValue[5] = c.in;
        ASSERT_TRUE(StorePhysicalRow(conn, p));
    }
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

TEST_F(DbStore, TheWriterSetsTheSharedFlagsOnlyWhenItStores) {
    TMailRowWriter writer(nullptr);
    const TDateTime later = t0 + 1.0;
    EXPECT_TRUE(writer.Store(pool.get(), Raw("DEV1", later)).stored);
    EXPECT_TRUE(NewDataFlag.load());
    EXPECT_EQ(TicksSinceNewData.load(), 0);
    EXPECT_DOUBLE_EQ(LatestDataTime.load(), later);
    // An older mail does not move the newest time back.
    EXPECT_TRUE(writer.Store(pool.get(), Raw("DEV1", t0)).stored);
    EXPECT_DOUBLE_EQ(LatestDataTime.load(), later);
    // A duplicate sets nothing.
    NewDataFlag = false;
    TicksSinceNewData = 5;
    EXPECT_TRUE(writer.Store(pool.get(), Raw("DEV1", t0)).alreadyStored);
    EXPECT_FALSE(NewDataFlag.load());
    EXPECT_EQ(TicksSinceNewData.load(), 5);
    // Missing rows of a stored mail mark new data but leave the newest time alone.
    {
        TDbConnection c(path);
        ASSERT_TRUE(StoreOriginalRow(c, Raw("DEV1", later + 1.0)));
    }
    EXPECT_TRUE(writer.Store(pool.get(), Raw("DEV1", later + 1.0)).stored);
    EXPECT_TRUE(NewDataFlag.load());
    EXPECT_EQ(TicksSinceNewData.load(), 0);
    EXPECT_DOUBLE_EQ(LatestDataTime.load(), later);
}

// The failures of the database itself fail the whole batch; nothing of it is
// stored and nothing is set.
TEST_F(DbStore, TheWriterReportsFailuresOfTheDatabase) {
    TMailRowWriter writer(nullptr);
    const std::vector<TMailToStore> batch{{Raw("DEV1", t0), {}, {}}, {Raw("DEV2", t0), {}, {}}};
    for (const TMailStored &r : writer.Store(static_cast<TDataConnectionPool *>(nullptr), batch))
        EXPECT_TRUE(r.Failed());
    {
        TDbConnection c(path);
        c.Exec("DROP TABLE data_Physical");
    }
    for (const TMailStored &r : writer.Store(pool.get(), batch)) {
        EXPECT_TRUE(r.Failed());
        EXPECT_TRUE(r.error.contains("data_Physical")) << r.error.toStdString();
        EXPECT_FALSE(r.stored);
    }
    EXPECT_EQ(Count("data_Original"), 0);
    EXPECT_EQ(Count("data_RealTime"), 0);
    EXPECT_FALSE(NewDataFlag.load());
    EXPECT_DOUBLE_EQ(LatestDataTime.load(), 0.0);
    EXPECT_THROW(CountAllData(nullptr), TDbError);
}

// A mail refused by the database on its own (here a trigger, at each of its
// three rows in turn) fails alone: none of its rows is stored, its seen id
// is not kept, the other mails of the batch are stored with theirs.
TEST_F(DbStore, AMailThatFailsAloneLeavesTheRestOfItsBatch) {
    for (const char *table : {"data_Original", "data_RealTime", "data_Physical"}) {
        SCOPED_TRACE(table);
        pool.Open(dir.path(), TestPoolParameters(QString(), 1, 2));
        path = pool.Path();
        {
            TDbConnection c(path);
            EnsureSeenMailTable(c);
            c.Exec(QString("CREATE TRIGGER refuse BEFORE INSERT ON %1 WHEN NEW.BatVol = 51 "
                           "BEGIN SELECT RAISE(ABORT, 'refused here'); END")
                       .arg(table));
        }
        TMailRowWriter writer(nullptr, "S1");
        std::vector<TMailToStore> batch;
        for (int i = 0; i < 4; ++i)
            batch.push_back({Raw("DEV1", t0 + i / 1440.0, i == 2 ? 50 : i), QByteArray::number(i), t0});
        batch.push_back({std::nullopt, "only-seen", std::nullopt});  // a mail done with, no rows
        const std::vector<TMailStored> r = writer.Store(pool.get(), batch);
        ASSERT_EQ(r.size(), 5u);
        for (int i : {0, 1, 3}) EXPECT_TRUE(r[size_t(i)].stored) << i;
        EXPECT_TRUE(r[2].Failed());
        EXPECT_TRUE(r[2].error.contains("refused here")) << r[2].error.toStdString();
        EXPECT_FALSE(r[4].Failed());
        for (const char *t : {"data_Original", "data_RealTime", "data_Physical"}) EXPECT_EQ(Count(t), 3) << t;
        TDbConnection c(path);
        EXPECT_EQ(c.QueryInt("SELECT count(*) FROM data_Original WHERE BatVol = 51"), 0);
        TDbStatement st(c, "SELECT UIDL FROM mail_SeenUIDL WHERE ServerName = 'S1' ORDER BY UIDL");
        QStringList ids;
        while (st.Next()) ids << st.AsText(0);
        EXPECT_EQ(ids, (QStringList{"0", "1", "3", "only-seen"}));
    }
}

// The seen ids of a batch are kept in its transaction: a batch that fails
// keeps none, so no id is ever kept for a mail whose rows are missing.
TEST_F(DbStore, SeenIdsAreKeptWithTheRowsOrNotAtAll) {
    {
        TDbConnection c(path);
        EnsureSeenMailTable(c);
    }
    TMailRowWriter writer(nullptr, "S1");
    EXPECT_FALSE(writer.Store(pool.get(), {{Raw("A", t0), "a", t0}, {std::nullopt, "b", std::nullopt}})[0].Failed());
    {
        TDbConnection c(path);
        c.Exec("CREATE TRIGGER broken BEFORE INSERT ON data_RealTime BEGIN SELECT * FROM no_such_table; END");
    }
    for (const TMailStored &r : writer.Store(pool.get(), {{Raw("C", t0), "c", t0}, {std::nullopt, "d", t0}}))
        EXPECT_TRUE(r.Failed());
    TDbConnection c(path);
    auto seen = LoadSeenMails(c, "S1");
    EXPECT_FALSE(seen);  // no run has marked the server's set: the ids alone are no set yet
    TDbStatement st(c, "SELECT UIDL, MailDate FROM mail_SeenUIDL WHERE ServerName = 'S1' ORDER BY UIDL");
    QStringList rows;
    while (st.Next()) rows << st.AsText(0) + "=" + st.AsText(1);
    EXPECT_EQ(rows, (QStringList{"a=" + dt::ToDbText(t0), "b="}));
    EXPECT_EQ(Count("data_Original"), 1);
}

// A server's seen ids: a set is kept with its mark; the next update writes
// what differs from what the table holds (ids gone, ids new, dates
// changed), other servers keep theirs; ids without a mark are forgotten.
TEST_F(DbStore, SeenIdsAreUpdatedToTheNewSet) {
    TDbConnection c(path);
    EnsureSeenMailTable(c);
    EXPECT_FALSE(LoadSeenMails(c, "S1"));  // no set yet
    const TSeenMails before{{"a", t0}, {"b", std::nullopt}, {"c", t0}, {"gone", t0}};
    UpdateSeenMails(c, "S1", {}, before);
    UpdateSeenMails(c, "S2", {}, {{"a", t0}});
    EXPECT_EQ(LoadSeenMails(c, "S1"), before);
    TSeenMails kept = before;
    kept.insert("batch", t0 + 1);  // kept by a batch of the run meanwhile
    c.Execute("INSERT INTO mail_SeenUIDL (ServerName, UIDL, MailDate) VALUES ('S1', 'batch', ?)", {DbDate(t0 + 1)});
    const TSeenMails seen{{"a", t0}, {"b", t0 + 2}, {"c", std::nullopt}, {"batch", t0 + 1}, {"new", t0 + 3}};
    UpdateSeenMails(c, "S1", kept, seen);
    EXPECT_EQ(LoadSeenMails(c, "S1"), seen);
    EXPECT_EQ(LoadSeenMails(c, "S2"), (TSeenMails{{"a", t0}}));
    // Ids of a server without a set (a first run that ended early) go; a
    // server's set stays.
    c.Execute("INSERT INTO mail_SeenUIDL (ServerName, UIDL, MailDate) VALUES ('S3', 'x', NULL)");
    for (const char *server : {"S1", "S2", "S3"}) ForgetUnmarkedSeenMails(c, server);
    EXPECT_EQ(c.QueryInt("SELECT count(*) FROM mail_SeenUIDL WHERE ServerName = 'S3'"), 0);
    EXPECT_EQ(LoadSeenMails(c, "S1"), seen);
    EXPECT_EQ(LoadSeenMails(c, "S2"), (TSeenMails{{"a", t0}}));
}

// A writer that leaves the checkpoints to its caller lets the log grow and
// tells its size; the connection goes back to the pool with SQLite's own
// automatic checkpoint.
TEST_F(DbStore, AWriterCanLeaveTheCheckpointsToItsCaller) {
    TMailRowWriter writer(nullptr);
    writer.LeaveCheckpoints();
    int last = 0;
    for (int first = 0; first < 3000; first += 100) {
        std::vector<TMailToStore> batch;
        for (int i = first; i < first + 100; ++i) batch.push_back({Raw("DEV1", t0 + i / 86400.0), {}, {}});
        for (const TMailStored &r : writer.Store(pool.get(), batch)) ASSERT_TRUE(r.stored);
        EXPECT_GT(writer.LogPages(), last);  // never checkpointed meanwhile
        last = writer.LogPages();
    }
    EXPECT_GT(last, 1000);
    std::vector<std::unique_ptr<TPooledConn>> all;
    while (all.size() < 4) all.push_back(std::make_unique<TPooledConn>(pool.get(), 0));
    for (auto &c : all) EXPECT_EQ((*c)->QueryInt("PRAGMA wal_autocheckpoint"), 1000);
}

// The configuration converts the rows and names the real-time rows: the
// names of the first device with the id, looked up once per writer.
TEST_F(DbStore, TheConfigurationConvertsAndNamesTheRows) {
    const QString cfgPath = WriteTestConfig(dir.path());
    TConfig cfg(cfgPath);
    ASSERT_FALSE(cfg.LastReadFailed());
    TMailRowWriter writer(&cfg);
    TMonitorDataSource d = Raw("VARN0001", t0);
    d.batVol = 3612;  // [V]/1000 in the example
    ASSERT_TRUE(writer.Store(pool.get(), d).stored);
    ASSERT_TRUE(writer.Store(pool.get(), Raw("NOBODY", t0)).stored);
    {
        auto lock = cfg.Lock();
        ASSERT_TRUE(cfg.RenameOneDevice(QString::fromUtf8("示例工程"), QString::fromUtf8("1号设备"), "Renamed"));
    }
    ASSERT_TRUE(writer.Store(pool.get(), Raw("VARN0001", t0 + 1.0 / 24)).stored);
    ASSERT_TRUE(TMailRowWriter(&cfg).Store(pool.get(), Raw("VARN0001", t0 + 2.0 / 24)).stored);
    TDbConnection c(path);
    TDbRows rows =
        DbQueryAll(c, "SELECT DeviceID, ProjectName, DeviceName FROM data_RealTime ORDER BY DeviceID, DateTime");
    ASSERT_EQ(rows.rows.size(), 4u);
    EXPECT_EQ(rows.rows[0][0].toString(), "NOBODY");
    EXPECT_EQ(rows.rows[0][1].toString(), "");
    EXPECT_EQ(rows.rows[0][2].toString(), "");
    EXPECT_EQ(rows.rows[1][1].toString(), QString::fromUtf8("示例工程"));
    EXPECT_EQ(rows.rows[1][2].toString(), QString::fromUtf8("1号设备"));
    EXPECT_EQ(rows.rows[2][2].toString(), QString::fromUtf8("1号设备"));  // the same writer: the names it looked up
    EXPECT_EQ(rows.rows[3][2].toString(), "Renamed");                     // a new writer looks them up again
    auto p = SelectNewestPhysical(c, "VARN0001");
    ASSERT_TRUE(p);
    auto first = DbQueryAll(c, "SELECT BatVol FROM data_Physical WHERE DeviceID = 'VARN0001' ORDER BY DateTime");
    EXPECT_DOUBLE_EQ(first.rows[0][0].toDouble(), 3.612);
    EXPECT_DOUBLE_EQ(SelectNewestPhysical(c, "NOBODY")->batVol, 1.0);  // no device: the raw value
}

// Another program holding the write lock for a moment (a backup tool, the
// grid's trim) delays the writer; it loses nothing.
TEST_F(DbStore, ABrieflyLockedDatabaseDelaysTheWriterButLosesNothing) {
    TDbConnection holder(path);
    holder.Exec("BEGIN EXCLUSIVE");
    std::atomic<bool> released{false};
    std::thread unlock([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        released = true;
        holder.Exec("COMMIT");
    });
    TMailRowWriter writer(nullptr);
    const TMailStored r = writer.Store(pool.get(), Raw("DEV1", t0));
    const bool wroteAfterRelease = released.load();
    unlock.join();
    EXPECT_TRUE(wroteAfterRelease);
    EXPECT_TRUE(r.stored);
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
        TMailRowWriter rows(nullptr);
        for (int i = 0; i < 400; i += 4) {
            std::vector<TMailToStore> batch;
            for (int k = i; k < i + 4; ++k) batch.push_back({Raw("W", t0 + k / 86400.0), {}, {}});
            for (const TMailStored &r : rows.Store(pool.get(), batch)) {
                if (r.stored)
                    ++written;
                else
                    ++failed;
            }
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
        TMailRowWriter rows(nullptr);
        for (int i = 0; i < 3000 && !stop.load(); i += 10) {
            std::vector<TMailToStore> batch;
            for (int k = i; k < i + 10; ++k) batch.push_back({Raw("B", t0 + k / 86400.0), {}, {}});
            rows.Store(pool.get(), batch);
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
    // The copy holds whole batches: every mail with all its rows.
    EXPECT_EQ(n % 10, 0);
    EXPECT_EQ(DbCount(b, "data_Physical"), n);
    EXPECT_EQ(DbCount(b, "data_RealTime"), n);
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
