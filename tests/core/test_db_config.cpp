// The mail-row writer and the backup over myConnPool and myConfig.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <thread>

#include "acquisition/dbstore.h"
#include "acquisition/mailrows.h"
#include "config/config.h"
#include "config/connparams.h"
#include "services/language.h"
#include "services/runlog.h"
#include "support/config_fixture.h"
#include "support/db_fixture.h"

namespace {

struct DbWithConfig : ::testing::Test {
    QTemporaryDir dir;
    QString dbPath, cfgPath;
    TestDbPool pool;
    std::unique_ptr<TConfig> cfg;
    const TDateTime t0 = dt::Encode(2026, 12, 12, 8, 0, 0);

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Both example devices share one id: only the first one counts.
        QString xml = ExampleConfigText();
        xml.replace("id=\"VARN0002\"", "id=\"VARN0001\"");
        cfgPath = WriteTestConfig(dir.path(), xml);
        cfg = std::make_unique<TConfig>(cfgPath);
        ASSERT_FALSE(cfg->LastReadFailed());
        pool.Open(dir.path(), ConnParameterFromDataBase(cfg->DataBase(), QString()));
        dbPath = pool.Path();
        myConfig = cfg.get();
    }
    void TearDown() override {
        myConfig = nullptr;
        pool.Close();
    }
    TMonitorDataSource Raw(const QString &id, TDateTime t) {
        TMonitorDataSource d;
        d.devID = id;
        d.datetime = t;
        return d;
    }
    std::vector<TDateTime> LastDates() {
        auto lock = cfg->Lock();
        std::vector<TDateTime> v;
        for (const TProject &p : cfg->Projects())
            for (const TDevice &d : p.devs) v.push_back(d.lastDateDT);
        return v;
    }
};

}  // namespace

TEST_F(DbWithConfig, PoolParametersFromTheExampleSettings) {
    EXPECT_EQ(pool->ConnCount(), 2);
    EXPECT_EQ(pool->ConnParameter().ConnMax, 10);
    EXPECT_EQ(pool->ConnParameter().TimeOut2, 300);
}

TEST_F(DbWithConfig, RealtimeRowsCarryTheNamesOfTheFirstDeviceWithTheId) {
    TMailRowWriter writer(myConfig);
    EXPECT_TRUE(writer.Store(myConnPool, Raw("VARN0001", t0)).stored);
    EXPECT_TRUE(writer.Store(myConnPool, Raw("NOBODY", t0)).stored);
    EXPECT_TRUE(writer.Store(myConnPool, Raw("VARN0001", t0)).alreadyStored);
    TDbConnection c(dbPath);
    TDbRows rows = DbQueryAll(c, "SELECT DeviceID, ProjectName, DeviceName FROM data_RealTime ORDER BY DeviceID DESC");
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[0][1].toString(), QString::fromUtf8("示例工程"));
    EXPECT_EQ(rows.rows[0][2].toString(), QString::fromUtf8("1号设备"));
    EXPECT_EQ(rows.rows[1][0].toString(), "NOBODY");
    EXPECT_EQ(rows.rows[1][1].toString(), "");
    EXPECT_EQ(rows.rows[1][2].toString(), "");
}

TEST_F(DbWithConfig, OriginalRowsMoveTheFirstDevicesNewestTime) {
    const std::vector<TDateTime> before = LastDates();
    ASSERT_GE(before.size(), 2u);
    TMailRowWriter writer(myConfig);
    EXPECT_TRUE(writer.Store(myConnPool, Raw("VARN0001", t0)).original);
    std::vector<TDateTime> after = LastDates();
    EXPECT_DOUBLE_EQ(after[0], t0);
    EXPECT_DOUBLE_EQ(after[1], before[1]);  // the second device with that id is not touched
    // An older mail does not move it back.
    EXPECT_TRUE(writer.Store(myConnPool, Raw("VARN0001", t0 - 1)).original);
    EXPECT_DOUBLE_EQ(LastDates()[0], t0);
    // A duplicate stores nothing and changes nothing.
    EXPECT_TRUE(writer.Store(myConnPool, Raw("VARN0001", t0)).alreadyStored);
    EXPECT_DOUBLE_EQ(LastDates()[0], t0);
    // In one batch the newest mail counts, wherever it stands.
    std::vector<TMailToStore> batch;
    for (double d : {t0 + 2, t0 + 3, t0 + 1}) batch.push_back({Raw("VARN0001", d), {}, {}});
    for (const TMailStored &r : writer.Store(myConnPool, batch)) EXPECT_TRUE(r.original);
    EXPECT_DOUBLE_EQ(LastDates()[0], t0 + 3);
    EXPECT_DOUBLE_EQ(LastDates()[1], before[1]);
}

TEST_F(DbWithConfig, BackupRecordsItsTimeInTheConfiguration) {
    const TDateTime now = dt::Encode(2026, 12, 12, 14, 0, 0);
    EXPECT_TRUE(BackupDatabase(dbPath, now));
    EXPECT_TRUE(QFileInfo::exists(QDir(dir.path()).filePath("DATA20261212140000.mdb")));
    EXPECT_NEAR(cfg->DataBase().lastBackupDT, now, 1e-6);
    {
        TConfig reread(cfgPath);
        EXPECT_NEAR(reread.DataBase().lastBackupDT, now, 1e-6);
        EXPECT_FALSE(BackupDue(reread.DataBase(), now + 6.9));
        EXPECT_TRUE(BackupDue(reread.DataBase(), now + 7.1));
    }
    // A failed copy is logged and still moves the time, so it is tried again
    // one interval later rather than on every tick.
    const TDateTime later = now + 8;
    EXPECT_FALSE(BackupDatabase(dir.filePath("missing/DATA.mdb"), later));
    EXPECT_NEAR(cfg->DataBase().lastBackupDT, later, 1e-6);
}

// The backup runs inside a scheduler tick: a configuration that cannot be
// saved is reported in the run log, the copy is kept, and nothing is thrown.
TEST_F(DbWithConfig, BackupWithAnUnsavableConfigurationLogsAndGoesOn) {
    const QByteArray good = [&] {
        QFile f(cfgPath);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }();
    struct Case {
        const char *what;
        std::function<std::unique_ptr<TConfig>()> make;
    };
    const std::vector<Case> cases = {
        {"last read failed",
         [&] {
             auto c = std::make_unique<TConfig>(cfgPath);
             QFile f(cfgPath);
             EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write("<VARN caption=\"broken");
             f.close();
             EXPECT_FALSE(c->ReadConfigFileToVars());
             return c;
         }},
        {"no configuration file", [&] { return std::make_unique<TConfig>(dir.filePath("absent/config.xml")); }},
    };
    TDateTime now = dt::Encode(2026, 12, 12, 15, 0, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            QFile f(cfgPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(good);
        }
        std::unique_ptr<TConfig> broken = c.make();
        const QByteArray before = [&] {
            QFile f(cfgPath);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        myConfig = broken.get();
        TRunLog::Instance().TakePending();
        now += 1.0 / 86400;
        bool copied = false;
        EXPECT_NO_THROW(copied = BackupDatabase(dbPath, now));
        EXPECT_TRUE(copied);
        EXPECT_TRUE(QFileInfo::exists(BackupFileName(dbPath, now)));
        // The time moves in memory, so the next try comes an interval later.
        EXPECT_NEAR(broken->DataBase().lastBackupDT, now, 1e-6);
        // The file on disk is left as it was.
        QFile f(cfgPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
        const QStringList lines = TRunLog::Instance().TakePending();
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].contains(GetLanguageMessage(21))) << lines[0].toStdString();
        myConfig = cfg.get();
    }
}

// The scheduler's backup copies on a worker thread while a writer goes on
// inserting: the tick never waits for it, the copy completes in one piece
// and passes the integrity check, and its outcome moves lastBackupDT.
TEST_F(DbWithConfig, BackupOnAWorkerDuringInserts) {
    {
        TDbConnection c(dbPath);
        TDbTransaction tx(c);
        for (int i = 0; i < 30000; ++i)
            ASSERT_TRUE(StoreOriginalRow(c, Raw(QString("D%1").arg(i % 50), t0 - 30 + i / 1440.0)));
        tx.Commit();
    }
    {
        auto lock = cfg->Lock();
        TDataBase db = cfg->DataBase();
        db.backupInteDay = 1;
        db.lastBackupDT = t0 - 2;
        cfg->SetDataBase(db);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        TDbConnection c(dbPath);
        for (int i = 0; !stop; ++i) {
            StoreOriginalRow(c, Raw("W", t0 + i * dt::kOneSecond));
            ++written;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    while (written < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(CollectBackupAndCheckDue(t0));
    ASSERT_TRUE(StartBackgroundBackup(dbPath, t0));
    EXPECT_FALSE(StartBackgroundBackup(dbPath, t0));  // one at a time
    qint64 longestTick = 0;
    QElapsedTimer all;
    all.start();
    while (BackgroundBackupRunning() && all.elapsed() < 60000) {
        QElapsedTimer tick;
        tick.start();
        EXPECT_FALSE(CollectBackupAndCheckDue(t0 + dt::kOneSecond));  // running: not due again
        longestTick = std::max(longestTick, tick.elapsed());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    writer.join();
    EXPECT_LT(longestTick, 50);
    ASSERT_FALSE(BackgroundBackupRunning());
    // The outcome is taken by the next tick: lastBackupDT moves, no new copy is due.
    EXPECT_FALSE(CollectBackupAndCheckDue(t0 + dt::kOneSecond));
    EXPECT_NEAR(cfg->DataBase().lastBackupDT, t0, dt::kOneSecond / 4);
    EXPECT_NEAR(TConfig(cfgPath).DataBase().lastBackupDT, t0, dt::kOneSecond / 4);
    const QString copy = BackupFileName(dbPath, t0);
    ASSERT_TRUE(QFileInfo::exists(copy));
    TDbConnection c(copy);
    EXPECT_EQ(c.QueryText("PRAGMA integrity_check").value_or(""), "ok");
    const qint64 rows = c.QueryInt("SELECT count(*) FROM data_Original");
    EXPECT_GE(rows, 30000 + 5);
    EXPECT_LE(rows, 30000 + written.load());
    EXPECT_FALSE(QFileInfo::exists(copy + ".part"));
}

// A copy that is told to stop ends soon and leaves nothing behind.
TEST_F(DbWithConfig, StoppedBackupLeavesNoFile) {
    {
        TDbConnection c(dbPath);
        TDbTransaction tx(c);
        for (int i = 0; i < 60000; ++i) ASSERT_TRUE(StoreOriginalRow(c, Raw("D", t0 - 60 + i / 1440.0)));
        tx.Commit();
    }
    const QString copy = BackupFileName(dbPath, t0);
    std::atomic<bool> cancel{true};
    QString error;
    EXPECT_FALSE(CopyDatabase(dbPath, copy, &error, &cancel));
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(copy + ".part"));
    cancel = false;
    EXPECT_TRUE(CopyDatabase(dbPath, copy, &error, &cancel)) << error.toStdString();
}
