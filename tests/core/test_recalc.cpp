// Re-calculation of physical rows from raw rows: equal to the conversion row
// by row with the current formulas, rounded as the row writer rounds, all in
// one transaction (an injected failure or a cancel changes nothing), and the
// live channel slots untouched.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "acquisition/conversion.h"
#include "acquisition/dbstore.h"
#include "config/config.h"
#include "query/recalc.h"
#include "query/search.h"
#include "support/config_fixture.h"
#include "support/db_fixture.h"

namespace {

// The example configuration's first device.
const QString kPrj = QStringLiteral("示例工程");
const QString kDev = QStringLiteral("1号设备");
const QString kID = QStringLiteral("VARN0001");

TMonitorDataSource Raw(const QString &id, TDateTime t, int i) {
    TMonitorDataSource d;
    d.datetime = t;
    d.devID = id;
    d.batVol = 3600 + i;
    d.chgVol = 4100 - i;
    d.sigValue = 17 + i;  // [V]*100/31: many decimals
    d.temperature = -35 + i;
    for (int k = 0; k < 32; ++k) d.chValue[size_t(k)] = 1000 + 37 * k + 11 * i;
    return d;
}

// Everything of a device's slots that conversions write.
struct SlotState {
    std::vector<double> values;
    bool operator==(const SlotState &) const = default;
};
SlotState LiveState(TConfig &cfg) {
    SlotState s;
    cfg.WithDevice(kPrj, kDev, [&](TProject &, TDevice &d) {
        for (const auto &c : d.staChs_All4)
            s.values.insert(s.values.end(), {double(c.firstValue), c.realtimeValue, double(c.alarmLev), c.realtimeDT});
        for (const auto &c : d.senChs_All32)
            s.values.insert(s.values.end(), {double(c.firstValue), c.realtimeValue, double(c.alarmLev), c.realtimeDT});
        for (const auto &c : d.senChs) s.values.push_back(c.realtimeValue);
    });
    return s;
}

// All rows of data_Physical as text, for before / after comparisons.
QStringList PhysicalDump(TDbConnection &c) {
    TDbRows rows = DbQueryAll(c, "SELECT * FROM data_Physical ORDER BY ID");
    QStringList out;
    for (const auto &r : rows.rows) {
        QStringList f;
        for (const QVariant &v : r) f += v.toString();
        out += f.join('|');
    }
    return out;
}

struct Recalc : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<TConfig> cfg;
    std::unique_ptr<TDbConnection> conn;
    const TDateTime t0 = dt::Encode(2026, 11, 1, 8, 0, 0);

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        cfg = std::make_unique<TConfig>(WriteTestConfig(dir.path()));
        cfg->noWriteXml = true;
        conn = std::make_unique<TDbConnection>(MakeTestDatabase(dir.path()));
        // A live reference value and live real-time values to guard.
        cfg->WithDevice(kPrj, kDev, [](TProject &, TDevice &d) {
            for (auto &c : d.senChs_All32) {
                c.firstValue = 1200;
                c.realtimeValue = 42;
                c.alarmLev = 2;
                c.realtimeDT = 1;
            }
        });
    }
    TDateTime At(int h) const { return t0 + h / 24.0; }
    // Raw rows at hours 0..n-1 with old physical rows of made-up values.
    void Fill(const QString &id, int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(StoreOriginalRow(*conn, Raw(id, At(i), i)));
            TMonitorDataPhysical p;
            p.datetime = At(i);
            p.devID = id;
            p.chValue.fill(-1);
            ASSERT_TRUE(StorePhysicalRow(*conn, p));
        }
    }
    TDevice Snapshot() {
        auto d = RecalcDeviceSnapshot(*cfg, kPrj, kDev);
        EXPECT_TRUE(d.has_value());
        return d ? *d : TDevice{};
    }
};

}  // namespace

TEST_F(Recalc, RowsEqualTheConversionRoundedAsStored) {
    Fill(kID, 6);
    Fill("OTHER", 3);
    const SlotState before = LiveState(*cfg);
    const QStringList otherBefore = PhysicalDump(*conn).filter("OTHER");

    // Expected: the conversion of each raw row in time order on a second
    // configuration read from the same file, with the same reference values.
    TConfig ref(cfg->FileName());
    ref.noWriteXml = true;
    ref.WithDevice(kPrj, kDev, [](TProject &, TDevice &d) {
        for (auto &c : d.senChs_All32) c.firstValue = 1200;
    });

    const TRecalcResult r = Recalculate(*conn, Snapshot(), At(1), At(4));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.converted, 4);

    TDbStatement st(*conn, "SELECT * FROM data_Physical WHERE DeviceID=? ORDER BY DateTime", {kID});
    int i = 0;
    while (st.Next()) {
        const TMonitorDataPhysical got = ReadPhysicalRow(st);
        SCOPED_TRACE(i);
        if (i < 1 || i > 4) {
            EXPECT_EQ(got.chValue[0], -1) << "outside the span";
        } else {
            TMonitorDataPhysical want;
            CalcPhysicalData(ref, Raw(kID, At(i), i), want);
            EXPECT_EQ(got.batVol, RoundTo3(want.batVol));
            EXPECT_EQ(got.sigValue, RoundTo3(want.sigValue));
            EXPECT_NE(want.sigValue, RoundTo3(want.sigValue)) << "the case should need rounding";
            EXPECT_EQ(got.temperature, RoundTo3(want.temperature));
            for (int k = 0; k < 32; ++k) EXPECT_EQ(got.chValue[size_t(k)], RoundTo3(want.chValue[size_t(k)])) << k;
            // The [F] channel used the live reference value.
            EXPECT_EQ(got.chValue[1], RoundTo3((Raw(kID, At(i), i).chValue[1] - 1200) * 0.5));
        }
        ++i;
    }
    EXPECT_EQ(i, 6);
    EXPECT_EQ(LiveState(*cfg), before) << "live slots changed";
    EXPECT_EQ(PhysicalDump(*conn).filter("OTHER"), otherBefore);
}

TEST_F(Recalc, UsesTheFormulasAsEditedAndKeepsRowIDs) {
    Fill(kID, 3);
    const std::vector<qint64> idsBefore = SearchIDs(*conn, [&] {
        TSearchRequest s;
        s.table = TSearchTable::Physical;
        s.devIDs = {kID};
        s.start = At(0);
        s.end = At(2);
        s.ascending = true;
        return s;
    }());
    // A dialog edits the configured channel in place; its slot still holds
    // the old formula until the next read of the file.
    cfg->WithDevice(kPrj, kDev, [](TProject &, TDevice &d) { d.senChs[0].SetCalFormula("[V]/1000+1"); });
    const TRecalcResult r = Recalculate(*conn, Snapshot(), At(0), At(2));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    TDbStatement st(*conn, "SELECT ID, CH01 FROM data_Physical WHERE DeviceID=? ORDER BY DateTime", {kID});
    std::vector<qint64> idsAfter;
    int i = 0;
    while (st.Next()) {
        idsAfter.push_back(st.AsInteger(0));
        EXPECT_DOUBLE_EQ(st.AsFloat(1), RoundTo3((1000 + 11 * i) / 1000.0 + 1));
        ++i;
    }
    EXPECT_EQ(idsAfter, idsBefore);
    // The live slot keeps its formula.
    cfg->WithDevice(kPrj, kDev, [](TProject &, TDevice &d) { EXPECT_EQ(d.senChs_All32[0].calFormula(), "[V]/100"); });
}

TEST_F(Recalc, MissingRowsAreAddedAndRowsWithoutRawDataGo) {
    Fill(kID, 4);
    // One raw row lost its physical row, one physical row lost its raw row.
    conn->Execute("DELETE FROM data_Physical WHERE DeviceID=? AND DateTime=?", {kID, DbDate(At(1))});
    conn->Execute("DELETE FROM data_Original WHERE DeviceID=? AND DateTime=?", {kID, DbDate(At(2))});
    const TRecalcResult r = Recalculate(*conn, Snapshot(), At(0), At(3));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.converted, 3);
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(conn->QueryInt("SELECT count(*) FROM data_Physical WHERE DeviceID=?", {kID}), 3);
    EXPECT_EQ(conn->QueryInt("SELECT count(*) FROM data_Physical p JOIN data_Original o USING (DeviceID, DateTime)"),
              3);
}

TEST_F(Recalc, AnInjectedFailureChangesNothing) {
    Fill(kID, 5);
    const QStringList before = PhysicalDump(*conn);
    const SlotState live = LiveState(*cfg);
    conn->Exec(QString("CREATE TRIGGER fail_upd BEFORE UPDATE ON data_Physical WHEN NEW.DateTime = '%1' "
                       "BEGIN SELECT RAISE(ABORT, 'injected'); END")
                   .arg(dt::ToDbText(At(3))));
    const TRecalcResult r = Recalculate(*conn, Snapshot(), At(0), At(4));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains("injected")) << r.error.toStdString();
    EXPECT_EQ(PhysicalDump(*conn), before);
    EXPECT_EQ(LiveState(*cfg), live);
    // The connection is usable afterwards (no transaction left open).
    conn->Exec("DROP TRIGGER fail_upd");
    EXPECT_TRUE(Recalculate(*conn, Snapshot(), At(0), At(4)).ok);
    EXPECT_NE(PhysicalDump(*conn), before);
}

TEST_F(Recalc, CancelInEitherStepChangesNothing) {
    Fill(kID, 5);
    const QStringList before = PhysicalDump(*conn);
    for (TRecalcPhase stopIn : {TRecalcPhase::Converting, TRecalcPhase::Storing}) {
        std::vector<std::pair<TRecalcPhase, qint64>> seen;
        const TRecalcResult r =
            Recalculate(*conn, Snapshot(), At(0), At(4), [&](TRecalcPhase ph, qint64 done, qint64 total) {
                seen.emplace_back(ph, done);
                EXPECT_EQ(total, 5);
                return !(ph == stopIn && done == 3);
            });
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(PhysicalDump(*conn), before);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), std::make_pair(stopIn, qint64(3)));
    }
}

TEST_F(Recalc, SnapshotOfAnUnknownDeviceIsEmpty) {
    EXPECT_FALSE(RecalcDeviceSnapshot(*cfg, kPrj, "none").has_value());
    EXPECT_FALSE(RecalcDeviceSnapshot(*cfg, "none", kDev).has_value());
    const TDevice d = Snapshot();
    EXPECT_EQ(d.id, kID);
    EXPECT_EQ(d.senChs_All32[1].calFormula(), "([V]-[F])*0.5");
    EXPECT_EQ(d.senChs_All32[1].firstValue, 1200);
}
