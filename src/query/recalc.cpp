/*
 * Recomputes one device's physical rows from its raw rows. RecalcDeviceSnapshot copies the device
 * out of the configuration and moves each configured channel's settings into its numbered slot.
 * RecalcConvert then reads the raw rows of the span oldest first and converts each one on that
 * copy. RecalcStore writes the converted rows and deletes physical rows of the span that have no
 * raw row, all inside one transaction. Recalculate runs the two database steps in that order and
 * turns a cancel or an exception into its result.
 */
#include "query/recalc.h"

#include <exception>

#include "acquisition/conversion.h"
#include "acquisition/datarows.h"
#include "acquisition/dbstore.h"
#include "config/config.h"

namespace {

// The settings of a configured channel in its slot; the slot keeps its
// run-time fields.
template <class Ch>
void takeSettings(Ch &slot, const Ch &configured) {
    // Starting from the configured channel and then copying back the slot's run-time values means
    // only the settings in the slot change.
    Ch s = configured;
    s.firstValue = slot.firstValue;
    s.realtimeValue = slot.realtimeValue;
    s.alarmLev = slot.alarmLev;
    s.realtimeDT = slot.realtimeDT;
    slot = s;
}

QString valueColumns() { return DataValueColumns().join(QLatin1Char(',')); }

const QString &upsertSql() {
    // The statement text is built once, on first use, and every later call reuses it.
    static const QString sql = [] {
        QStringList marks, sets;
        // The placeholder count 2 + kRowValues must equal the number of names in
        // DataValueColumns(), which are the values BindDataRow binds from parameter 1 on.
        for (int k = 0; k < 2 + kRowValues; ++k) marks += QStringLiteral("?");
        // When a row with the same DeviceID and DateTime already exists, only its status and
        // channel columns are overwritten, so that physical row keeps its ID.
        for (const QString &c : StatusColumnNames() + ChannelColumnNames())
            sets += c + QStringLiteral("=excluded.") + c;
        return QStringLiteral("INSERT INTO data_Physical (") + valueColumns() + QStringLiteral(") VALUES (") +
               marks.join(QLatin1Char(',')) + QStringLiteral(") ON CONFLICT(DeviceID, DateTime) DO UPDATE SET ") +
               sets.join(QLatin1Char(','));
    }();
    return sql;
}

}  // namespace

std::optional<TDevice> RecalcDeviceSnapshot(TConfig &cfg, const QString &prjName, const QString &devName) {
    std::optional<TDevice> copy;
    // The device is copied inside the callback, so the later steps work on the copy and never on
    // the live configuration.
    cfg.WithDevice(prjName, devName, [&](TProject &, TDevice &d) { copy = d; });
    if (!copy) return copy;
    // Channel numbers are 1-based, so chNum 5 lands in slot index 4. Numbers outside 1 to the slot
    // count are skipped.
    for (const TStatusChannel &c : copy->staChs)
        if (c.chNum >= 1 && c.chNum <= kStatusSlots) takeSettings(copy->staChs_All4[c.chNum - 1], c);
    for (const TSensorChannel &c : copy->senChs)
        if (c.chNum >= 1 && c.chNum <= kSensorSlots) takeSettings(copy->senChs_All32[c.chNum - 1], c);
    return copy;
}

std::optional<std::vector<TMonitorDataPhysical>> RecalcConvert(TDbConnection &conn, TDevice dev, TDateTime start,
                                                               TDateTime end, const TRecalcProgress &progress) {
    const TDbParams params{dev.id, DbDate(start), DbDate(end)};
    const qint64 total = conn.QueryInt(
        QStringLiteral("SELECT count(*) FROM data_Original WHERE DeviceID=? AND DateTime>=? AND DateTime<=?"), params);
    std::vector<TMonitorDataPhysical> out;
    // A negative count would wrap when cast to size_t, so it is clamped to 0 before the reserve.
    out.reserve(static_cast<size_t>(std::max<qint64>(0, total)));
    // Oldest first, so that a reference value first set during the run comes
    // from the oldest row, as it would have when the rows arrived.
    TDbStatement st(conn,
                    QStringLiteral("SELECT ") + valueColumns() +
                        QStringLiteral(" FROM data_Original WHERE DeviceID=? AND DateTime>=? AND DateTime<=? "
                                       "ORDER BY DateTime"),
                    params);
    TMonitorDataPhysical ph;
    while (st.Next()) {
        // ph is reused for every row and pushed by value. dev is a by-value copy, so any state the
        // conversion carries from row to row stays in that copy.
        CalcPhysicalDataWithDevice(dev, ReadRawDataRow(st, 0), ph);
        out.push_back(ph);
        // The total handed to progress is never below done. If 100 rows were counted and a 101st
        // is read, the total reported becomes 101.
        if (progress && !progress(TRecalcPhase::Converting, qint64(out.size()), std::max<qint64>(total, out.size())))
            return std::nullopt;
    }
    return out;
}

bool RecalcStore(TDbConnection &conn, const QString &devID, TDateTime start, TDateTime end,
                 const std::vector<TMonitorDataPhysical> &rows, const TRecalcProgress &progress, qint64 *removed) {
    TDbTransaction tr(conn);
    const qint64 total = qint64(rows.size());
    qint64 done = 0;
    {
        // The statement lives in its own block, so it is destroyed before the DELETE and the
        // commit run.
        TDbStatement st(conn, upsertSql());
        for (const TMonitorDataPhysical &d : rows) {
            st.Reset();
            BindDataRow(st, 1, d);
            st.Execute();
            ++done;
            // This return happens before Commit, so the transaction is never committed.
            if (progress && !progress(TRecalcPhase::Storing, done, total)) return false;  // rolled back
        }
    }
    // This runs after the upserts and inside the same transaction. It removes physical rows of the
    // span whose device and time no longer have a raw row.
    const int gone = conn.Execute(
        QStringLiteral("DELETE FROM data_Physical WHERE DeviceID=? AND DateTime>=? AND DateTime<=? AND NOT EXISTS "
                       "(SELECT 1 FROM data_Original o WHERE o.DeviceID=data_Physical.DeviceID "
                       "AND o.DateTime=data_Physical.DateTime)"),
        {devID, DbDate(start), DbDate(end)});
    if (removed) *removed = gone;
    tr.Commit();
    return true;
}

TRecalcResult Recalculate(TDbConnection &conn, const TDevice &dev, TDateTime start, TDateTime end,
                          const TRecalcProgress &progress) {
    TRecalcResult res;
    try {
        auto rows = RecalcConvert(conn, dev, start, end, progress);
        if (!rows) {
            res.cancelled = true;
            return res;
        }
        res.converted = qint64(rows->size());
        qint64 removed = 0;
        if (!RecalcStore(conn, dev.id, start, end, *rows, progress, &removed)) {
            res.cancelled = true;
            return res;
        }
        // Every converted row was upserted, so stored equals converted.
        res.stored = res.converted;
        res.removed = removed;
        res.ok = true;
    } catch (const std::exception &e) {
        res.error = QString::fromUtf8(e.what());
    }
    return res;
}
