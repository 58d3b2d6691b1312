// Speed of the search page's chart with a line of 100,000 points: one zoom
// step (in or out by 2, alternately, at a moving centre) including the
// redraw of the chart into a picture, against a limit of 50 ms; prints the
// points drawn against the points held.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QtCharts/QChartView>
#include <cstdio>

#include "rate_reporter.h"
#include "services/datetime.h"
#include "ui/pages/search/searchchart.h"

namespace {

constexpr int kPoints = 100000;
constexpr double kLimitMs = 50;
TSearchChart *gChart = nullptr;
qint64 gDrawnMax = 0;

void BM_ChartZoomRedraw(benchmark::State &state) {
    const int zoomIns = int(state.range(0));
    int step = 0;
    for (auto _ : state) {
        // Zoom in zoomIns times from the whole span, then back out.
        const int phase = step++ % (2 * zoomIns);
        if (phase == 0) gChart->ResetZoom();
        if (phase < zoomIns)
            gChart->Zoom(2);
        else
            gChart->Zoom(0.5);
        gDrawnMax = std::max(gDrawnMax, gChart->PointsDrawn());
        const QPixmap pic = gChart->ChartView()->grab();
        benchmark::DoNotOptimize(pic.cacheKey());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("zoom steps with redraw");
}
BENCHMARK(BM_ChartZoomRedraw)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TSearchChart chart;
    chart.resize(1400, 400);
    chart.show();
    std::vector<double> x(kPoints), y(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        x[size_t(i)] = dt::Encode(2026, 1, 1) + i / 1440.0;
        y[size_t(i)] = 50 * std::sin(i / 500.0) + (i % 17);
    }
    QElapsedTimer clock;
    clock.start();
    chart.AddLine(QStringLiteral("CH01"), x, y);
    const qint64 addMs = clock.elapsed();
    QApplication::processEvents();
    gChart = &chart;

    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double rate = reporter.Rate("BM_ChartZoomRedraw/8/real_time");
    chart.ResetZoom();
    std::printf("chart: points drawn %lld (whole span), at most %lld while zooming, held %lld\n", chart.PointsDrawn(),
                gDrawnMax, chart.PointsHeld());
    std::printf("chart: adding the line of %d points took %lld ms\n", kPoints, addMs);
    if (rate > 0)
        std::printf("FIGURE chart with %d points: redraw after a zoom %.2f ms (limit %.0f ms)%s\n", kPoints,
                    1000.0 / rate, kLimitMs, 1000.0 / rate <= kLimitMs ? "" : "  ** over the limit **");
    benchmark::Shutdown();
    return 0;
}
