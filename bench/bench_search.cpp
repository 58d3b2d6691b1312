// Speed of the search page's work on stored data:
// - the first screen of a search of one device over one month in a database
//   of VARN_BENCH_SEARCH_ROWS rows per table (default 10,000,000; 1,000,000
//   when the CI variable is set), against a
//   limit of 50 ms, with the query plan's verdict on the (DeviceID, DateTime)
//   index;
// - re-calculation of 100,000 raw rows, rows per second against the bare
//   conversion of the same rows (goal: at least half of it);
// - the search grid on a result of 1,000,000 rows (all devices): Ctrl+End
//   from the key to the last row painted, against a goal of 500 ms, and the
//   page index read on the worker after the search that makes it possible.
//
// The large database is generated once (one transaction, one prepared
// statement) and cached under build/bench-data/ keyed by the schema and the
// row count, so reruns reuse it; the generation time is printed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>
#include <random>
#include <sqlite3.h>

#include "acquisition/conversion.h"
#include "acquisition/dbstore.h"
#include "bench_device.h"
#include "bench_paths.h"
#include "config/config.h"
#include "query/recalc.h"
#include "query/search.h"
#include "rate_reporter.h"
#include "ui/pages/search/searchmodel.h"

namespace {

// Generation writes one row per device per time slot, so MonthsHeld and GridRequest divide row
// counts by this to get the number of slots.
constexpr int kDevices = 100;
// Rows asked of the cursor per search, counted as one screen.
constexpr int kScreenRows = 200;  // the grid's first page
// Compared in main against 1000 / rate, the milliseconds per screen.
constexpr double kLimitMs = 50;
// One row per device every ten minutes.
constexpr double kStepDays = 10.0 / 1440.0;
// Base time of the generated rows, of the month numbering in MonthOf and of the re-calculation
// rows.
TDateTime Start() { return dt::Encode(2024, 1, 1); }

// Stays empty when the database could not be prepared; every search benchmark then skips with "no
// database".
QString gDbPath;
qint64 gRows = 0;

QString SourceDir() { return BenchSourceDir(); }

// A value that does not parse or is not above zero falls back to the default sizes.
qint64 RowsPerTable() {
    bool ok = false;
    const qint64 n = qgetenv("VARN_BENCH_SEARCH_ROWS").toLongLong(&ok);
    if (ok && n > 0) return n;
    // Continuous integration runs a smaller database unless told otherwise.
    return qEnvironmentVariableIsEmpty("CI") ? 10000000 : 1000000;
}

// Zero-padded to three digits, e.g. 7 gives DEV007, so the 100 devices run DEV000 to DEV099.
QString DeviceId(int i) { return QStringLiteral("DEV%1").arg(i, 3, 10, QLatin1Char('0')); }

// Prints the failing statement with SQLite's message, frees that message and reports false.
bool Exec(sqlite3 *db, const char *sql) {
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
    std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
    sqlite3_free(err);
    return false;
}

// Fills both tables with rows time slot by time slot, every device in each
// slot, as mails would arrive.
bool Generate(const QString &path, qint64 rows) {
    // The schema is opened before the old file is removed, so a missing schema leaves the path
    // untouched.
    QFile schema(SourceDir() + QStringLiteral("/data/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly)) return false;
    // Removed so that the open below creates a fresh, empty file.
    QFile::remove(path);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        return false;
    // Durability is switched off and all inserts share one transaction, since a failed generation
    // is discarded by PrepareDatabase; the negative cache size is in KiB, about 1 GB.
    bool ok = Exec(db, schema.readAll().constData()) && Exec(db, "PRAGMA journal_mode=OFF") &&
              Exec(db, "PRAGMA synchronous=OFF") && Exec(db, "PRAGMA cache_size=-1000000") && Exec(db, "BEGIN");
    // After a failure the second table is not started.
    for (const char *table : {"data_Original", "data_Physical"}) {
        if (!ok) break;
        // Six named columns plus CH01 to CH32 make 38, matching the two placeholders and 36 more.
        QString sql = QStringLiteral("INSERT INTO %1 (DateTime,DeviceID,BatVol,ChgVol,SigValue,TempValue").arg(table);
        for (int k = 1; k <= 32; ++k) sql += QStringLiteral(",CH%1").arg(k, 2, 10, QLatin1Char('0'));
        sql += QStringLiteral(") VALUES (?,?") + QStringLiteral(",?").repeated(36) + QLatin1Char(')');
        sqlite3_stmt *st = nullptr;
        ok = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK;
        // data_Physical gets the raw value over 100 as a double, data_Original the raw integer.
        const bool physical = QLatin1String(table) == QLatin1String("data_Physical");
        // The ids are kept as UTF-8 bytes for the whole table, so the SQLITE_STATIC bindings point
        // at live memory during each step.
        std::vector<QByteArray> ids;
        for (int d = 0; d < kDevices; ++d) ids.push_back(DeviceId(d).toUtf8());
        qint64 done = 0;
        // The slot advances until done reaches rows, so the last slot may be partial: with rows =
        // 250, slots 0 and 1 hold all 100 devices and slot 2 only DEV000 to DEV049.
        for (qint64 slot = 0; ok && done < rows; ++slot) {
            // Slot n is Start plus n times ten minutes; this buffer lives through the inner loop,
            // as SQLITE_STATIC needs.
            const QByteArray when = dt::ToDbText(Start() + slot * kStepDays).toUtf8();
            for (int d = 0; d < kDevices && done < rows; ++d, ++done) {
                // Reset makes the statement runnable again; all 38 bindings are overwritten below.
                sqlite3_reset(st);
                sqlite3_bind_text(st, 1, when.constData(), int(when.size()), SQLITE_STATIC);
                sqlite3_bind_text(st, 2, ids[size_t(d)].constData(), int(ids[size_t(d)].size()), SQLITE_STATIC);
                for (int c = 0; c < 36; ++c) {
                    // Deterministic values in 0..65535, e.g. done = 1 gives 7 for c = 0 and 138
                    // for c = 1.
                    const int raw = int((done * 7 + c * 131) % 65536);
                    if (physical)
                        sqlite3_bind_double(st, 3 + c, raw / 100.0);
                    else
                        sqlite3_bind_int(st, 3 + c, raw);
                }
                // A failed step clears ok; the outer loop then ends after the current slot.
                if (sqlite3_step(st) != SQLITE_DONE) ok = false;
            }
        }
        // Also reached when prepare failed and st is null, which sqlite3_finalize accepts.
        sqlite3_finalize(st);
    }
    // COMMIT runs only if all inserts worked; ANALYZE gives the planner statistics for the index
    // check in main, and WAL is set once the bulk load is done.
    ok = ok && Exec(db, "COMMIT") && Exec(db, "ANALYZE") && Exec(db, "PRAGMA journal_mode=WAL");
    sqlite3_close(db);
    return ok;
}

// The cached database of the wanted size, generated when missing.
QString PrepareDatabase(qint64 rows) {
    // The cache key is the first 10 hex digits of the schema's SHA-1, so a changed schema gets a
    // new file name.
    QFile schema(SourceDir() + QStringLiteral("/data/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly)) return {};
    const QString key =
        QString::fromLatin1(QCryptographicHash::hash(schema.readAll(), QCryptographicHash::Sha1).toHex().left(10));
    const QString dir = QStringLiteral(VARN_BENCH_DATA_DIR);
    QDir().mkpath(dir);
    // E.g. search-1000000-<key>.mdb, so each row count has its own cached file.
    const QString path = QDir(dir).filePath(QStringLiteral("search-%1-%2.mdb").arg(rows).arg(key));
    // An existing file is reused as it is, without looking at its contents.
    if (QFileInfo::exists(path)) {
        std::printf("search database: %lld rows per table, cached in %s\n", rows, qPrintable(path));
        return path;
    }
    // Built under a .part name and renamed only on success, so a failed or interrupted generation
    // never leaves a file the next run would pick up.
    const QString part = path + QStringLiteral(".part");
    QElapsedTimer clock;
    clock.start();
    std::printf("search database: generating %lld rows per table in %s ...\n", rows, qPrintable(path));
    // Flushed so the message shows before the long generation starts.
    std::fflush(stdout);
    if (!Generate(part, rows) || !QFile::rename(part, path)) {
        QFile::remove(part);
        return {};
    }
    const double s = clock.elapsed() / 1000.0;
    // Twice the row count, as both tables are filled.
    std::printf("search database: generated in %.1f s (%.0f rows per second)%s\n", s, 2.0 * rows / s,
                s > 120 ? "; more than 2 minutes: set VARN_BENCH_SEARCH_ROWS for a smaller size" : "");
    return path;
}

// Month 0 is January of Start's year; month 13 gives February of the next year, ending one second
// before March 1. Results come newest first.
TSearchRequest MonthOf(int device, int month, TSearchTable table) {
    TSearchRequest s;
    s.table = table;
    s.devIDs = {DeviceId(device)};
    const dt::Parts p = dt::Decode(Start());
    s.start = dt::Encode(p.year + (month / 12), 1 + month % 12, 1);
    s.end = dt::Encode(p.year + ((month + 1) / 12), 1 + (month + 1) % 12, 1) - dt::kOneSecond;
    s.ascending = false;
    return s;
}

// Days covered by the slots over 31, e.g. 10,000,000 rows give 100,000 slots, about 694 days, so
// 22 months; never below 1.
int MonthsHeld() {
    const double days = double(gRows / kDevices) * kStepDays;
    return std::max(1, int(days / 31));
}

void BM_SearchFirstScreen(benchmark::State &state) {
    if (gDbPath.isEmpty()) {
        state.SkipWithError("no database");
        return;
    }
    // The benchmark argument picks the table: 0 data_Original, 1 data_Physical.
    const TSearchTable table = state.range(0) == 0 ? TSearchTable::Original : TSearchTable::Physical;
    TDbConnection conn(gDbPath);
    // A fixed seed gives every run the same sequence of devices and months.
    std::mt19937 gen(7);
    qint64 rowsShown = 0;
    for (auto _ : state) {
        // A device and month not searched just before, as an operator would.
        const TSearchRequest s = MonthOf(int(gen() % kDevices), int(gen() % MonthsHeld()), table);
        // A new cursor each iteration, so each screen pays for a fresh query.
        TSearchCursor cursor(conn, s);
        rowsShown += qint64(cursor.Fetch(kScreenRows).size());
    }
    // One item per screen, so main reads 1000 / rate as milliseconds per screen.
    state.SetItemsProcessed(state.iterations());
    // Averaged over iterations, so this shows rows per screen.
    state.counters["rows_shown"] = benchmark::Counter(double(rowsShown), benchmark::Counter::kAvgIterations);
    state.SetLabel(table == TSearchTable::Original ? "data_Original" : "data_Physical");
}
// The arguments make the run names end in /0 and /1, which main looks up.
BENCHMARK(BM_SearchFirstScreen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// --- Ctrl+End in the grid ----------------------------------------------------

constexpr qint64 kGridRows = 1000000;
// Compared in main against the Ctrl+End time in milliseconds.
constexpr double kCtrlEndGoalMs = 500;

// All devices over the first kGridRows rows (or all there are), newest first,
// as the grid shows a search of every project.
TSearchRequest GridRequest() {
    // The end covers ceil(rows / 100) slots: 1,000,000 rows give 10,000 slots, ending one second
    // past slot 9,999; 250 rows give three slots.
    TSearchRequest s;
    s.table = TSearchTable::Original;
    s.allDevices = true;
    const qint64 rows = std::min(gRows, kGridRows);
    s.start = Start();
    s.end = Start() + double((rows + kDevices - 1) / kDevices - 1) * kStepDays + dt::kOneSecond;
    s.ascending = false;
    return s;
}

// Written by BM_GridPageIndex and printed in main.
qint64 gGridRows = 0;

// The page index of the result, read on the worker once per search (its
// row count is shown then).
void BM_GridPageIndex(benchmark::State &state) {
    if (gDbPath.isEmpty()) {
        state.SkipWithError("no database");
        return;
    }
    TDbConnection conn(gDbPath);
    const TSearchRequest s = GridRequest();
    for (auto _ : state) {
        // A missing index counts as zero rows.
        const auto index = SearchPageIndex(conn, s, TSearchResultModel::kPageRows);
        gGridRows = index ? index->rows : 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["rows"] = double(gGridRows);
    state.SetLabel("page index of the result (worker)");
}
// MinTime and UseRealTime add /min_time:0.500/real_time to the run name, which main must match.
BENCHMARK(BM_GridPageIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

// Ctrl+End in the grid on that result once its count is shown: from the key
// to the last row painted, the model's cache empty as after a new search.
void BM_GridCtrlEnd(benchmark::State &state) {
    if (gDbPath.isEmpty()) {
        state.SkipWithError("no database");
        return;
    }
    TDbConnection conn(gDbPath);
    const TSearchRequest s = GridRequest();
    // The index is read once, outside the timed loop, and handed to the model each iteration.
    const auto index = SearchPageIndex(conn, s, TSearchResultModel::kPageRows);
    if (!index || index->rows == 0) {
        state.SkipWithError("empty result");
        return;
    }
    TSearchResultModel model;
    QTableView view;
    view.setModel(&model);
    // A fixed size keeps the number of visible rows the same on every iteration.
    view.resize(1366, 500);
    view.show();
    bool reached = true;
    for (auto _ : state) {
        // Resetting the model, the first paint and event draining are kept out of the timed part.
        state.PauseTiming();
        // Reset empties the model's cache, as after a new search; the index is given for the
        // model's current generation.
        model.Reset(conn, s, SearchColumnNames());
        model.SetPageIndex(model.Generation(), *index);
        view.setCurrentIndex(model.index(0, 1));
        view.viewport()->repaint();
        QApplication::processEvents();
        state.ResumeTiming();
        // The key event is sent synchronously and the repaint forces the paint, so both fall in
        // the timed part.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
        QApplication::sendEvent(&view, &press);
        view.viewport()->repaint();
        state.PauseTiming();
        // The row two pixels above the viewport's bottom must be the model's last row with loaded
        // data in column 1; one miss in any iteration fails the benchmark.
        const int last = view.rowAt(view.viewport()->height() - 2);
        reached = reached && last == model.rowCount() - 1 && !model.data(model.index(last, 1)).toString().isEmpty();
        state.ResumeTiming();
    }
    if (!reached) state.SkipWithError("Ctrl+End did not show the last row");
    state.SetItemsProcessed(state.iterations());
    state.counters["rows"] = double(model.rowCount());
    state.SetLabel("Ctrl+End to the last row painted");
}
BENCHMARK(BM_GridCtrlEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

// The row count shown beside the result (read on the worker).
void BM_SearchCountMonth(benchmark::State &state) {
    if (gDbPath.isEmpty()) {
        state.SkipWithError("no database");
        return;
    }
    TDbConnection conn(gDbPath);
    std::mt19937 gen(11);
    // Seed 11 gives a device and month sequence of its own for the counts.
    for (auto _ : state)
        benchmark::DoNotOptimize(
            SearchCount(conn, MonthOf(int(gen() % kDevices), int(gen() % MonthsHeld()), TSearchTable::Original)));
}
BENCHMARK(BM_SearchCountMonth)->Unit(benchmark::kMillisecond);

// --- Re-calculation -------------------------------------------------------

constexpr int kRecalcRows = 100000;

// Builds a config, a device snapshot and a database of 100,000 data_Original rows; ok is set only
// at the end, so any early return makes both re-calculation benchmarks skip.
struct RecalcFixture {
    QTemporaryDir dir;
    std::unique_ptr<TConfig> cfg;
    QString dbPath;
    TDevice dev;
    bool ok = false;

    RecalcFixture() {
        QFile f(dir.filePath(QStringLiteral("config.xml")));
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(deviceConfig().toUtf8());
        f.close();
        cfg = std::make_unique<TConfig>(dir.filePath(QStringLiteral("config.xml")));
        cfg->noWriteXml = true;
        auto snap = RecalcDeviceSnapshot(*cfg, QStringLiteral("P"), QStringLiteral("D"));
        if (!snap) return;
        dev = *snap;
        dbPath = dir.filePath(QStringLiteral("DATA.mdb"));
        QFile schema(SourceDir() + QStringLiteral("/data/schema.sql"));
        if (!schema.open(QIODevice::ReadOnly)) return;
        TDbConnection *c = nullptr;
        {
            sqlite3 *db = nullptr;
            sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
            const bool made = Exec(db, schema.readAll().constData());
            sqlite3_close(db);
            if (!made) return;
        }
        TDbConnection conn(dbPath);
        c = &conn;
        // All rows go in one transaction, committed below.
        TDbTransaction tr(*c);
        for (int i = 0; i < kRecalcRows; ++i) {
            TMonitorDataSource d;
            // One row a minute: 100,000 rows span about 69 days, within the 365 days BM_Recalc100k
            // re-calculates.
            d.datetime = Start() + i * dt::kOneSecond * 60;
            d.devID = dev.id;
            d.batVol = 3600 + i % 100;
            d.chgVol = 4100 - i % 50;
            d.sigValue = i % 31;
            d.temperature = 215 + i % 40;
            for (int k = 0; k < 32; ++k) d.chValue[size_t(k)] = (i * 7 + k * 123) % 65536;
            StoreOriginalRow(*c, d);
        }
        tr.Commit();
        ok = true;
    }
};

RecalcFixture *gRecalc = nullptr;

// The bare conversion of the same rows (what the conversion benchmark
// measures for one mail), on the same device settings.
void BM_ConvertRow(benchmark::State &state) {
    if (!gRecalc || !gRecalc->ok) {
        state.SkipWithError("no fixture");
        return;
    }
    TDevice dev = gRecalc->dev;
    TMonitorDataSource src;
    src.devID = dev.id;
    src.datetime = Start();
    for (int k = 0; k < 32; ++k) src.chValue[size_t(k)] = k * 123;
    TMonitorDataPhysical ph;
    for (auto _ : state) {
        // Time and the first channel change every iteration, the channel wrapping at 65536, so
        // each conversion gets new input.
        src.datetime += dt::kOneSecond;
        src.chValue[0] = (src.chValue[0] + 7) % 65536;
        CalcPhysicalDataWithDevice(dev, src, ph);
        benchmark::DoNotOptimize(ph.chValue[31]);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("rows");
}
BENCHMARK(BM_ConvertRow);

void BM_Recalc100k(benchmark::State &state) {
    if (!gRecalc || !gRecalc->ok) {
        state.SkipWithError("no fixture");
        return;
    }
    TDbConnection conn(gRecalc->dbPath);
    qint64 rows = 0;
    for (auto _ : state) {
        // Start + 365 covers every fixture row, so each iteration re-calculates all of them again.
        const TRecalcResult r = Recalculate(conn, gRecalc->dev, Start(), Start() + 365, {});
        if (!r.ok) {
            state.SkipWithError(r.error.toStdString().c_str());
            break;
        }
        rows += r.converted;
    }
    // Items are converted rows, giving rows per second for the comparison in main.
    state.SetItemsProcessed(rows);
    state.SetLabel("rows re-calculated (read, convert, replace in one transaction)");
}
BENCHMARK(BM_Recalc100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.1);

}  // namespace

int main(int argc, char **argv) {
    // Offscreen unless the caller chose a platform, so the grid benchmark runs without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    gRows = RowsPerTable();
    gDbPath = PrepareDatabase(gRows);
    if (gDbPath.isEmpty()) std::printf("search database: could not be prepared\n");
    // Lives on main's stack for all benchmarks; gRecalc points at it.
    RecalcFixture recalc;
    gRecalc = &recalc;

    if (!gDbPath.isEmpty()) {
        TDbConnection conn(gDbPath);
        // The plan of device 0 in month 0 is searched for the index constraint and for SQLite's
        // temporary B-tree sort step.
        const QStringList plan = SearchPlan(conn, MonthOf(0, 0, TSearchTable::Original));
        const QString text = plan.join(QStringLiteral("; "));
        const bool usesIndex = text.contains(QStringLiteral("(DeviceID=? AND DateTime>? AND DateTime<?)"));
        const bool sorts = text.contains(QStringLiteral("TEMP B-TREE"));
        std::printf("query plan of one device over one month: %s\n", qPrintable(text));
        std::printf("query plan verdict: (DeviceID, DateTime) index %s, %s\n", usesIndex ? "USED" : "NOT USED",
                    sorts ? "with a sort step" : "no sort step");
    }

    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Index 21 is the argument digit after "BM_SearchFirstScreen/".
    for (const char *name : {"BM_SearchFirstScreen/0", "BM_SearchFirstScreen/1"}) {
        const double rate = reporter.Rate(name);
        if (rate > 0)
            std::printf(
                "FIGURE first screen (%d rows) of one device over one month, %s, %lld rows per table: %.2f ms "
                "(limit %.0f ms)%s\n",
                kScreenRows, name[21] == '0' ? "data_Original" : "data_Physical", gRows, 1000.0 / rate, kLimitMs,
                1000.0 / rate <= kLimitMs ? "" : "  ** over the limit **");
    }
    // These names must match the ones the benchmark library builds from MinTime and UseRealTime.
    const double indexRate = reporter.Rate("BM_GridPageIndex/min_time:0.500/real_time");
    const double endRate = reporter.Rate("BM_GridCtrlEnd/min_time:0.500/real_time");
    if (indexRate > 0 && endRate > 0) {
        const double endMs = 1000.0 / endRate, indexMs = 1000.0 / indexRate;
        std::printf(
            "FIGURE Ctrl+End on a result of %lld rows (all devices, newest first): last row shown in %.1f ms (goal "
            "%.0f ms)%s; the page index that allows it is read on the worker in %.0f ms after the "
            "search, with the row count\n",
            gGridRows, endMs, kCtrlEndGoalMs, endMs <= kCtrlEndGoalMs ? "" : "  ** over the goal **", indexMs);
    }
    const double convert = reporter.Rate("BM_ConvertRow");
    const double recalcRate = reporter.Rate("BM_Recalc100k/min_time:0.100/real_time");
    // The goal is re-calculation at no less than half the bare conversion rate.
    if (convert > 0 && recalcRate > 0)
        std::printf(
            "FIGURE re-calculation: %.0f rows per second against %.0f bare conversions per second: %.2f of it "
            "(goal at least 0.50)%s\n",
            recalcRate, convert, recalcRate / convert, recalcRate / convert >= 0.5 ? "" : "  ** below goal **");
    // Shut down only after the figures are printed from the reporter.
    benchmark::Shutdown();
    return 0;
}
