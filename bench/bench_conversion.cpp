// Speed of the data path: formulas evaluated, bodies parsed and mails
// converted per second.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>

#include "acquisition/mailparser.h"
#include "services/calculator.h"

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
    QString b = QStringLiteral("Data report\r\nDevice ID\tSITE-7\r\nBATV\tCHGV\tSIG\tTMP\r\n3612\t4105\t-71\t215\r\nTIME");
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

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
