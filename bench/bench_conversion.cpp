// Speed of the data path: formulas evaluated, bodies parsed and mails
// converted per second, and, in the same run, mails stored per second through
// the three writers, so that the cost of converting a mail is printed as a
// share of the cost of storing it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "acquisition/conversion.h"
#include "acquisition/dbstore.h"
#include "acquisition/mailparser.h"
#include "acquisition/mailrows.h"
#include "bench_device.h"
#include "bench_paths.h"
#include "config/config.h"
#include "rate_reporter.h"
#include "services/calculator.h"
#include "services/connpool.h"
#include "services/database.h"

namespace {

// The default formula "[V]" after substitution of a raw value.
void BM_FormulaDefault(benchmark::State &state) {
    TCalculator calc;
    int raw = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(calc.Calc(QString::number(raw)));
        raw = (raw + 7) % 100000;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("formulas");
}
BENCHMARK(BM_FormulaDefault);

// A long formula with functions, comparisons and nested brackets.
void BM_FormulaLong(benchmark::State &state) {
    TCalculator calc;
    const QString f = QStringLiteral(
        "((12345-(0-10000))*0.001+Sqr(3.5)-Sqt(16)/2)*Cos(DTR(30))+ArcTan(0.25)*RTD(1)"
        "+Log10(12345)*Ln(2.5)-Pow(1.01,12)+Hypot(3,4)*(12345>10000)+(7Mod3)+Fact(5)/120");
    for (auto _ : state) benchmark::DoNotOptimize(calc.Calc(f));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("formulas");
}
BENCHMARK(BM_FormulaLong);

QString fullBody() {
    QString b =
        QStringLiteral("Data report\r\nDevice ID\tSITE-7\r\nBATV\tCHGV\tSIG\tTMP\r\n3612\t4105\t-71\t215\r\nTIME");
    for (int k = 1; k <= 32; ++k) b += QStringLiteral("\tCH%1").arg(k, 2, 10, QLatin1Char('0'));
    b += QStringLiteral("\r\n2026-12-12 08:30:15");
    for (int k = 1; k <= 32; ++k) b += QStringLiteral("\t%1").arg(k * 123);
    b += QStringLiteral("\r\nEnd of data\r\n");
    return b;
}

void BM_ParseBody(benchmark::State &state) {
    const QString body = fullBody();
    TMonitorDataSource rec;
    for (auto _ : state) benchmark::DoNotOptimize(ParseDataMailBody(body, rec));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("bodies");
}
BENCHMARK(BM_ParseBody);

void BM_ConvertMail(benchmark::State &state) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("config.xml");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write config.xml");
        return;
    }
    f.write(deviceConfig().toUtf8());
    f.close();
    TConfig cfg(path);
    cfg.noWriteXml = true;
    TMonitorDataSource src;
    if (!ParseDataMailBody(fullBody(), src)) {
        state.SkipWithError("sample body refused");
        return;
    }
    TMonitorDataPhysical ph;
    for (auto _ : state) {
        src.datetime += 1.0 / 86400;
        CalcPhysicalData(cfg, src, ph);
        benchmark::DoNotOptimize(ph.chValue[31]);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("mails (4 status + 32 sensor channels)");
}
BENCHMARK(BM_ConvertMail);

// The same mail stored through the mail-row writer into a fresh DATA.mdb.
void BM_StoreMail(benchmark::State &state) {
    QTemporaryDir tmp;
    const QString dbPath = tmp.filePath("DATA.mdb");
    QFile schema(BenchSchemaPath());
    if (!schema.open(QIODevice::ReadOnly)) {
        state.SkipWithError("cannot read data/schema.sql");
        return;
    }
    {
        const QByteArray sql = schema.readAll();
        sqlite3 *db = nullptr;
        const bool made = sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                          nullptr) == SQLITE_OK &&
                          sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        if (!made) {
            state.SkipWithError("cannot create DATA.mdb");
            return;
        }
    }
    RConnParameter p;
    p.ConnMin = 1;
    p.ConnMax = 4;
    p.TimeOut = 60;
    p.TimeOut2 = 60;
    p.dbSource = dbPath;
    TDataConnectionPool pool(p);
    TMonitorDataSource src;
    if (!ParseDataMailBody(fullBody(), src)) {
        state.SkipWithError("sample body refused");
        return;
    }
    // One mail per transaction through the mail-row writer (no
    // configuration: the physical row is a copy of the raw one).
    TMailRowWriter writer(nullptr);
    for (auto _ : state) {
        src.datetime += 1.0 / 86400;
        if (!writer.Store(&pool, src).stored) {
            state.SkipWithError("a writer failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("mails (three rows each)");
}
BENCHMARK(BM_StoreMail)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double c = reporter.Rate("BM_ConvertMail");
    const double st = reporter.Rate("BM_StoreMail/real_time");
    if (c > 0 && st > 0)
        std::printf("mails per second: converted %.0f, stored %.0f; converting costs %.4f of storing\n", c, st, st / c);
    benchmark::Shutdown();
    return 0;
}
