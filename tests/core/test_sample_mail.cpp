// A sample data mail from end to end on the shipped example configuration:
// decoded, converted with the channels' formulas, limits and alarm bands,
// stored, and read back as the rows the program shows.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "acquisition/conversion.h"
#include "acquisition/dbstore.h"
#include "acquisition/mailparser.h"
#include "config/config.h"
#include "config/connparams.h"
#include "services/connpool.h"
#include "support/config_fixture.h"
#include "support/db_fixture.h"
#include "support/files.h"

namespace {

QString sampleBody(const char *name) {
    return QString::fromUtf8(ReadFileBytes(TestDataPath(QStringLiteral("mails/") + name)));
}

struct SampleMail : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<TConfig> cfg;
    TestDbPool pool{TestDbPool::Install::Local};
    QString dbPath;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        cfg = std::make_unique<TConfig>(WriteTestConfig(dir.path()));
        ASSERT_FALSE(cfg->LastReadFailed());
        cfg->noWriteXml = true;
        pool.Open(dir.path(), ConnParameterFromDataBase(cfg->DataBase(), QString()));
        dbPath = pool.Path();
    }

    TDevice device(const char *name) {
        TDevice out;
        EXPECT_TRUE(cfg->WithDevice(QString::fromUtf8("示例工程"), QString::fromUtf8(name),
                                    [&](TProject &, TDevice &d) { out = d; }));
        return out;
    }

    // Decodes the sample for the given id at the given data time.
    TMonitorDataSource decode(const QString &id, TDateTime when, int ch1, int ch2) {
        QString body = sampleBody("standard.txt");
        EXPECT_FALSE(body.isEmpty());
        body.replace("\tA01\r", "\t" + id + "\r");
        body.replace("\t100\t200\t", QStringLiteral("\t%1\t%2\t").arg(ch1).arg(ch2));
        TMonitorDataSource raw;
        EXPECT_TRUE(ParseDataMailBody(body, raw));
        raw.datetime = when;  // the mail run takes the mail's date
        return raw;
    }
};

}  // namespace

TEST_F(SampleMail, ConvertsToThePhysicalValuesAndAlarmLevelsOfItsChannels) {
    const TDateTime t1 = dt::Encode(2026, 12, 12, 9, 0, 0);
    // No stored row yet: the reference value of "[F]" is the first mail's.
    LoadFirstValues(*cfg, pool.get());

    const TMonitorDataSource raw = decode("VARN0001", t1, 100, 200);
    EXPECT_EQ(raw.batVol, 3612);
    EXPECT_EQ(raw.sigValue, -71);
    EXPECT_EQ(raw.temperature, -5);
    TMonitorDataPhysical phys;
    CalcPhysicalData(*cfg, raw, phys);

    EXPECT_DOUBLE_EQ(phys.batVol, 3.612);  // [V]/1000
    EXPECT_DOUBLE_EQ(phys.chgVol, 4.105);
    EXPECT_NEAR(phys.sigValue, -71 * 100.0 / 31, 1e-9);  // a negative raw value still computes
    EXPECT_DOUBLE_EQ(phys.temperature, -0.5);
    EXPECT_DOUBLE_EQ(phys.chValue[0], 1.0);    // [V]/100
    EXPECT_DOUBLE_EQ(phys.chValue[1], 0.0);    // ([V]-[F])*0.5, F taken from this mail
    EXPECT_DOUBLE_EQ(phys.chValue[2], 230.0);  // [CH01]*2+[V]/10
    EXPECT_DOUBLE_EQ(phys.chValue[3], 400.0);  // no channel configured: the raw value
    TDevice d = device("1号设备");
    EXPECT_EQ(d.senChs_All32[1].firstValue, 200);
    const int levels1[4] = {0, 0, 2, 0};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(d.senChs_All32[k].alarmLev, levels1[k]) << "CH0" << k + 1;
    for (int j = 0; j < 4; ++j) EXPECT_EQ(d.staChs_All4[j].alarmLev, 0) << "status " << j;
    // The configured channels show the same values.
    EXPECT_DOUBLE_EQ(d.senChs[2].realtimeValue, 230.0);
    // The other device, with another id, is untouched.
    EXPECT_DOUBLE_EQ(device("2号设备").senChs_All32[0].realtimeValue, 0.0);

    {
        TPooledConn c(pool.get());
        ASSERT_TRUE(StoreOriginalRow(*c, raw));
        ASSERT_TRUE(StorePhysicalRow(*c, phys));
    }

    // A later mail: rising water level and pressure enter their bands.
    const TMonitorDataSource raw2 = decode("VARN0001", t1 + 1.0 / 24, 900, 500);
    TMonitorDataPhysical phys2;
    CalcPhysicalData(*cfg, raw2, phys2);
    EXPECT_DOUBLE_EQ(phys2.chValue[0], 9.0);     // level 2: 8 to 10
    EXPECT_DOUBLE_EQ(phys2.chValue[1], 150.0);   // (500-200)*0.5, level 2: 100 to 200
    EXPECT_DOUBLE_EQ(phys2.chValue[2], 1000.0);  // 1800+30 clamped to its limit, level 3
    d = device("1号设备");
    const int levels2[3] = {2, 2, 3};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(d.senChs_All32[k].alarmLev, levels2[k]) << "CH0" << k + 1;
    {
        TPooledConn c(pool.get());
        ASSERT_TRUE(StorePhysicalRow(*c, phys2));
    }

    // At the next start the stored rows give back what was shown.
    TConfig again(cfg->FileName());
    again.noWriteXml = true;
    RefreshRealtimeFromPhysical(again, pool.get());
    LoadFirstValues(again, pool.get());
    TDevice r;
    ASSERT_TRUE(again.WithDevice(QString::fromUtf8("示例工程"), QString::fromUtf8("1号设备"),
                                 [&](TProject &, TDevice &dv) { r = dv; }));
    EXPECT_DOUBLE_EQ(r.senChs_All32[0].realtimeValue, 9.0);
    EXPECT_DOUBLE_EQ(r.senChs_All32[2].realtimeValue, 1000.0);
    EXPECT_NEAR(r.staChs_All4[2].realtimeValue, -229.032, 1e-9);  // stored to three decimals
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.senChs_All32[k].alarmLev, levels2[k]) << "CH0" << k + 1;
    EXPECT_EQ(r.senChs_All32[1].firstValue, 200);  // from the one stored raw row
}
