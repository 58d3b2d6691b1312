// Re-calculation of the physical rows of one device over a span of time from
// its raw rows, with the device's current formulas.
//
// It works in two steps. First every raw row of the span is converted on a
// private copy of the device (the live channel slots, their real-time values,
// alarm levels and reference values stay as they are), the copy's slots
// taking the settings of the configured channels as they stand now. Then, in
// one write transaction, each converted row replaces the physical row of its
// device and time (kept under its ID, or added when there was none), rounded
// as the row writer rounds, and physical rows of the span that have no raw row
// go. An error or a cancel before the commit leaves data_Physical as it was.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "acquisition/monitordata.h"
#include "config/records.h"
#include "services/database.h"
#include "services/datetime.h"

class TConfig;

// A private copy of the device named prjName / devName whose slots hold the
// current settings of its configured channels (formulas, limits, bands) and
// the live run-time fields (reference values among them). nullopt when there
// is no such device.
std::optional<TDevice> RecalcDeviceSnapshot(TConfig &cfg, const QString &prjName, const QString &devName);

// Phase and rows done so far; total is the row count of the span.
enum class TRecalcPhase { Converting, Storing };
// Returning false cancels.
using TRecalcProgress = std::function<bool(TRecalcPhase phase, qint64 done, qint64 total)>;

struct TRecalcResult {
    bool ok = false;
    bool cancelled = false;
    qint64 converted = 0;  // raw rows converted
    qint64 stored = 0;     // physical rows written
    qint64 removed = 0;    // physical rows without a raw row that went
    QString error;
};

// Converts the raw rows of dev (its id) in [start, end] in time order; each
// physical row as the conversion gives it, unrounded. Returns nullopt when
// cancelled. Throws TDbError.
std::optional<std::vector<TMonitorDataPhysical>> RecalcConvert(TDbConnection &conn, TDevice dev, TDateTime start,
                                                               TDateTime end, const TRecalcProgress &progress = {});
// Writes converted rows for dev's id in [start, end] in one transaction (see
// above). Returns false when cancelled (nothing changed). Throws TDbError,
// after which nothing changed either.
bool RecalcStore(TDbConnection &conn, const QString &devID, TDateTime start, TDateTime end,
                 const std::vector<TMonitorDataPhysical> &rows, const TRecalcProgress &progress = {},
                 qint64 *removed = nullptr);

// Both steps; never throws.
TRecalcResult Recalculate(TDbConnection &conn, const TDevice &dev, TDateTime start, TDateTime end,
                          const TRecalcProgress &progress = {});
