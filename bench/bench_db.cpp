// Speed of the data storage on a DATA.mdb preloaded with VARN_BENCH_ROWS rows
// per table (default 1,000,000): mails stored per second through the mail-row
// writer (one mail per transaction, and in batches as the mail run stores
// them, with the seen ids) next to a bare batched insert of the same rows,
// the four statistics, the newest-row look-up per device, and the cost of
// the start-up's database steps on the preloaded file.
//
// The preloaded file is cached in /tmp/varn-bench-db keyed by the schema and
// the row count; each run works on a copy of it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <unistd.h>

#include "acquisition/dbstore.h"
#include "acquisition/mailrows.h"
#include "bench_paths.h"
#include "rate_reporter.h"

namespace {

constexpr int kDevices = 100;
QString gDbPath;
TDataConnectionPool *gPool = nullptr;
TDateTime gEnd = 0;  // time of the newest preloaded row

QString SchemaPath() { return BenchSchemaPath(); }

qint64 PreloadRows() {
    const QByteArray env = qgetenv("VARN_BENCH_ROWS");
    bool ok = false;
    const qint64 n = env.toLongLong(&ok);
    return ok && n > 0 ? n : 1000000;
}

QString DeviceId(int i) { return QStringLiteral("DEV%1").arg(i, 3, 10, QLatin1Char('0')); }

TMonitorDataSource RawRow(const QString &id, TDateTime t, qint64 seed) {
    TMonitorDataSource d;
    d.datetime = t;
    d.devID = id;
    d.batVol = int(1200 + seed % 100);
    d.chgVol = int(1300 + seed % 50);
    d.sigValue = int(seed % 31);
    d.temperature = int(200 + seed % 80);
    for (int k = 0; k < 32; ++k) d.chValue[size_t(k)] = int((seed * 7 + k * 13) % 65536);
    return d;
}

TMonitorDataPhysical PhysRow(const TMonitorDataSource &r) {
    TMonitorDataPhysical p;
    p.datetime = r.datetime;
    p.devID = r.devID;
    p.batVol = r.batVol / 100.0;
    p.chgVol = r.chgVol / 100.0;
    p.sigValue = r.sigValue * 3.3333;
    p.temperature = r.temperature / 10.0 - 5.0;
    for (int k = 0; k < 32; ++k) p.chValue[size_t(k)] = r.chValue[size_t(k)] * 0.0123456;
    return p;
}

// Stores n mails (rows of all three tables) in one transaction with the
// prepared statements of the writers.
void BareInsert(TDbConnection &conn, const QString &id, TDateTime first, qint64 n, double stepDays) {
    TDbTransaction tx(conn);
    for (qint64 i = 0; i < n; ++i) {
        TMonitorDataSource r = RawRow(id, first + double(i) * stepDays, i);
        StoreOriginalRow(conn, r);
        StoreRealtimeRow(conn, r, QStringLiteral("Project"), QStringLiteral("Device"));
        StorePhysicalRow(conn, PhysRow(r));
    }
    tx.Commit();
}

QString BuildOrFindCache() {
    QFile schema(SchemaPath());
    if (!schema.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(schema.fileName()));
        std::exit(1);
    }
    const QByteArray sql = schema.readAll();
    const qint64 rows = PreloadRows();
    const QString key =
        QString::fromLatin1(QCryptographicHash::hash(sql + "v1", QCryptographicHash::Sha1).toHex().left(12));
    const QString cacheDir = QStringLiteral("/tmp/varn-bench-db");
    QDir().mkpath(cacheDir);
    const QString cache = QDir(cacheDir).filePath(QStringLiteral("%1-%2.mdb").arg(key).arg(rows));
    const QString endFile = cache + QStringLiteral(".end");
    if (QFileInfo::exists(cache) && QFileInfo::exists(endFile)) {
        QFile f(endFile);
        f.open(QIODevice::ReadOnly);
        gEnd = *dt::FromText(QString::fromLatin1(f.readAll()).trimmed());
        return cache;
    }
    std::fprintf(stderr, "building the preloaded database (%lld rows per table) in %s ...\n", rows, qPrintable(cache));
    const QString part = cache + QStringLiteral(".part");
    for (const char *s : {"", "-wal", "-shm"}) QFile::remove(part + QLatin1String(s));
    sqlite3 *db = nullptr;
    sqlite3_open_v2(part.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "schema failed: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    sqlite3_close(db);
    // Rows of 100 devices, ten minutes apart, the newest one now.
    gEnd = dt::RoundToSecond(dt::Now());
    const qint64 perDevice = (rows + kDevices - 1) / kDevices;
    const double step = 10.0 / 1440.0;
    {
        TDbConnection conn(part);
        conn.Exec(QStringLiteral("PRAGMA synchronous=OFF"));
        qint64 left = rows;
        for (int d = 0; d < kDevices && left > 0; ++d) {
            const qint64 n = std::min(perDevice, left);
            BareInsert(conn, DeviceId(d), gEnd - double(n - 1) * step - d / 86400.0, n, step);
            left -= n;
        }
        conn.Exec(QStringLiteral("ANALYZE"));
        conn.Exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    QFile f(endFile);
    f.open(QIODevice::WriteOnly);
    f.write(dt::ToText(gEnd).toLatin1());
    f.close();
    QFile::rename(part, cache);
    return cache;
}

// ---------------------------------------------------------------------------

qint64 gMailCounter = 0;

// The mail-row writer (no configuration: the physical row is a copy of the
// raw one) storing `state.range(0)` mails per transaction, each with its
// seen id, on a connection borrowed from the pool per batch, as the mail run
// stores its batches; one sync of the log at the end, as the run does.
void BM_WriterStoresMails(benchmark::State &state) {
    const int perBatch = int(state.range(0));
    {
        TPooledConn conn(gPool, 10000);
        EnsureSeenMailTable(*conn);
    }
    TMailRowWriter writer(nullptr, QStringLiteral("BENCH%1").arg(perBatch));
    std::vector<TMailToStore> batch;
    auto store = [&] {
        for (const TMailStored &r : writer.Store(gPool, batch))
            if (!r.stored) state.SkipWithError(r.error.isEmpty() ? "a mail was not stored" : qPrintable(r.error));
        batch.clear();
    };
    for (auto _ : state) {
        const qint64 n = ++gMailCounter;
        TMailToStore &m = batch.emplace_back();
        m.rows = RawRow(QStringLiteral("RUN"), gEnd + double(n) / 86400.0, n);
        m.uid = QByteArray::number(n);
        m.date = m.rows->datetime;
        if (int(batch.size()) == perBatch) store();
    }
    if (!batch.empty()) store();
    TPooledConn conn(gPool, 10000);
    SyncWriteAheadLog(*conn);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriterStoresMails)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

qint64 gBareCounter = 0;

void BM_BareBatchedInsert(benchmark::State &state) {
    const qint64 batch = 1000;
    TDbConnection conn(gDbPath);
    for (auto _ : state) {
        BareInsert(conn, QStringLiteral("BARE"), gEnd + double(gBareCounter) / 86400.0, batch, 1.0 / 86400.0);
        gBareCounter += batch;
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_BareBatchedInsert)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CountAllData(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(CountAllData(gPool));
}
BENCHMARK(BM_CountAllData)->Unit(benchmark::kMillisecond);

void BM_GetDailyAverageCount(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(GetDailyAverageCount(gPool));
}
BENCHMARK(BM_GetDailyAverageCount)->Unit(benchmark::kMillisecond);

void BM_CountTodayData(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(CountTodayData(gPool, gEnd));
}
BENCHMARK(BM_CountTodayData)->Unit(benchmark::kMicrosecond);

void BM_CountYesterdayData(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(CountYesterdayData(gPool, gEnd));
}
BENCHMARK(BM_CountYesterdayData)->Unit(benchmark::kMicrosecond);

void BM_NewestOriginalRowPerDevice(benchmark::State &state) {
    TPooledConn conn(gPool);
    int i = 0;
    for (auto _ : state) {
        auto r = SelectNewestOriginal(*conn, DeviceId(i++ % kDevices));
        if (!r) state.SkipWithError("no row");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewestOriginalRowPerDevice)->Unit(benchmark::kMicrosecond);

void BM_NewestPhysicalRowPerDevice(benchmark::State &state) {
    TPooledConn conn(gPool);
    int i = 0;
    for (auto _ : state) {
        auto r = SelectNewestPhysical(*conn, DeviceId(i++ % kDevices));
        if (!r) state.SkipWithError("no row");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewestPhysicalRowPerDevice)->Unit(benchmark::kMicrosecond);

// One step of the trim of data_RealTime (kRealtimeTrimStepRows rows in one statement and
// transaction) on the preloaded table: the longest a writer waits for the
// trim. Registered last, since it empties the table step by step.
void BM_RealtimeTrimStep(benchmark::State &state) {
    TDbConnection conn(gDbPath);
    for (auto _ : state) {
        const qint64 rows = DbCount(conn, QStringLiteral("data_RealTime"));
        if (rows <= kRealtimeTrimStepRows + kRealtimeGridRows) {
            state.SkipWithError("too few rows left to trim");
            return;
        }
        const qint64 n = TrimRealtimeTable(conn, int(rows - kRealtimeTrimStepRows), kRealtimeTrimStepRows);
        if (n != kRealtimeTrimStepRows) state.SkipWithError("the step deleted another number of rows");
    }
    state.SetItemsProcessed(state.iterations() * kRealtimeTrimStepRows);
}
BENCHMARK(BM_RealtimeTrimStep)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintPlans(TDbConnection &conn) {
    const char *queries[] = {
        "SELECT count(*) FROM data_Original",
        "SELECT min(DateTime) FROM data_Original",
        "SELECT count(*) FROM data_Original WHERE DateTime > '2026-01-01 00:00:00'",
        "SELECT * FROM data_Original WHERE DeviceID = 'DEV001' ORDER BY DateTime DESC, ID DESC LIMIT 1",
        "SELECT * FROM data_Physical WHERE DeviceID = 'DEV001' ORDER BY DateTime DESC, ID DESC LIMIT 1",
    };
    for (const char *q : queries) {
        TDbRows plan = DbQueryAll(conn, QStringLiteral("EXPLAIN QUERY PLAN ") + QString::fromLatin1(q));
        QStringList steps;
        for (const QVariantList &row : plan.rows) steps << row.last().toString();
        std::printf("plan: %s\n   -> %s\n", q, qPrintable(steps.join(QStringLiteral(" | "))));
    }
}

// The start-up's database step on the preloaded (compact) file: the file
// opened and checked, the free pages weighed; compacted only when a tenth or
// more of the file is free.
void StartupSteps(const QString &cache) {
    const QString path =
        QDir(QStringLiteral("/tmp/varn-bench-db")).filePath(QStringLiteral("startup-%1.mdb").arg(getpid()));
    for (const char *s : {"", "-wal", "-shm"}) QFile::remove(path + QLatin1String(s));
    if (!QFile::copy(cache, path)) return;
    QElapsedTimer t;
    t.start();
    bool worthwhile = false;
    qint64 freePages = 0, pages = 0;
    {
        TDbConnection conn(path);
        VerifyDataTables(conn);
        worthwhile = CompactionWorthwhile(conn);
        freePages = conn.QueryInt(QStringLiteral("PRAGMA freelist_count"));
        pages = conn.QueryInt(QStringLiteral("PRAGMA page_count"));
    }
    bool compacted = false;
    if (worthwhile) compacted = CompactAccessDb(path);
    const double checkMs = t.nsecsElapsed() / 1e6;
    std::printf("start-up database steps on %.0f MB (%lld free pages of %lld): %.1f ms, compacted: %s\n",
                QFileInfo(path).size() / 1e6, freePages, pages, checkMs, compacted ? "yes" : "no");
    {
        // Opening the connections the window and the pool use.
        QElapsedTimer o;
        o.start();
        TDbConnection main(path);
        main.QueryInt(QStringLiteral("SELECT ID FROM data_RealTime LIMIT 1"));
        std::printf("start-up: opening the main connection %.1f ms\n", o.nsecsElapsed() / 1e6);
    }
    for (const char *s : {"", "-wal", "-shm"}) QFile::remove(path + QLatin1String(s));
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const QString cache = BuildOrFindCache();
    // Work copies of runs that were killed are removed.
    QDir cacheDir(QStringLiteral("/tmp/varn-bench-db"));
    for (const QString &f : cacheDir.entryList({QStringLiteral("work-*.mdb*")}, QDir::Files)) {
        const QString pid = f.mid(5).section(QLatin1Char('.'), 0, 0);
        if (!QFileInfo::exists(QStringLiteral("/proc/") + pid)) QFile::remove(cacheDir.filePath(f));
    }
    gDbPath = cacheDir.filePath(QStringLiteral("work-%1.mdb").arg(getpid()));
    for (const char *s : {"", "-wal", "-shm"}) QFile::remove(gDbPath + QLatin1String(s));
    if (!QFile::copy(cache, gDbPath)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(cache));
        return 1;
    }
    {
        TDbConnection conn(gDbPath);
        std::printf("preloaded rows per table: %lld\n",
                    conn.QueryInt(QStringLiteral("SELECT count(*) FROM data_Original")));
        PrintPlans(conn);
    }
    RConnParameter p;
    p.ConnMin = 2;
    p.ConnMax = 8;
    p.TimeOut = 60;
    p.TimeOut2 = 60;
    p.dbSource = gDbPath;
    RateReporter reporter;
    {
        TDataConnectionPool pool(p);
        gPool = &pool;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        gPool = nullptr;
    }
    const double r1 = reporter.Rate("BM_WriterStoresMails/1/real_time");
    const double r100 = reporter.Rate("BM_WriterStoresMails/100/real_time");
    const double b = reporter.Rate("BM_BareBatchedInsert/real_time");
    if (r1 > 0 && r100 > 0 && b > 0)
        std::printf(
            "mails stored per second by the mail-row writer: one mail per commit %.0f (ratio %.4f), 100 per "
            "commit %.0f (ratio %.4f) against the bare batched insert %.0f\n",
            r1, r1 / b, r100, r100 / b, b);
    if (r100 > 0 && b > 0)
        std::printf(
            "FIGURE mails stored per second by the mail-row writer (100 per commit, as the mail run) / bare "
            "batched insert: %.2f (reference for the mail run's storing)\n",
            r100 / b);
    const double trim = reporter.Rate("BM_RealtimeTrimStep/iterations:5/real_time");
    if (trim > 0)
        std::printf("FIGURE one step of the real-time trim (%d rows; a writer waits at most this long): %.0f ms\n",
                    kRealtimeTrimStepRows, kRealtimeTrimStepRows / trim * 1000.0);
    StartupSteps(cache);
    for (const char *s : {"", "-wal", "-shm"}) QFile::remove(gDbPath + QLatin1String(s));
    benchmark::Shutdown();
    return 0;
}
