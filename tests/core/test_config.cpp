// Reading the configuration file: the example, value forms, failures.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "config/config.h"
#include "services/utils.h"
#include "support/config_fixture.h"

namespace {

QByteArray fileBytes(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

const TDevice *findDev(TConfig &c, const QString &prj, const QString &dev) {
    for (const TProject &p : c.Projects())
        if (p.name == prj)
            for (const TDevice &d : p.devs)
                if (d.name == dev) return &d;
    return nullptr;
}

}  // namespace

TEST(ConfigRead, ExampleConfigurationIsComplete) {
    QTemporaryDir tmp;
    AppDir = tmp.path() + "/";
    TConfig cfg(WriteTestConfig(tmp.path()));
    ASSERT_FALSE(cfg.LastReadFailed()) << cfg.LastError().toStdString();
    EXPECT_EQ(cfg.Language(), "CN");
    EXPECT_EQ(cfg.DefaultPage(), 0);
    EXPECT_DOUBLE_EQ(cfg.DefLong(), 116.404);
    EXPECT_DOUBLE_EQ(cfg.DefLat(), 39.915);
    EXPECT_EQ(cfg.Web1(), "http://www.example.com");
    EXPECT_EQ(cfg.Web2(), "http://www.example.org");
    TDataBase db = cfg.DataBase();
    EXPECT_EQ(db.dbType, "Access");
    EXPECT_EQ(db.dbSource, AppDir + "DATA.mdb");
    EXPECT_EQ(db.poor_ConnMin, 2);
    EXPECT_EQ(db.poor_ConnMax, 10);
    EXPECT_EQ(db.poor_FreeTimeOut, 60);
    EXPECT_EQ(db.poor_UsedTimeOut, 300);
    EXPECT_EQ(db.poor_RefreshInte, 60);
    EXPECT_EQ(db.backupInteDay, 7);
    EXPECT_EQ(dt::ToText(db.lastBackupDT), "2026/12/01 03:00:00");

    auto l = cfg.Lock();
    ASSERT_EQ(cfg.EMailServers().size(), 1u);
    const TEMailServer &m = cfg.EMailServers()[0];
    EXPECT_EQ(m.sevAddr, "127.0.0.1");
    EXPECT_EQ(m.sevPort, 110);
    EXPECT_FALSE(m.SSL);
    EXPECT_EQ(m.readCount, 100);
    EXPECT_EQ(m.inteSec, 300);
    EXPECT_EQ(m.firstSec, 60);
    EXPECT_GT(m.lastUpdateDT, 0);  // set by the constructor
    ASSERT_EQ(cfg.FtpServers().size(), 1u);

    ASSERT_EQ(cfg.Projects().size(), 1u);
    const TProject &p = cfg.Projects()[0];
    EXPECT_EQ(p.name, QString::fromUtf8("示例工程"));
    ASSERT_EQ(p.devs.size(), 2u);
    for (const TDevice &d : p.devs) {
        ASSERT_EQ(d.staChs.size(), 4u);
        EXPECT_GE(d.senChs.size(), 3u);
        for (int n = 1; n <= 4; ++n) EXPECT_EQ(d.staChs_All4[n - 1].name, d.staChs[n - 1].name);
    }
    const TDevice &d1 = p.devs[0];
    EXPECT_EQ(d1.id, "VARN0001");
    EXPECT_EQ(d1.senChs_All32[0].calFormula, "[V]/100");
    EXPECT_EQ(d1.senChs_All32[31].name, "CH32");
    EXPECT_EQ(d1.senChs_All32[31].calFormula, "[V]");
    EXPECT_DOUBLE_EQ(d1.senChs_All32[31].lmtMin, -99999.9);
}

TEST(ConfigLookups, ByNameAndId) {
    QTemporaryDir tmp;
    TConfig cfg(WriteTestConfig(tmp.path()));
    const QString prj = QString::fromUtf8("示例工程");
    const QString dev1 = QString::fromUtf8("1号设备");
    EXPECT_EQ(cfg.GetDevIDFromPrjNameAndDevName(prj, dev1), "VARN0001");
    EXPECT_EQ(cfg.GetDevIDFromPrjNameAndDevName(prj, "nope"), "");
    EXPECT_EQ(cfg.GetDevIDsFromPrjName(prj), QStringList({"VARN0001", "VARN0002"}));
    EXPECT_TRUE(cfg.GetDevIDsFromPrjName("x").isEmpty());
    EXPECT_EQ(cfg.GetDevNameFromDevID("VARN0001"), dev1);
    EXPECT_EQ(cfg.GetPrjNameFromDevID("VARN0002"), prj);
    EXPECT_EQ(cfg.GetPrjNameFromDevID("none"), "");
    QStringList sta = cfg.GetStaChannelAliasList("VARN0001");
    EXPECT_EQ(sta.size(), 4);
    EXPECT_EQ(sta[0], QString::fromUtf8("电池电压"));
    EXPECT_EQ(cfg.GetStaChannelAliasList("none"), QStringList({"BatVol", "ChgVol", "SigValue", "TempValue"}));
    QStringList sen = cfg.GetSenChannelAliasList("VARN0002");
    ASSERT_EQ(sen.size(), 32);
    EXPECT_EQ(sen[4], QString::fromUtf8("倾角"));
    EXPECT_EQ(sen[3], "CH04");
    EXPECT_EQ(sen[31], "CH32");
    EXPECT_EQ(cfg.GetUnitstr(prj, dev1, QString::fromUtf8("水位")), "m");
    EXPECT_EQ(cfg.GetUnitstr(prj, dev1, QString::fromUtf8("电池电压")), "V");
    EXPECT_EQ(cfg.GetUnitstr(prj, dev1, "x"), "");
}

TEST(ConfigWrite, ExampleRoundTripIsByteStable) {
    QTemporaryDir tmp;
    AppDir = tmp.path() + "/";
    const QString path = WriteTestConfig(tmp.path());
    const QByteArray before = fileBytes(path);
    TConfig cfg(path);
    ASSERT_TRUE(cfg.WriteConfigFileFromVars(false)) << cfg.LastError().toStdString();
    EXPECT_EQ(fileBytes(path), before);
    ASSERT_TRUE(cfg.WriteConfigFileFromVars(true));
    EXPECT_EQ(fileBytes(path), before);
}
