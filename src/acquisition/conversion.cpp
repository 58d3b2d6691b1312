/*
 * Turns a device's raw mail values into physical values and loads per-device state from the
 * database at start-up. CalcPhysicalData first copies the raw values, then, for every device with
 * the source's id, converts its 4 status and 32 sensor slots one by one. Each slot uses its
 * compiled formula or, failing that, text substitution evaluated by the thread's own calculator;
 * the result is clamped, given an alarm level, shown in the slot and mirrored into the configured
 * channel lists. The loads list the devices under the configuration lock, query without it, then
 * write each result back through withListedDevice, which finds the device again if the lists
 * moved.
 */
#include "acquisition/conversion.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "acquisition/datarows.h"
#include "acquisition/dbstore.h"
#include "config/channelformula.h"
#include "config/config.h"
#include "services/calculator.h"
#include "services/connpool.h"
#include "services/database.h"

namespace {

// Each thread converts with its own evaluator, so mail threads and the main
// thread never share one.
TCalculator &threadCalculator() {
    // thread_local gives each thread its own calculator, built on that thread's first call, so no
    // lock is needed around Calc.
    thread_local TCalculator calc;
    return calc;
}

// A raw value as the formula language can read it: negative values as
// "(0-n)", since there is no unary minus.
QString numberText(int v) {
    if (v >= 0) return QString::number(v);
    // Widened to long long before negating so the lowest int does not overflow; for example -5
    // becomes "(0-5)".
    return QStringLiteral("(0-") + QString::number(-static_cast<long long>(v)) + QLatin1Char(')');
}

// Level 3 is tested first, so a value inside overlapping bands gets the highest matching level; a
// value in no band gives 0.
int alarmLevel(const TChannel &c, double v) {
    if (c.alarmL3_Min <= v && v <= c.alarmL3_Max) return 3;
    if (c.alarmL2_Min <= v && v <= c.alarmL2_Max) return 2;
    if (c.alarmL1_Min <= v && v <= c.alarmL1_Max) return 1;
    return 0;
}

// With lmtMin 0 and lmtMax 100, 150 becomes 100 and -3 becomes 0; if lmtMin exceeds lmtMax the
// result always ends at lmtMax.
double clampTo(const TChannel &c, double v) {
    if (c.lmtMin > v) v = c.lmtMin;
    if (v > c.lmtMax) v = c.lmtMax;
    return v;
}

// Stores a converted value in the slot unless the slot already shows newer
// data.
void showInSlot(TChannel &slot, double value, TDateTime when) {
    // Only strictly older data is dropped, so a value with the same timestamp replaces the shown
    // one.
    if (when < slot.realtimeDT) return;
    slot.realtimeValue = value;
    slot.alarmLev = alarmLevel(slot, value);
    slot.realtimeDT = when;
}

const QString kTokV = QStringLiteral("[V]");
const QString kTokF = QStringLiteral("[F]");
const QString kTokCh = QStringLiteral("[CH");

// Positions in the compiled formula's input array: the raw value at kSlotV, channel k at index k,
// and the reference value at kSlotF, the last index.
constexpr int kSlotV = TChannelFormula::kSlotV;
constexpr int kSlotF = TChannelFormula::kSlotF;

// Variables put in as numbers, as the formula text has always been
// evaluated (also the way for formulas that do not compile).
double statusByText(const QString &formula, int raw) {
    QString expr = formula;
    expr.replace(kTokV, numberText(raw), Qt::CaseInsensitive);
    return threadCalculator().Calc(expr);
}

// [V] is replaced first, then each channel token from 1 to 32, then [F]; the channel loop is
// skipped when no "[CH" appears at all.
double sensorByText(const QString &formula, int raw, const std::array<int, 32> &all, int firstValue) {
    QString text = formula;
    text.replace(kTokV, numberText(raw), Qt::CaseInsensitive);
    if (text.contains(kTokCh, Qt::CaseSensitive)) {
        for (int k = 1; k <= 32; ++k) {
            const QString &tok = ChannelVariableToken(k);
            if (text.contains(tok, Qt::CaseSensitive)) text.replace(tok, numberText(all[k - 1]), Qt::CaseInsensitive);
        }
    }
    if (text.contains(kTokF, Qt::CaseSensitive)) text.replace(kTokF, numberText(firstValue), Qt::CaseInsensitive);
    return threadCalculator().Calc(text);
}

// When evaluation throws, the raw value is returned unconverted and the slot is not touched, so it
// keeps showing its last good value.
double convertStatus(TStatusChannel &slot, int raw, TDateTime when) {
    try {
        const TChannelFormula &f = slot.ParsedFormula();
        double v = 0;
        if (f.compiled) {
            const double x = raw;
            // A status formula reads only the raw value, so one double is enough as input.
            v = f.compiled->Evaluate(&x);
        } else {
            v = statusByText(f.text, raw);
        }
        v = clampTo(slot, v);
        showInSlot(slot, v, when);
        return v;
    } catch (const std::exception &) {
        return raw;
    }
}

double convertSensor(TSensorChannel &slot, int raw, const std::array<int, 32> &all, TDateTime when) {
    try {
        const TChannelFormula &f = slot.ParsedFormula();
        // A device without stored rows takes its first raw value as reference.
        if (f.usesF && slot.firstValue == kNoFirstValue) slot.firstValue = raw;
        double v = 0;
        if (f.compiled) {
            double x[kSlotF + 1];
            x[kSlotV] = raw;
            // Every sensor formula sees all 32 raw channel values of the same mail, not only its
            // own.
            for (int k = 0; k < 32; ++k) x[k + 1] = all[k];
            x[kSlotF] = slot.firstValue;
            v = f.compiled->Evaluate(x);
        } else {
            v = sensorByText(f.text, raw, all, slot.firstValue);
        }
        v = clampTo(slot, v);
        showInSlot(slot, v, when);
        return v;
    } catch (const std::exception &) {
        return raw;
    }
}

// Copies the slots' realtimeValue into the configured channels; a channel
// whose number has no slot is left alone.
void copyRealtimeToLists(TDevice &dev) {
    // A channel whose number lies outside 1..kStatusSlots or 1..kSensorSlots keeps its
    // realtimeValue.
    for (TStatusChannel &c : dev.staChs)
        if (c.chNum >= 1 && c.chNum <= kStatusSlots) c.realtimeValue = dev.staChs_All4[c.chNum - 1].realtimeValue;
    for (TSensorChannel &c : dev.senChs)
        if (c.chNum >= 1 && c.chNum <= kSensorSlots) c.realtimeValue = dev.senChs_All32[c.chNum - 1].realtimeValue;
}

}  // namespace

// Parses the text on every call, and neither clamps nor touches any slot; exceptions reach the
// caller. compiled=false forces the text path even when a compiled form exists.
double EvaluateChannelFormula(const QString &calFormula, bool sensor, int raw, const std::array<int, 32> &all,
                              int firstValue, bool compiled) {
    const std::shared_ptr<const TChannelFormula> parsed = TChannelFormula::Parse(calFormula, sensor);
    const TChannelFormula &f = *parsed;
    if (!compiled || !f.compiled)
        return sensor ? sensorByText(f.text, raw, all, firstValue) : statusByText(f.text, raw);
    double x[kSlotF + 1];
    x[kSlotV] = raw;
    for (int k = 0; k < 32; ++k) x[k + 1] = all[k];
    x[kSlotF] = firstValue;
    return f.compiled->Evaluate(x);
}

bool ChannelFormulaCompiles(const QString &calFormula, bool sensor) {
    return TChannelFormula::Parse(calFormula, sensor)->compiled.has_value();
}

static void convertWithDevice(TDevice &dev, const TMonitorDataSource &source, TMonitorDataPhysical &physical) {
    // The order of raws matches fields, so the first status slot gives batVol and the fourth
    // temperature.
    const int raws[4] = {source.batVol, source.chgVol, source.sigValue, source.temperature};
    const TDateTime when = source.datetime;
    double *fields[4] = {&physical.batVol, &physical.chgVol, &physical.sigValue, &physical.temperature};
    for (int j = 0; j < kStatusSlots; ++j) *fields[j] = convertStatus(dev.staChs_All4[j], raws[j], when);
    for (int j = 0; j < kSensorSlots; ++j)
        physical.chValue[j] = convertSensor(dev.senChs_All32[j], source.chValue[j], source.chValue, when);
    copyRealtimeToLists(dev);
}

void CalcPhysicalData(const TMonitorDataSource &source, TMonitorDataPhysical &physical) {
    // Without a global configuration the physical record is just the raw values.
    if (!myConfig) {
        CopyRawToPhysical(source, physical);
        return;
    }
    CalcPhysicalData(*myConfig, source, physical);
}

void CalcPhysicalData(TConfig &cfg, const TMonitorDataSource &source, TMonitorDataPhysical &physical) {
    // Copying first means an id that matches no device yields the raw values; when several devices
    // share the id, each converts in turn and the last one's results remain in physical.
    CopyRawToPhysical(source, physical);

    cfg.ForEachDeviceWithID(source.devID, [&](TProject &, TDevice &dev) { convertWithDevice(dev, source, physical); });
}

void CalcPhysicalDataWithDevice(TDevice &dev, const TMonitorDataSource &source, TMonitorDataPhysical &physical) {
    CopyRawToPhysical(source, physical);
    convertWithDevice(dev, source, physical);
}

// ---------------------------------------------------------------------------
// Start-up loads. Each borrows one pooled connection for its whole run. The
// configuration's lock is not held while a query runs: the devices are
// listed first, each result is then written into its device under the lock.

namespace {

// Position plus names and id, taken under the lock, so the device can be found again after the
// lock was released.
struct DeviceRef {
    size_t prj = 0, dev = 0;
    QString prjName, devName, id;
};

std::vector<DeviceRef> listDevices(TConfig &cfg) {
    std::vector<DeviceRef> out;
    auto lock = cfg.Lock();
    const TProjects &prjs = cfg.Projects();
    for (size_t p = 0; p < prjs.size(); ++p)
        for (size_t d = 0; d < prjs[p].devs.size(); ++d)
            out.push_back({p, d, prjs[p].name, prjs[p].devs[d].name, prjs[p].devs[d].id});
    return out;
}

// Calls f on the listed device: at its position when that still holds the
// same device, otherwise on the first device of that project and name.
void withListedDevice(TConfig &cfg, const DeviceRef &r, const std::function<void(TDevice &)> &f) {
    auto lock = cfg.Lock();
    TProjects &prjs = cfg.Projects();
    if (r.prj < prjs.size() && r.dev < prjs[r.prj].devs.size()) {
        TDevice &d = prjs[r.prj].devs[r.dev];
        // The stored position is used only if project name, device name and id all still match;
        // otherwise the device is looked up by project and device name.
        if (prjs[r.prj].name == r.prjName && d.name == r.devName && d.id == r.id) {
            f(d);
            return;
        }
    }
    cfg.WithDevice(r.prjName, r.devName, [&](TProject &, TDevice &d) { f(d); });
}

// Borrows the load's connection; nullptr when the pool lends none.
std::unique_ptr<TPooledConn> borrow(TDataConnectionPool *pool) {
    try {
        // Any exception from the pooled connection's constructor becomes nullptr, so each load can
        // go on or stop without a connection.
        return std::make_unique<TPooledConn>(pool, 2000);
    } catch (const std::exception &) {
        return nullptr;
    }
}

}  // namespace

void LoadFirstValues() {
    if (myConfig) LoadFirstValues(*myConfig, myConnPool);
}

void LoadFirstValues(TConfig &cfg, TDataConnectionPool *pool) {
    const std::vector<DeviceRef> devs = listDevices(cfg);
    std::unique_ptr<TPooledConn> conn = borrow(pool);
    // Without a connection every device still gets kNoFirstValue in all slots, so its sensors take
    // their next raw value as reference.
    for (const DeviceRef &r : devs) {
        // Raw values of the newest stored row; those read before a failure count.
        std::array<int, kRowValues> values{};
        values.fill(kNoFirstValue);
        if (conn) {
            try {
                if (const auto row = SelectNewestOriginal(**conn, r.id)) values = RowValues(*row);
            } catch (const std::exception &) {
            }
        }
        withListedDevice(cfg, r, [&](TDevice &d) {
            for (int j = 0; j < kStatusSlots; ++j) d.staChs_All4[j].firstValue = values[j];
            for (int k = 0; k < kSensorSlots; ++k) d.senChs_All32[k].firstValue = values[kStatusSlots + k];
            for (TStatusChannel &c : d.staChs)
                c.firstValue = d.staChs_All4[std::clamp(c.chNum, 1, kStatusSlots) - 1].firstValue;
            for (TSensorChannel &c : d.senChs)
                c.firstValue = d.senChs_All32[std::clamp(c.chNum, 1, kSensorSlots) - 1].firstValue;
        });
    }
}

void RefreshRealtimeFromPhysical() {
    if (myConfig) RefreshRealtimeFromPhysical(*myConfig, myConnPool);
}

void RefreshRealtimeFromPhysical(TConfig &cfg, TDataConnectionPool *pool) {
    const std::vector<DeviceRef> devs = listDevices(cfg);
    std::unique_ptr<TPooledConn> conn = borrow(pool);
    if (!conn) return;  // every device keeps its values
    for (const DeviceRef &r : devs) {
        try {
            // The id is looked up again by names rather than taken from the list.
            const QString id = cfg.GetDevIDFromPrjNameAndDevName(r.prjName, r.devName);
            const auto row = SelectNewestPhysical(**conn, id);
            const bool hasRow = row.has_value();
            std::array<double, kRowValues> values{};
            TDateTime when = 0;
            // With no stored row every value stays 0 and realtimeDT becomes 0, so the next
            // converted mail is never older and always shows.
            if (hasRow) {
                values = RowValues(*row);
                when = row->datetime;
            }
            withListedDevice(cfg, r, [&](TDevice &d) {
                for (int j = 0; j < kStatusSlots; ++j) {
                    TStatusChannel &s = d.staChs_All4[j];
                    s.realtimeValue = values[j];
                    if (hasRow) s.alarmLev = alarmLevel(s, s.realtimeValue);
                    s.realtimeDT = when;
                }
                for (int k = 0; k < kSensorSlots; ++k) {
                    TSensorChannel &s = d.senChs_All32[k];
                    s.realtimeValue = values[kStatusSlots + k];
                    // Sensor slots lose their alarm level when there is no row.
                    s.alarmLev = hasRow ? alarmLevel(s, s.realtimeValue) : 0;
                    s.realtimeDT = when;
                }
                copyRealtimeToLists(d);
            });
        } catch (const std::exception &) {
            // this device keeps its former values
        }
    }
}

void RefreshDeviceLastDataTime() {
    if (myConfig) RefreshDeviceLastDataTime(*myConfig, myConnPool);
}

void RefreshDeviceLastDataTime(TConfig &cfg, TDataConnectionPool *pool) {
    const std::vector<DeviceRef> devs = listDevices(cfg);
    std::unique_ptr<TPooledConn> conn = borrow(pool);
    if (!conn) return;
    for (const DeviceRef &r : devs) {
        try {
            // A device with no stored row gets the fixed default time encoded here; a query that
            // throws leaves the device's former lastDateDT.
            const TDateTime last = SelectNewestOriginalTime(**conn, r.id).value_or(dt::Encode(2000, 1, 1));
            withListedDevice(cfg, r, [&](TDevice &d) { d.lastDateDT = last; });
        } catch (const std::exception &) {
        }
    }
}
