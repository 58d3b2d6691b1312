#include "acquisition/conversion.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "acquisition/datarows.h"
#include "acquisition/dbstore.h"
#include "config/config.h"
#include "services/calculator.h"
#include "services/connpool.h"
#include "services/database.h"

namespace {

// Each thread converts with its own evaluator, so mail threads and the main
// thread never share one.
TCalculator &threadCalculator() {
    thread_local TCalculator calc;
    return calc;
}

// Removes CR and LF, then blanks and control characters at both ends.
QString cleanFormula(const QString &f) {
    QString s = f;
    s.remove(QLatin1Char('\r'));
    s.remove(QLatin1Char('\n'));
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20) ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20) --e;
    return s.mid(b, e - b);
}

// A raw value as the formula language can read it: negative values as
// "(0-n)", since there is no unary minus.
QString numberText(int v) {
    if (v >= 0) return QString::number(v);
    return QStringLiteral("(0-") + QString::number(-static_cast<long long>(v)) + QLatin1Char(')');
}

int alarmLevel(const TChannel &c, double v) {
    if (c.alarmL3_Min <= v && v <= c.alarmL3_Max) return 3;
    if (c.alarmL2_Min <= v && v <= c.alarmL2_Max) return 2;
    if (c.alarmL1_Min <= v && v <= c.alarmL1_Max) return 1;
    return 0;
}

double clampTo(const TChannel &c, double v) {
    if (c.lmtMin > v) v = c.lmtMin;
    if (v > c.lmtMax) v = c.lmtMax;
    return v;
}

// Stores a converted value in the slot unless the slot already shows newer
// data.
void showInSlot(TChannel &slot, double value, TDateTime when) {
    if (when < slot.realtimeDT) return;
    slot.realtimeValue = value;
    slot.alarmLev = alarmLevel(slot, value);
    slot.realtimeDT = when;
}

const QString kTokV = QStringLiteral("[V]");
const QString kTokF = QStringLiteral("[F]");
const QString kTokCh = QStringLiteral("[CH");

// "[CH01]" to "[CH32]".
const std::array<QString, 32> &channelTokens() {
    static const std::array<QString, 32> toks = [] {
        std::array<QString, 32> t;
        for (int k = 1; k <= 32; ++k) t[k - 1] = QStringLiteral("[CH%1]").arg(k, 2, 10, QLatin1Char('0'));
        return t;
    }();
    return toks;
}

// The formula of a channel as the conversion evaluates it: parsed once into
// a compiled form with slots for the channel's variables (slot 0 "[V]",
// slots 1 to 32 "[CH01]" to "[CH32]", slot 33 "[F]"), or, where that form
// could read differently from the text with the numbers written in, the
// cleaned text, to be evaluated as it always was.
constexpr int kSlotV = 0;
constexpr int kSlotF = 33;
struct TChannelFormula {
    QString text;  // cleaned
    std::optional<TCompiledFormula> compiled;
    bool usesF = false;  // "[F]" written in capitals: the reference value is used
};

// Variables put in as numbers, as the formula text has always been
// evaluated (also the way for formulas that do not compile).
double statusByText(const QString &formula, int raw) {
    QString expr = formula;
    expr.replace(kTokV, numberText(raw), Qt::CaseInsensitive);
    return threadCalculator().Calc(expr);
}

double sensorByText(const QString &formula, int raw, const std::array<int, 32> &all, int firstValue) {
    QString text = formula;
    text.replace(kTokV, numberText(raw), Qt::CaseInsensitive);
    if (text.contains(kTokCh, Qt::CaseSensitive)) {
        for (int k = 1; k <= 32; ++k) {
            const QString &tok = channelTokens()[k - 1];
            if (text.contains(tok, Qt::CaseSensitive)) text.replace(tok, numberText(all[k - 1]), Qt::CaseInsensitive);
        }
    }
    if (text.contains(kTokF, Qt::CaseSensitive)) text.replace(kTokF, numberText(firstValue), Qt::CaseInsensitive);
    return threadCalculator().Calc(text);
}

bool holdsSlotCharacters(const QString &s) {
    for (QChar c : s)
        if (c.unicode() >= TCompiledFormula::kSlotBase && c.unicode() < TCompiledFormula::kSlotBase + 0x100)
            return true;
    return false;
}

TChannelFormula compileFormula(const QString &calFormula, bool sensor) {
    TChannelFormula f;
    f.text = cleanFormula(calFormula);
    QString t = f.text;
    const bool compilable = !holdsSlotCharacters(t);
    t.replace(kTokV, TCompiledFormula::SlotChar(kSlotV), Qt::CaseInsensitive);
    if (sensor) {
        // The same tests, in the same order, as sensorByText makes.
        if (t.contains(kTokCh, Qt::CaseSensitive)) {
            for (int k = 1; k <= 32; ++k) {
                const QString &tok = channelTokens()[k - 1];
                if (t.contains(tok, Qt::CaseSensitive))
                    t.replace(tok, TCompiledFormula::SlotChar(k), Qt::CaseInsensitive);
            }
        }
        if (t.contains(kTokF, Qt::CaseSensitive)) {
            f.usesF = true;
            t.replace(kTokF, TCompiledFormula::SlotChar(kSlotF), Qt::CaseInsensitive);
        }
    }
    if (compilable) f.compiled = TCompiledFormula::Compile(t);
    return f;
}

// The formulas this thread has met, by their text: each is parsed once, and
// again only when a channel's formula changes. A channel's text that was met
// lately is found without hashing it, by where its characters are: a recent
// hit of characters the string owns keeps a copy that shares them, so they
// stay as they are while the channel's text is not changed (a change gives
// the channel characters of its own); of characters it borrows (a literal)
// it keeps a copy of the text, compared whole.
const TChannelFormula &channelFormula(const QString &calFormula, bool sensor) {
    using Parsed = std::shared_ptr<const TChannelFormula>;
    struct Recent {
        const QChar *chars = nullptr;
        QString text;
        Parsed parsed;
    };
    // Pairs of places (the one used last first), chosen by where the
    // characters lie.
    constexpr size_t kPairs = 256;
    thread_local QHash<QString, Parsed> cache[2];
    thread_local std::array<std::array<Recent, 2>, kPairs> recent[2];
    const int which = sensor ? 1 : 0;
    const QChar *chars = calFormula.constData();
    const quint64 mixed = quint64(reinterpret_cast<quintptr>(chars)) * 0x9E3779B97F4A7C15ULL;
    std::array<Recent, 2> &pair = recent[which][(mixed >> 32) % kPairs];
    const bool owned = calFormula.data_ptr().isMutable();
    auto same = [&](const Recent &r) {
        return r.parsed && r.chars == chars && r.text.size() == calFormula.size() &&
               (owned ? r.text.data_ptr().isSharedWith(calFormula.data_ptr()) : r.text == calFormula);
    };
    if (same(pair[0])) return *pair[0].parsed;
    if (same(pair[1])) {
        std::swap(pair[0], pair[1]);
        return *pair[0].parsed;
    }
    QHash<QString, Parsed> &c = cache[which];
    auto it = c.constFind(calFormula);
    if (it == c.constEnd()) {
        if (c.size() >= 4096) c.clear();  // formulas edited many times over
        it = c.insert(calFormula, std::make_shared<const TChannelFormula>(compileFormula(calFormula, sensor)));
    }
    pair[1] = std::move(pair[0]);
    pair[0] = Recent{chars, owned ? calFormula : QString(calFormula.constData(), calFormula.size()), *it};
    return *pair[0].parsed;
}

double convertStatus(TStatusChannel &slot, int raw, TDateTime when) {
    try {
        const TChannelFormula &f = channelFormula(slot.calFormula, false);
        double v = 0;
        if (f.compiled) {
            const double x = raw;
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
        const TChannelFormula &f = channelFormula(slot.calFormula, true);
        // A device without stored rows takes its first raw value as reference.
        if (f.usesF && slot.firstValue == kNoFirstValue) slot.firstValue = raw;
        double v = 0;
        if (f.compiled) {
            double x[kSlotF + 1];
            x[kSlotV] = raw;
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
    for (TStatusChannel &c : dev.staChs)
        if (c.chNum >= 1 && c.chNum <= kStatusSlots) c.realtimeValue = dev.staChs_All4[c.chNum - 1].realtimeValue;
    for (TSensorChannel &c : dev.senChs)
        if (c.chNum >= 1 && c.chNum <= kSensorSlots) c.realtimeValue = dev.senChs_All32[c.chNum - 1].realtimeValue;
}

}  // namespace

double EvaluateChannelFormula(const QString &calFormula, bool sensor, int raw, const std::array<int, 32> &all,
                              int firstValue, bool compiled) {
    const TChannelFormula &f = channelFormula(calFormula, sensor);
    if (!compiled || !f.compiled)
        return sensor ? sensorByText(f.text, raw, all, firstValue) : statusByText(f.text, raw);
    double x[kSlotF + 1];
    x[kSlotV] = raw;
    for (int k = 0; k < 32; ++k) x[k + 1] = all[k];
    x[kSlotF] = firstValue;
    return f.compiled->Evaluate(x);
}

bool ChannelFormulaCompiles(const QString &calFormula, bool sensor) {
    return channelFormula(calFormula, sensor).compiled.has_value();
}

static void convertWithDevice(TDevice &dev, const TMonitorDataSource &source, TMonitorDataPhysical &physical) {
    const int raws[4] = {source.batVol, source.chgVol, source.sigValue, source.temperature};
    const TDateTime when = source.datetime;
    double *fields[4] = {&physical.batVol, &physical.chgVol, &physical.sigValue, &physical.temperature};
    for (int j = 0; j < kStatusSlots; ++j) *fields[j] = convertStatus(dev.staChs_All4[j], raws[j], when);
    for (int j = 0; j < kSensorSlots; ++j)
        physical.chValue[j] = convertSensor(dev.senChs_All32[j], source.chValue[j], source.chValue, when);
    copyRealtimeToLists(dev);
}

void CalcPhysicalData(const TMonitorDataSource &source, TMonitorDataPhysical &physical) {
    if (!myConfig) {
        CopyRawToPhysical(source, physical);
        return;
    }
    CalcPhysicalData(*myConfig, source, physical);
}

void CalcPhysicalData(TConfig &cfg, const TMonitorDataSource &source, TMonitorDataPhysical &physical) {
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
            const QString id = cfg.GetDevIDFromPrjNameAndDevName(r.prjName, r.devName);
            const auto row = SelectNewestPhysical(**conn, id);
            const bool hasRow = row.has_value();
            std::array<double, kRowValues> values{};
            TDateTime when = 0;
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
            const TDateTime last = SelectNewestOriginalTime(**conn, r.id).value_or(dt::Encode(2000, 1, 1));
            withListedDevice(cfg, r, [&](TDevice &d) { d.lastDateDT = last; });
        } catch (const std::exception &) {
        }
    }
}
