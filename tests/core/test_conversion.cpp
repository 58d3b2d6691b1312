// Conversion of raw mails into physical values: formulas with their
// variables, clamping, alarm bands, devices sharing an id, newest data wins.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "acquisition/conversion.h"
#include "acquisition/datarows.h"
#include "acquisition/dbstore.h"
#include "config/config.h"
#include "services/connpool.h"
#include "services/database.h"
#include "support/db_fixture.h"

namespace {

// One channel as written to the file. The default limits of ±99999.9 and bands from 10000 upward
// leave small test values unclamped and at alarm level 0.
struct Ch {
    int num;
    const char *formula;
    double lmtMin = -99999.9, lmtMax = 99999.9;
    double l1[2] = {10000, 20000}, l2[2] = {20000, 30000}, l3[2] = {30000, 40000};
};

// The formula is HTML-escaped so "<", ">" and "&" survive as attribute text. CR and LF become
// character references because an XML parser turns literal line breaks inside an attribute into
// blanks.
QString chXml(const char *tag, const QString &name, const Ch &c) {
    QString f = QString::fromUtf8(c.formula).toHtmlEscaped();
    f.replace("\r", "&#13;").replace("\n", "&#10;");
    // QString::arg accepts markers up to %99. Each single-argument call fills the lowest marker
    // left, so the calls must follow the marker numbers: %10 to %12 get bands 2 and 3.
    return QStringLiteral(
               "<%1 name=\"%2\" chNum=\"%3\" calFormula=\"%4\" unitStr=\"\" lmtMin=\"%5\" lmtMax=\"%6\" "
               "alarmL1_Min=\"%7\" alarmL1_Max=\"%8\" alarmL2_Min=\"%9\" alarmL2_Max=\"%10\" "
               "alarmL3_Min=\"%11\" alarmL3_Max=\"%12\" note=\"\" />\n")
        .arg(tag, name)
        .arg(c.num)
        .arg(f)
        .arg(c.lmtMin)
        .arg(c.lmtMax)
        .arg(c.l1[0])
        .arg(c.l1[1])
        .arg(c.l2[0])
        .arg(c.l2[1])
        .arg(c.l3[0])
        .arg(c.l3[1]);
}

struct Dev {
    QString project, name, id;
    std::vector<Ch> status, sensors;
};

// Consecutive devices of the same project share one PRJ_XXX element. The list must therefore be
// ordered by project, with non-empty project names. A first device whose project is "" matches the
// initial lastPrj and would open no project element.
QString configXml(const std::vector<Dev> &devs) {
    QString x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VARN caption=\"VARN\" appName=\"VARN\" defaultPage=\"0\" "
        "web1=\"\" web2=\"\" skin=\"Fusion\" lan=\"EN\" showHint=\"True\" saveMem=\"False\" rightKey=\"False\" "
        "defLong=\"0\" defLat=\"0\" defZoom=\"12\">\n"
        "<COMPANY name=\"\" tel=\"\" email=\"\" />\n"
        "<DATABASE name=\"DATA\" dbType=\"Access\" dbSource=\"DATA.mdb\" dbUser=\"\" dbPass=\"\" dbPass2=\"\" "
        "poor_ConnMin=\"1\" poor_ConnMax=\"4\" poor_FreeTimeOut=\"60\" poor_UsedTimeOut=\"300\" "
        "poor_RefreshInte=\"60\" backupInteDay=\"7\" lastBackupDT=\"2026/12/01 03:00:00\" />\n"
        "<DATASERVERS caption=\"\"><EMAIL_SERVERS caption=\"\"/><FTP_SERVERS caption=\"\"/></DATASERVERS>\n"
        "<PROJECTS caption=\"\">\n";
    QString lastPrj;
    for (size_t i = 0; i < devs.size(); ++i) {
        const Dev &d = devs[i];
        if (d.project != lastPrj) {
            if (!lastPrj.isEmpty()) x += "</DEVICES></PRJ_XXX>\n";
            x += QStringLiteral("<PRJ_XXX name=\"%1\" long=\"0\" lat=\"0\" note=\"\"><DEVICES caption=\"\">\n")
                     .arg(d.project);
            lastPrj = d.project;
        }
        x += QStringLiteral(
                 "<DEV_XXX name=\"%1\" id=\"%2\" inteSec=\"60\" sendMode=\"\" protocol=\"STR20\" "
                 "emailSevName=\"\" ftpSevName=\"\">\n<STATUS_CHANNELS caption=\"\">\n")
                 .arg(d.name, d.id);
        // Names are S0, S1… and C0, C1… by position in the list, while chNum comes from Ch::num. A
        // channel's number can thus change while its name stays, which the file re-read test
        // relies on.
        for (size_t k = 0; k < d.status.size(); ++k) x += chXml("STA_XXX", QStringLiteral("S%1").arg(k), d.status[k]);
        x += "</STATUS_CHANNELS>\n<SENSOR_CHANNELS caption=\"\">\n";
        for (size_t k = 0; k < d.sensors.size(); ++k) x += chXml("SEN_XXX", QStringLiteral("C%1").arg(k), d.sensors[k]);
        x += "</SENSOR_CHANNELS>\n</DEV_XXX>\n";
    }
    if (!lastPrj.isEmpty()) x += "</DEVICES></PRJ_XXX>\n";
    x += "</PROJECTS>\n</VARN>\n";
    return x;
}

class Conversion : public ::testing::Test {
protected:
    // Each call overwrites the same config.xml. EXPECT rather than ASSERT is used, so the
    // configuration is returned even when the read fails.
    std::unique_ptr<TConfig> load(const std::vector<Dev> &devs) {
        const QString path = dir.filePath("config.xml");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(configXml(devs).toUtf8());
        f.close();
        auto cfg = std::make_unique<TConfig>(path);
        cfg->noWriteXml = true;
        EXPECT_FALSE(cfg->LastReadFailed());
        return cfg;
    }

    // A copy of one device's records, taken under the lock.
    TDevice device(TConfig &cfg, const QString &prj, const QString &name) {
        TDevice out;
        // Returns a default-constructed TDevice when no device matches, and the failed EXPECT
        // marks the test.
        EXPECT_TRUE(cfg.WithDevice(prj, name, [&](TProject &, TDevice &d) { out = d; }));
        return out;
    }

    static TMonitorDataSource mail(const QString &id, TDateTime when, std::vector<int> channels, int bat = 0,
                                   int chg = 0, int sig = 0, int tmp = 0) {
        TMonitorDataSource s;
        s.datetime = when;
        s.devID = id;
        s.batVol = bat;
        s.chgVol = chg;
        s.sigValue = sig;
        s.temperature = tmp;
        // At most 32 values are copied; extra values are ignored, and slots not given keep what
        // TMonitorDataSource starts with.
        for (size_t k = 0; k < channels.size() && k < 32; ++k) s.chValue[k] = channels[k];
        return s;
    }

    QTemporaryDir tmp;
    // Members are initialized in declaration order, so tmp exists before dir reads its path.
    // Placing dir first would read an unconstructed QTemporaryDir.
    QDir dir{tmp.path()};
};

const TDateTime T0 = dt::Encode(2026, 12, 12, 10, 0, 0);

TEST_F(Conversion, SensorFormulasWithVariables) {
    struct Case {
        const char *formula;
        int channel;      // 1-based
        double expected;  // physical value
    };
    // Raw values of the mail: CH01..CH06 = 5, 7, 10, 4, 1, 0.
    const std::vector<Case> cases{
        {"[V]*2+[CH02]", 1, 17},
        {"[CH03]-[CH04]+[V]", 5, 7},  // all three substitutions survive
        {"[v]*2", 2, 14},             // [V] in any letter case
        {"[ch01]+1", 3, 10},          // lower-case channel token: raw value
        {"[CH01]+[ch01]", 4, 10},     // exact-case token present: both replaced
        {"[V]", 6, 0},
        {"  [V] / 2\r\n + 1 ", 2, 4.5},  // line breaks and blanks
        {"Ln([V])", 6, 0},               // math error: raw value (0)
        {"[CH99]", 1, 5},                // no such channel: raw value
        {"([V]-[CH01])/10", 4, -0.1},    // negative result
    };
    // Each case loads a fresh configuration holding only the channel under test. Example:
    // "[V]*2+[CH02]" on channel 1 gives 5*2+7 = 17, and "([V]-[CH01])/10" on channel 4 gives
    // (4-5)/10 = -0.1.
    for (const Case &c : cases) {
        Dev d{"P", "D", "A01", {}, {Ch{c.channel, c.formula}}};
        auto cfg = load({d});
        TMonitorDataPhysical ph;
        CalcPhysicalData(*cfg, mail("A01", T0, {5, 7, 10, 4, 1, 0}), ph);
        EXPECT_NEAR(ph.chValue[c.channel - 1], c.expected, 1e-9) << c.formula;
    }
}

TEST_F(Conversion, NegativeRawValuesEnterFormulasAsSubtractions) {
    // Status channel 1 gets limits of ±1e10 so that INT_MIN is not clamped as the default ±99999.9
    // would. Status slot 4 reads the temperature, -5, and "[V]/10" makes it -0.5.
    Dev d{"P", "D", "A01", {Ch{4, "[V]/10"}, Ch{1, "[V]", -1e10, 1e10}}, {Ch{1, "[CH02]*2"}, Ch{3, "[V]-[F]"}}};
    auto cfg = load({d});
    cfg->WithDevice("P", "D", [](TProject &, TDevice &dv) { dv.senChs_All32[2].firstValue = -7; });
    TMonitorDataPhysical ph;
    // INT_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
    CalcPhysicalData(*cfg, mail("A01", T0, {1, -3, -10}, -2147483647 - 1, 0, 0, -5), ph);
    EXPECT_DOUBLE_EQ(ph.temperature, -0.5);
    EXPECT_DOUBLE_EQ(ph.batVol, -2147483648.0);
    EXPECT_DOUBLE_EQ(ph.chValue[0], -6);
    EXPECT_DOUBLE_EQ(ph.chValue[2], -3);  // -10 - (-7)
    EXPECT_DOUBLE_EQ(device(*cfg, "P", "D").staChs_All4[3].realtimeValue, -0.5);
}

TEST_F(Conversion, ClampingAndAlarmBands) {
    struct Case {
        double lmtMin, lmtMax;
        int raw;
        double value;
        int level;
    };
    // Bands: L1 10..20, L2 20..30, L3 30..40.
    const std::vector<Case> cases{
        {0, 100, -3, 0, 0},       {0, 100, 250, 100, 0},    {50, 40, 10, 40, 3},      {50, 40, 45, 40, 3},
        {-1000, 1000, 20, 20, 2}, {-1000, 1000, 30, 30, 3}, {-1000, 1000, 45, 45, 0}, {-1000, 1000, 15, 15, 1},
        {-1000, 1000, 10, 10, 1}, {-1000, 1000, 40, 40, 3}, {-1000, 1000, 9, 9, 0},
    };
    for (const Case &c : cases) {
        Ch ch{1, "[V]", c.lmtMin, c.lmtMax, {10, 20}, {20, 30}, {30, 40}};
        Dev d{"P", "D", "A01", {ch}, {ch}};
        auto cfg = load({d});
        TMonitorDataPhysical ph;
        // The same raw goes to sensor channel 1 and to batVol, which status slot 1 reads, so both
        // conversion paths are checked against one expectation.
        CalcPhysicalData(*cfg, mail("A01", T0, {c.raw}, c.raw), ph);
        const TDevice dev = device(*cfg, "P", "D");
        EXPECT_DOUBLE_EQ(ph.chValue[0], c.value) << c.raw;
        EXPECT_DOUBLE_EQ(ph.batVol, c.value) << c.raw;
        EXPECT_EQ(dev.senChs_All32[0].alarmLev, c.level) << c.raw;
        EXPECT_EQ(dev.staChs_All4[0].alarmLev, c.level) << c.raw;
        EXPECT_DOUBLE_EQ(dev.senChs[0].realtimeValue, c.value);
        EXPECT_DOUBLE_EQ(dev.staChs[0].realtimeValue, c.value);
    }
    // 9.99 lies below band 1.
    Ch ch{1, "[V]/100", -1000, 1000, {10, 20}, {20, 30}, {30, 40}};
    auto cfg = load({Dev{"P", "D", "A01", {}, {ch}}});
    TMonitorDataPhysical ph;
    // 999/100 = 9.99, below band 1's lower edge of 10, so the level is 0.
    CalcPhysicalData(*cfg, mail("A01", T0, {999}), ph);
    EXPECT_EQ(device(*cfg, "P", "D").senChs_All32[0].alarmLev, 0);
    // Division by zero gives +infinity, held to the upper limit.
    auto cfg2 = load({Dev{"P", "D", "A01", {}, {Ch{1, "[V]/0", 0, 500}}}});
    // 3/0 evaluates to +infinity rather than failing, and the upper limit of 500 holds it.
    CalcPhysicalData(*cfg2, mail("A01", T0, {3}), ph);
    EXPECT_DOUBLE_EQ(ph.chValue[0], 500);
}

TEST_F(Conversion, FailedFormulaKeepsTheSlotsFormerValue) {
    // Bands 0-5, 5-6 and 6-7 make ln 1 = 0 fall in band 1. ln 0 then fails, so the physical row
    // carries raw 0 while the slot keeps 0 and level 1 from the first mail.
    auto cfg = load({Dev{"P", "D", "A01", {}, {Ch{1, "Ln([V])", -1000, 1000, {0, 5}, {5, 6}, {6, 7}}}}});
    TMonitorDataPhysical ph;
    CalcPhysicalData(*cfg, mail("A01", T0, {1}), ph);  // ln 1 = 0: level 1
    EXPECT_DOUBLE_EQ(ph.chValue[0], 0);
    CalcPhysicalData(*cfg, mail("A01", T0 + 1, {0}), ph);  // ln 0: error
    EXPECT_DOUBLE_EQ(ph.chValue[0], 0);                    // the raw value
    const TDevice dev = device(*cfg, "P", "D");
    EXPECT_DOUBLE_EQ(dev.senChs_All32[0].realtimeValue, 0);
    EXPECT_EQ(dev.senChs_All32[0].alarmLev, 1);
    CalcPhysicalData(*cfg, mail("A01", T0 + 2, {77}), ph);
    EXPECT_FALSE(std::isnan(ph.chValue[0]));
}

TEST_F(Conversion, ReferenceValue) {
    auto cfg = load({Dev{"P", "D", "A01", {}, {Ch{1, "[V]-[F]"}, Ch{2, "[V]-[f]"}}}});
    // A device with a stored row: the loaded reference.
    cfg->WithDevice("P", "D", [](TProject &, TDevice &d) {
        d.senChs_All32[0].firstValue = 100;
        d.senChs_All32[1].firstValue = kNoFirstValue;
    });
    TMonitorDataPhysical ph;
    // 130 - 100 = 30 for channel 1. Channel 2's lowercase "[f]" is not replaced, so the formula
    // fails, the raw 50 is used, and the reference stays unset.
    CalcPhysicalData(*cfg, mail("A01", T0, {130, 50}), ph);
    EXPECT_DOUBLE_EQ(ph.chValue[0], 30);
    EXPECT_DOUBLE_EQ(ph.chValue[1], 50);  // lower-case [f]: not substituted, raw value
    EXPECT_EQ(device(*cfg, "P", "D").senChs_All32[1].firstValue, kNoFirstValue);

    // Without stored rows: the first mail fixes the reference.
    cfg->WithDevice("P", "D", [](TProject &, TDevice &d) { d.senChs_All32[0].firstValue = kNoFirstValue; });
    // With the reference unset, this mail's raw 130 becomes the reference and gives 130-130 = 0.
    // The next mail gives 150-130 = 20.
    CalcPhysicalData(*cfg, mail("A01", T0 + 1, {130}), ph);
    EXPECT_DOUBLE_EQ(ph.chValue[0], 0);
    EXPECT_EQ(device(*cfg, "P", "D").senChs_All32[0].firstValue, 130);
    CalcPhysicalData(*cfg, mail("A01", T0 + 2, {150}), ph);
    EXPECT_DOUBLE_EQ(ph.chValue[0], 20);
}

TEST_F(Conversion, DevicesSharingAnIdBothReceiveValues) {
    Dev a{"P1", "D1", "SHARED", {}, {Ch{1, "[V]*2", -1000, 1000, {0, 1}, {1, 2}, {2, 100}}}};
    Dev b{"P2", "D2", "SHARED", {}, {Ch{1, "[V]*3", -1000, 1000, {0, 1}, {1, 2}, {200, 400}}}};
    Dev other{"P2", "D3", "OTHER", {}, {Ch{1, "[V]*5"}}};
    auto cfg = load({a, b, other});
    TMonitorDataPhysical ph;
    // Both devices named SHARED convert raw 10 with their own formulas: D1 gets 20, in its band 3
    // (2-100), so level 3. D2 gets 30, outside all its bands, so level 0. D3 is untouched.
    CalcPhysicalData(*cfg, mail("SHARED", T0, {10}), ph);
    EXPECT_DOUBLE_EQ(ph.chValue[0], 30);  // the last matching device's values
    const TDevice d1 = device(*cfg, "P1", "D1"), d2 = device(*cfg, "P2", "D2"), d3 = device(*cfg, "P2", "D3");
    EXPECT_DOUBLE_EQ(d1.senChs_All32[0].realtimeValue, 20);
    EXPECT_EQ(d1.senChs_All32[0].alarmLev, 3);
    EXPECT_DOUBLE_EQ(d2.senChs_All32[0].realtimeValue, 30);
    EXPECT_EQ(d2.senChs_All32[0].alarmLev, 0);
    EXPECT_DOUBLE_EQ(d3.senChs_All32[0].realtimeValue, 0);
}

TEST_F(Conversion, UnknownDeviceGivesACopy) {
    auto cfg = load({Dev{"P", "D", "A01", {Ch{1, "[V]*2"}}, {Ch{1, "[V]*2"}}}});
    TMonitorDataPhysical ph;
    // Raw values are copied unconverted into the physical row, and no device record changes.
    const TMonitorDataSource s = mail("a01", T0, {4, 5}, 6, 7, 8, 9);  // ids compare exactly
    CalcPhysicalData(*cfg, s, ph);
    EXPECT_EQ(ph.devID, "a01");
    EXPECT_EQ(ph.datetime, T0);
    EXPECT_DOUBLE_EQ(ph.chValue[0], 4);
    EXPECT_DOUBLE_EQ(ph.chValue[1], 5);
    EXPECT_DOUBLE_EQ(ph.batVol, 6);
    EXPECT_DOUBLE_EQ(ph.temperature, 9);
    EXPECT_DOUBLE_EQ(device(*cfg, "P", "D").senChs_All32[0].realtimeValue, 0);
}

TEST_F(Conversion, OlderMailDoesNotReplaceTheShownValue) {
    auto cfg =
        load({Dev{"P", "D", "A01", {Ch{1, "[V]"}}, {Ch{1, "[V]", -1000, 1000, {0, 50}, {50, 100}, {100, 200}}}}});
    TMonitorDataPhysical ph;
    // The mails arrive newest first. The older one is still converted into its own row (20), but
    // the slots keep 150, level 3 in band 100-200, and the status slot keeps 11.
    CalcPhysicalData(*cfg, mail("A01", T0 + 1, {150}, 11), ph);  // newest, read first
    CalcPhysicalData(*cfg, mail("A01", T0, {20}, 22), ph);       // older
    EXPECT_DOUBLE_EQ(ph.chValue[0], 20);                         // its own row is converted
    TDevice dev = device(*cfg, "P", "D");
    EXPECT_DOUBLE_EQ(dev.senChs_All32[0].realtimeValue, 150);
    EXPECT_EQ(dev.senChs_All32[0].alarmLev, 3);
    EXPECT_DOUBLE_EQ(dev.staChs_All4[0].realtimeValue, 11);
    EXPECT_DOUBLE_EQ(dev.senChs[0].realtimeValue, 150);
    // A mail with the same time as the shown one replaces it: 60 lies in band 50-100, so level 2.
    CalcPhysicalData(*cfg, mail("A01", T0 + 1, {60}), ph);  // same time: shown
    dev = device(*cfg, "P", "D");
    EXPECT_DOUBLE_EQ(dev.senChs_All32[0].realtimeValue, 60);
    EXPECT_EQ(dev.senChs_All32[0].alarmLev, 2);
}

TEST_F(Conversion, ChannelNumbersOutsideTheSlotsAreSafe) {
    auto cfg =
        load({Dev{"P", "D", "A01", {Ch{9, "[V]"}, Ch{0, "[V]"}}, {Ch{40, "[V]*2"}, Ch{-1, "[V]"}, Ch{2, "[V]"}}}});
    TMonitorDataPhysical ph;
    // Channels numbered 9, 0, 40 and -1 must not disturb the run, and sensor channel 2 still
    // converts its raw 2.
    CalcPhysicalData(*cfg, mail("A01", T0, {1, 2}, 3), ph);
    const TDevice dev = device(*cfg, "P", "D");
    ASSERT_EQ(dev.senChs.size(), 3u);
    EXPECT_DOUBLE_EQ(dev.senChs[0].realtimeValue, 0);
    EXPECT_DOUBLE_EQ(dev.senChs[2].realtimeValue, 2);
    EXPECT_DOUBLE_EQ(ph.chValue[1], 2);
}

TEST_F(Conversion, ThreadsConvertAtTheSameTime) {
    std::vector<Ch> sensors;
    for (int k = 1; k <= 32; ++k) sensors.push_back(Ch{k, "[V]*2+[CH01]"});
    auto cfg = load({Dev{"P", "D", "A01", {Ch{1, "[V]/10"}}, sensors}, Dev{"P", "E", "B02", {}, sensors}});
    std::atomic<int> wrong{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                std::vector<int> raw(32);
                // Expected per channel k: 2*raw[k]+raw[0]. Both devices carry the same sensor
                // formulas, so the id a thread sends to does not change the expectation.
                for (int k = 0; k < 32; ++k) raw[k] = i + k + t;
                TMonitorDataPhysical ph;
                // Only threads 1 and 3 send to A01, and they send batVol i*10, so "[V]/10" gives
                // i.
                CalcPhysicalData(*cfg, mail(t % 2 ? "A01" : "B02", T0 + i * dt::kOneSecond, raw, i * 10), ph);
                for (int k = 0; k < 32; ++k)
                    if (ph.chValue[k] != raw[k] * 2 + raw[0]) ++wrong;
            }
        });
    // The main thread reads the records meanwhile.
    for (int i = 0; i < 300; ++i) {
        // The main thread reads the records only while holding the lock, as the converting threads
        // do.
        auto lock = cfg->Lock();
        for (const TProject &p : cfg->Projects())
            for (const TDevice &d : p.devs) ASSERT_FALSE(std::isnan(d.senChs_All32[0].realtimeValue));
    }
    for (auto &th : ts) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // The newest mail (i = 299) is what the slots show.
    const TDevice dev = device(*cfg, "P", "D");
    // Both A01 threads reach i = 299 at the same time stamp, and an equal time replaces the shown
    // value, so the slot ends at 299*10/10.
    EXPECT_DOUBLE_EQ(dev.staChs_All4[0].realtimeValue, 299);
}

TEST_F(Conversion, AReadOfTheFileGivesEachSlotTheFormulaItNowHolds) {
    auto cfg = load({Dev{"P", "D", "A01", {Ch{1, "[V]*2"}}, {Ch{1, "[V]*2"}, Ch{2, "[V]+[CH01]"}}}});
    TMonitorDataPhysical ph;
    CalcPhysicalData(*cfg, mail("A01", T0, {5, 7, 11}, 9), ph);
    EXPECT_DOUBLE_EQ(ph.batVol, 18);
    EXPECT_DOUBLE_EQ(ph.chValue[0], 10);
    EXPECT_DOUBLE_EQ(ph.chValue[1], 12);
    // The file changed under the same channel names: new formulas, and the
    // second channel moved to number 3, which leaves slot 2 at "[V]".
    QFile f(dir.filePath("config.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(configXml({Dev{"P", "D", "A01", {Ch{1, "[V]*3"}}, {Ch{1, "[V]*3"}, Ch{3, "[V]+[CH01]"}}}}).toUtf8());
    f.close();
    ASSERT_TRUE(cfg->ReadConfigFileToVars());
    // After the re-read: status 9*3 = 27 and sensor 1 gives 5*3 = 15. Slot 2 now holds "[V]" and
    // returns its raw 7. Slot 3 gives 11+5 = 16.
    CalcPhysicalData(*cfg, mail("A01", T0 + 1, {5, 7, 11}, 9), ph);
    EXPECT_DOUBLE_EQ(ph.batVol, 27);
    EXPECT_DOUBLE_EQ(ph.chValue[0], 15);
    EXPECT_DOUBLE_EQ(ph.chValue[1], 7);
    EXPECT_DOUBLE_EQ(ph.chValue[2], 16);
}

TEST_F(Conversion, FormulasEditedWhileMailsConvert) {
    // The storing threads convert while the window thread edits the channel
    // in place, as the channel dialog does, under the configuration's lock.
    auto cfg = load({Dev{"P", "D", "A01", {Ch{1, "[V]*2"}}, {Ch{1, "[V]*2"}}}});
    std::atomic<int> wrong{0}, finished{0}, edits{0};
    std::vector<std::thread> ts;
    // Each converts at least 400 mails, and goes on until the window thread
    // has edited a few times (a loaded machine may hold it back).
    for (int t = 0; t < 2; ++t)
        ts.emplace_back([&, t] {
            // Each thread converts at least 400 mails, and keeps going while fewer than 10 edits
            // have happened.
            for (int i = 1; i <= 400 || edits.load() < 10; ++i) {
                const int raw = i + 1000 * t;
                TMonitorDataPhysical ph;
                CalcPhysicalData(*cfg, mail("A01", T0 + i * dt::kOneSecond, {raw}, raw), ph);
                // The formula may change between mails but not within one, so each value must be
                // exactly 2*raw or 3*raw.
                for (double v : {ph.chValue[0], ph.batVol})
                    if (v != 2.0 * raw && v != 3.0 * raw) ++wrong;
            }
            ++finished;
        });
    for (; finished < 2; ++edits) {
        // Odd edit numbers set "[V]*2" and even ones set "[V]*3"; the first edit (0) sets *3.
        const QString formula = edits % 2 ? QStringLiteral("[V]*2") : QStringLiteral("[V]*3");
        cfg->WithDevice("P", "D", [&](TProject &, TDevice &d) {
            d.senChs[0].SetCalFormula(formula);
            d.staChs[0].SetCalFormula(formula);
            // The formula edits and the slot refresh run in one WithDevice call, so they happen in
            // a single hold of the lock.
            RefreshChannelSlots(d);
        });
        std::this_thread::yield();
    }
    for (auto &th : ts) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(edits.load(), 10);
    // The last edit is what the next mail converts with.
    const double factor = (edits.load() - 1) % 2 ? 2 : 3;
    TMonitorDataPhysical ph;
    CalcPhysicalData(*cfg, mail("A01", T0 + 1, {7}, 7), ph);
    EXPECT_DOUBLE_EQ(ph.chValue[0], 7 * factor);
    EXPECT_DOUBLE_EQ(ph.batVol, 7 * factor);
}

// ---------------------------------------------------------------------------
// Start-up loads from a real database file.

class StartupLoads : public Conversion {
protected:
    void SetUp() override {
        // The comment on the "no connection" test below relies on this pool lending a single
        // connection.
        pool.Open(dir.filePath("db"), TestPoolParameters(QString(), 1, 1));
        dbPath = pool.Path();
        // D1's sensor channel numbered 40 lies outside the 32 slots. The first-value test expects
        // it to read the last slot.
        cfg = load({Dev{"P1",
                        "D1",
                        "A01",
                        {Ch{1, "[V]/1000", -1e6, 1e6, {0, 1}, {1, 3}, {3, 5}}, Ch{4, "[V]"}},
                        {Ch{1, "[V]-[F]", -1e6, 1e6, {20, 40}, {40, 60}, {60, 80}}, Ch{5, "[V]"}, Ch{40, "[V]"}}},
                    Dev{"P2", "D2", "B02", {Ch{1, "[V]"}}, {Ch{1, "[V]-[F]"}}}});
    }

    void storeOriginal(const TMonitorDataSource &s) {
        TDbConnection c(dbPath);
        ASSERT_TRUE(StoreOriginalRow(c, s));
    }
    void storePhysical(const TMonitorDataSource &s) {
        TMonitorDataPhysical ph;
        CopyRawToPhysical(s, ph);
        // Adding 0.5 makes the stored physical values differ from the raw ones, for example 50
        // becomes 50.5. That shows the refresh reads this table.
        for (double &v : ph.chValue) v += 0.5;
        TDbConnection c(dbPath);
        ASSERT_TRUE(StorePhysicalRow(c, ph));
    }

    QString dbPath;
    TestDbPool pool{TestDbPool::Install::Local};
    std::unique_ptr<TConfig> cfg;
};

TEST_F(StartupLoads, FirstValuesFromTheNewestRawRow) {
    std::vector<int> older(32, 1), newer(32);
    for (int k = 0; k < 32; ++k) newer[k] = 100 + k;
    storeOriginal(mail("A01", T0 - 1, older, 1, 1, 1, 1));
    // The T0 row is newer than T0-1 and wins. The "a01" row is newer still, but its id differs in
    // case, so A01 ignores it.
    storeOriginal(mail("A01", T0, newer, 3600, 4100, 20, -5));
    storeOriginal(mail("a01", T0 + 1, older, 9, 9, 9, 9));  // another id (case matters)
    LoadFirstValues(*cfg, pool.get());
    const TDevice d1 = device(*cfg, "P1", "D1"), d2 = device(*cfg, "P2", "D2");
    EXPECT_EQ(d1.staChs_All4[0].firstValue, 3600);
    EXPECT_EQ(d1.staChs_All4[3].firstValue, -5);
    EXPECT_EQ(d1.senChs_All32[0].firstValue, 100);
    EXPECT_EQ(d1.senChs_All32[31].firstValue, 131);
    EXPECT_EQ(d1.staChs[1].firstValue, -5);   // chNum 4
    // chNum 5 reads slot index 4, which holds 100+4 = 104.
    EXPECT_EQ(d1.senChs[1].firstValue, 104);  // chNum 5: slot 4
    EXPECT_EQ(d1.senChs[2].firstValue, 131);  // chNum 40: the last slot
    for (const auto &s : d2.senChs_All32) EXPECT_EQ(s.firstValue, kNoFirstValue);
    EXPECT_EQ(d2.senChs[0].firstValue, kNoFirstValue);

    // "[F]" then is the stored raw value; for the device without rows the
    // first mail converted fixes it.
    TMonitorDataPhysical ph;
    CalcPhysicalData(*cfg, mail("A01", T0 + 2, {130}), ph);
    // The loaded reference is 100, so 130-100 = 30. For B02, which has no stored row, 130 becomes
    // the reference (0), and then 135-130 = 5.
    EXPECT_DOUBLE_EQ(ph.chValue[0], 30);
    CalcPhysicalData(*cfg, mail("B02", T0 + 2, {130}), ph);
    EXPECT_DOUBLE_EQ(ph.chValue[0], 0);
    CalcPhysicalData(*cfg, mail("B02", T0 + 3, {135}), ph);
    EXPECT_DOUBLE_EQ(ph.chValue[0], 5);
}

TEST_F(StartupLoads, RealtimeValuesFromTheNewestPhysicalRow) {
    std::vector<int> vals(32, 0);
    vals[0] = 50;  // 50.5 stored: level 2 (40..60)
    storePhysical(mail("A01", T0 - 1, std::vector<int>(32, 70), 4));
    // Only chValue got the +0.5, so batVol is stored as 2, which status band 2 (1-3) holds.
    // Temperature 21 reaches status slot 4.
    storePhysical(mail("A01", T0, vals, 2, 0, 0, 21));  // 2.0 V: level 2 (1..3)
    // The device without rows shows 0; its status alarm levels stay.
    cfg->WithDevice("P2", "D2", [](TProject &, TDevice &d) {
        d.staChs_All4[0].alarmLev = 2;
        d.staChs_All4[0].realtimeValue = 9;
        d.senChs_All32[0].alarmLev = 3;
        d.senChs_All32[0].realtimeValue = 9;
    });
    RefreshRealtimeFromPhysical(*cfg, pool.get());
    const TDevice d1 = device(*cfg, "P1", "D1"), d2 = device(*cfg, "P2", "D2");
    EXPECT_DOUBLE_EQ(d1.senChs_All32[0].realtimeValue, 50.5);
    EXPECT_EQ(d1.senChs_All32[0].alarmLev, 2);
    EXPECT_DOUBLE_EQ(d1.staChs_All4[0].realtimeValue, 2);
    EXPECT_EQ(d1.staChs_All4[0].alarmLev, 2);
    EXPECT_DOUBLE_EQ(d1.staChs_All4[3].realtimeValue, 21);
    EXPECT_DOUBLE_EQ(d1.senChs[0].realtimeValue, 50.5);
    EXPECT_DOUBLE_EQ(d1.staChs[1].realtimeValue, 21);
    EXPECT_DOUBLE_EQ(d2.staChs_All4[0].realtimeValue, 0);
    EXPECT_EQ(d2.staChs_All4[0].alarmLev, 2);
    EXPECT_DOUBLE_EQ(d2.senChs_All32[0].realtimeValue, 0);
    EXPECT_EQ(d2.senChs_All32[0].alarmLev, 0);

    // A mail older than the stored row does not replace what is shown.
    TMonitorDataPhysical ph;
    // The stored row's time is T0, and this mail at T0-2 is older, so the shown 50.5 stays.
    CalcPhysicalData(*cfg, mail("A01", T0 - 2, {99}), ph);
    EXPECT_DOUBLE_EQ(device(*cfg, "P1", "D1").senChs_All32[0].realtimeValue, 50.5);
}

TEST_F(StartupLoads, DeviceLastDataTime) {
    storeOriginal(mail("A01", T0 - 1, {}));
    storeOriginal(mail("A01", T0, {}));
    RefreshDeviceLastDataTime(*cfg, pool.get());
    EXPECT_EQ(dt::ToText(device(*cfg, "P1", "D1").lastDateDT), dt::ToText(T0));
    // A device without stored rows shows this fixed default time.
    EXPECT_EQ(dt::ToText(device(*cfg, "P2", "D2").lastDateDT), "2000/01/01 00:00:00");
}

TEST_F(StartupLoads, NoConnectionLeavesTheValues) {
    storeOriginal(mail("A01", T0, {5}));
    cfg->WithDevice("P1", "D1", [](TProject &, TDevice &d) {
        d.lastDateDT = 7;
        d.senChs_All32[0].realtimeValue = 8;
    });
    {
        TPooledConn held(pool.get());  // the only connection is lent
        RefreshRealtimeFromPhysical(*cfg, pool.get());
    }
    const TDevice d1 = device(*cfg, "P1", "D1");
    EXPECT_EQ(d1.lastDateDT, 7);
    EXPECT_DOUBLE_EQ(d1.senChs_All32[0].realtimeValue, 8);
    // A broken database: every device keeps its values as well.
    TDbConnection c(dbPath);
    // With the raw table gone, the query fails and lastDateDT stays at 7.
    c.Exec("DROP TABLE data_Original");
    RefreshDeviceLastDataTime(*cfg, pool.get());
    EXPECT_EQ(device(*cfg, "P1", "D1").lastDateDT, 7);
}

}  // namespace

// ---------------------------------------------------------------------------
// The parsed form of a channel formula gives bit for bit what the formula
// text with the numbers written in gives, or fails where that fails.

namespace {

struct Outcome {
    bool failed = false;
    double value = 0;
};

// Any std::exception counts as a failed evaluation, so the text and parsed forms are compared on
// failure as well as on value.
Outcome evaluate(const QString &f, bool sensor, int raw, const std::array<int, 32> &all, int first, bool compiled) {
    try {
        return {false, EvaluateChannelFormula(f, sensor, raw, all, first, compiled)};
    } catch (const std::exception &) {
        return {true, 0};
    }
}

// Comparing bits makes -0.0 and 0.0 differ and lets equal NaNs match, where == would do neither.
// The parsed form must therefore give exactly what the text gives.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSameBothWays(const QString &f, bool sensor, int raw, const std::array<int, 32> &all, int first) {
    const Outcome text = evaluate(f, sensor, raw, all, first, false);
    const Outcome parsed = evaluate(f, sensor, raw, all, first, true);
    // An ASSERT only returns from this helper, so callers that must stop check HasFatalFailure.
    ASSERT_EQ(text.failed, parsed.failed) << f.toStdString() << " with [V]=" << raw;
    if (!text.failed) {
        ASSERT_TRUE(sameBits(text.value, parsed.value))
            << f.toStdString() << " with [V]=" << raw << ": text " << text.value << ", parsed " << parsed.value;
    }
}

const int kRaws[] = {0, 1, 2, 7, 10, 25, -1, -5, 100, 65535, 123456789, 2147483647, -2147483647 - 1};

// The int64 product avoids overflow for seeds near INT_MAX. C++ % keeps the sign, so a negative
// seed gives values as low as -3000. Seed 0 gives -1000, -899, -798…
std::array<int, 32> channels(int seed) {
    std::array<int, 32> a{};
    for (int k = 0; k < 32; ++k) a[size_t(k)] = int((std::int64_t(seed) * 37 + k * 101) % 2001) - 1000;
    return a;
}

}  // namespace

TEST(ChannelFormula, FieldFormulasAreParsedOnceAndAgreeWithTheText) {
    const char *formulas[] = {
        "[V]",
        "[V]/1000",
        "[V]*100/31",
        "([V]-[F])*0.5",
        "[CH01]*2+[V]/10",
        "[V]*2+[CH02]",
        "[CH01]-[CH02]+[V]",
        "Sqt([V])*0.01+Ln([CH03]+2000)",
        "([V]>500)and([CH04]<0)",
        "[v]/3",
        "Pow([V],2)-Hypot([CH01],[CH02])",
        "((([V]+1)*2-3)/4)^2",
        "Fact([V]%7)+not([V])",
        "0.001*[V]\r\n+1",
        "  [V] + [CH32] ",
    };
    for (const char *f : formulas) {
        // Each formula must compile, then match the text for every raw value and for each
        // reference value, including an unset reference.
        EXPECT_TRUE(ChannelFormulaCompiles(QString::fromUtf8(f), true)) << f;
        for (int raw : kRaws)
            for (int first : {kNoFirstValue, 0, 100, -40})
                expectSameBothWays(QString::fromUtf8(f), true, raw, channels(raw), first);
    }
    EXPECT_TRUE(ChannelFormulaCompiles("[V]/1000", false));
}

TEST(ChannelFormula, FormulasWhoseTextCouldReadOtherwiseKeepTheTextWay) {
    // A number written next to a digit, a point, a name or another number
    // runs together with it; after "Log" it can make "Log2" or "Log10".
    for (const char *f : {"2[V]", "[V]0", "[V].5", "[V][V]", "Log[V]", "LOG [V]", "x[V]", "[CH0[V]]", "[CH[V]]",
                          "1 [V]", "[V]x", "[F][V]"}) {
        EXPECT_FALSE(ChannelFormulaCompiles(QString::fromUtf8(f), true)) << f;
        // These formulas stay in text form yet must still agree with the text, or fail where it
        // fails.
        for (int raw : kRaws) expectSameBothWays(QString::fromUtf8(f), true, raw, channels(raw), 12);
    }
    // A formula that holds the slot characters itself is never compiled.
    const QString own = QStringLiteral("[V]+") + QChar(0xE001);
    EXPECT_FALSE(ChannelFormulaCompiles(own, true));
}

TEST(ChannelFormula, FormulasThatAlwaysFailFailBothWays) {
    for (const char *f : {"", "[V]+", "2+3)", "[ch01]+[V]", "[f]", "[V]/0.1.2", "y", "-[V]", "Ln([V]-[V])",
                          "ArcSin([V])", "Pow(10,[V])", "(2)([V])", "[V],[V]", "Log([V],8)", "Log(2,[V])"}) {
        // Every formula here must fail both ways for every raw value.
        for (int raw : kRaws) expectSameBothWays(QString::fromUtf8(f), true, raw, channels(raw), 3);
    }
}

TEST(ChannelFormula, RandomFormulasAgreeWithTheText) {
    // Formulas strung together from the pieces field formulas are made of,
    // the odd ones included; each evaluated both ways for many values.
    const char *pieces[] = {"[V]", "[v]", "[CH01]", "[CH02]", "[ch02]", "[CH17]", "[F]",   "[f]",     "0",   "1",
                            "2",   "10",  "0.5",    ".",      "+",      "-",      "*",     "/",       "^",   "%",
                            "(",   ")",   ",",      " ",      "Sin",    "Log",    "Log1",  "Log2",    "Mod", "Sqr",
                            "Sqt", "and", "or",     "not",    "<=",     ">=",     "<>",    "=",       "<",   ">",
                            "PI",  "x",   "ABS",    "Fact",   "DTR",    "Pow",    "Hypot", "ArcTanh", "[",   "]"};
    const int n = int(sizeof pieces / sizeof *pieces);
    quint32 seed = 12345;
    auto next = [&seed] {
        // A linear congruential generator that wraps modulo 2^32. The shift drops the low bits,
        // which have short periods, and the fixed seed yields the same 4000 formulas on every run.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int compiled = 0;
    for (int i = 0; i < 4000; ++i) {
        QString f;
        const int len = 1 + int(next() % 9);
        for (int k = 0; k < len; ++k) f += QString::fromUtf8(pieces[next() % n]);
        // Three in four formulas are evaluated as sensor formulas, the rest as status formulas.
        const bool sensor = next() % 4 != 0;
        compiled += ChannelFormulaCompiles(f, sensor) ? 1 : 0;
        for (int raw : {0, 2, 10, -3, 1000, -2147483647 - 1}) {
            expectSameBothWays(f, sensor, raw, channels(raw + i), int(next() % 200) - 100);
            // Stops at the first mismatch, so one bad formula does not flood the output with
            // thousands of failures.
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(compiled, 1000) << "most of them are evaluated in the parsed form";
}

TEST(ChannelFormula, AChangedTextIsParsedAgainWhereverItsCharactersLie) {
    const std::array<int, 32> all = channels(1);
    auto value = [&](const QString &f) { return EvaluateChannelFormula(f, true, 10, all, 0, true); };
    // A channel's own text changed in place: the string gets characters of
    // its own, and the new formula counts at once.
    QString owned = QStringLiteral("[V]*2");
    // detach gives the string its own buffer. The in-place change of '2' to '3' must then give 30,
    // not a result cached for the old text.
    owned.detach();
    EXPECT_EQ(value(owned), 20);
    owned[4] = QLatin1Char('3');
    EXPECT_EQ(value(owned), 30);
    // Borrowed characters written over where they lie.
    char16_t buffer[] = u"[V]*4";
    const QString borrowed = QString::fromRawData(reinterpret_cast<const QChar *>(buffer), 5);
    EXPECT_EQ(value(borrowed), 40);
    // fromRawData borrows buffer, so writing into buffer changes the string's characters without a
    // new QString, and the next call must see "*5".
    buffer[4] = u'5';
    EXPECT_EQ(value(borrowed), 50);
    // A text freed, and another of the same length made, many times over:
    // each converts with its own formula.
    for (int k = 0; k < 2000; ++k) {
        const QString f = QStringLiteral("[V]*%1").arg(k % 10);
        ASSERT_EQ(value(f), 10 * (k % 10)) << f.toStdString();
    }
}

namespace {

// What the conversion gives for a formula: the text with the numbers written
// in, or the raw value where that fails.
double expectedByText(const QString &f, bool sensor, int raw, const std::array<int, 32> &all, int first) {
    try {
        return EvaluateChannelFormula(f, sensor, raw, all, first, false);
    } catch (const std::exception &) {
        // Falling back to the raw value is what CalcPhysicalData gives when a formula fails, as
        // the "math error" case above shows.
        return raw;
    }
}

// A device of its own, not read from a file: every slot lets every value
// through.
TDevice openDevice() {
    TDevice d;
    // Huge limits keep clamping from hiding a difference, and firstValue 40 gives "[F]" a fixed
    // value.
    for (TChannel *c : {static_cast<TChannel *>(&d.staChs_All4[0]), static_cast<TChannel *>(&d.senChs_All32[0])}) {
        c->lmtMin = -1e300;
        c->lmtMax = 1e300;
        c->firstValue = 40;
    }
    return d;
}

TMonitorDataSource mailOf(const std::array<int, 32> &all, TDateTime when) {
    TMonitorDataSource s;
    s.datetime = when;
    // batVol equals channel 1's raw, so status slot 0 and sensor slot 0 get the same [V], and the
    // expectations use all[0] for both.
    s.batVol = all[0];
    for (int k = 0; k < 32; ++k) s.chValue[size_t(k)] = all[size_t(k)];
    return s;
}

}  // namespace

TEST(ChannelFormula, ARecordConvertsWithTheFormulaLastSetOnIt) {
    // One status and one sensor slot set again and again: the same text
    // twice, a text that differs only in blanks, variables that a status
    // formula does not know, no formula, one that does not compile, one that
    // always fails, and back.
    const char *sequence[] = {"[V]*2", "[V]*2", " [V]*2 ",     "[V]+[CH02]", "[V]-[F]", "",      "[V]",       "2[V]",
                              "[V]*2", "[v]/3", "Ln([V]-[V])", "[V]*3",      "[CH02]",  "[V]*2", "[V]\r\n*5", "[V]*2"};
    TDevice dev = openDevice();
    const std::array<int, 32> all = channels(3);
    TDateTime when = T0;
    for (const char *text : sequence) {
        const QString f = QString::fromUtf8(text);
        dev.staChs_All4[0].SetCalFormula(f);
        dev.senChs_All32[0].SetCalFormula(f);
        TMonitorDataPhysical ph;
        CalcPhysicalDataWithDevice(dev, mailOf(all, when), ph);
        // Each mail is one second newer, so its values are always taken as the newest.
        when += dt::kOneSecond;
        EXPECT_TRUE(sameBits(ph.batVol, expectedByText(f, false, all[0], all, 40))) << text << ": " << ph.batVol;
        EXPECT_TRUE(sameBits(ph.chValue[0], expectedByText(f, true, all[0], all, 40))) << text << ": " << ph.chValue[0];
        // The record keeps the exact text set, blanks and line breaks included.
        EXPECT_EQ(dev.senChs_All32[0].calFormula(), f);
    }
}

TEST(ChannelFormula, ACopyKeepsTheFormulaItWasCopiedWith) {
    TDevice a = openDevice();
    a.staChs_All4[0].SetCalFormula("[V]*2");
    a.senChs_All32[0].SetCalFormula("[V]*2+[CH02]");
    const TDevice copied = a;
    TDevice assigned;
    assigned = a;
    a.staChs_All4[0].SetCalFormula("[V]*3");
    a.senChs_All32[0].SetCalFormula("[V]*3+[CH02]");
    TDevice later = copied;
    later.senChs_All32[0].SetCalFormula("[V]*4+[CH02]");

    const std::array<int, 32> all = channels(8);
    const TMonitorDataSource s = mailOf(all, T0);
    auto convert = [&](TDevice d) {
        TMonitorDataPhysical ph;
        CalcPhysicalDataWithDevice(d, s, ph);
        return std::make_pair(ph.batVol, ph.chValue[0]);
    };
    // Expected: a converts with *3, copied and assigned keep *2, and later keeps status *2 but has
    // its sensor changed to 4*r+r2.
    const double r = all[0], r2 = all[1];
    EXPECT_EQ(convert(a), std::make_pair(3 * r, 3 * r + r2));
    EXPECT_EQ(convert(copied), std::make_pair(2 * r, 2 * r + r2));
    EXPECT_EQ(convert(assigned), std::make_pair(2 * r, 2 * r + r2));
    EXPECT_EQ(convert(later), std::make_pair(2 * r, 4 * r + r2));
    EXPECT_EQ(copied.senChs_All32[0].calFormula(), "[V]*2+[CH02]");
}
