/*
 * Draws time-series lines on a Qt chart whose time axis counts milliseconds since the epoch. Each
 * TLine keeps all of a line's points, and its series gets only the thinned set for the visible
 * span. AddLine converts TDateTime days to milliseconds, then calls ApplyAxisRules and ResetZoom.
 * ShowSpan sets the axis through setAxisSpan and redraws at once. Range changes the chart makes
 * itself (rubber band) reach onAxisRangeChanged, which records fX0/fX1 and defers Redraw through a
 * zero-interval timer. The viewport's event filter turns wheel steps into Zoom and left drags in
 * pan mode into Pan.
 */
#include "ui/pages/search/searchchart.h"

#include <QAction>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QLegend>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <algorithm>
#include <cmath>
#include <limits>

#include "services/datetime.h"
#include "services/language.h"
#include "view/decimate.h"

// One line's data. x and y have equal length. series belongs to the chart once added, the TLine
// itself to fLines.
struct TSearchChart::TLine {
    QString title;
    std::vector<double> x, y;  // x in milliseconds since the epoch
    QLineSeries *series = nullptr;
};

namespace {
// Below this many drawn points a line shows its points as circles.
constexpr int kMaxMarkedPoints = 400;
// Labels of the time axis at most; fewer when the chart is narrow.
constexpr int kMaxTimeLabels = 6;
}  // namespace

// With no lines yet, the closing ApplyAxisRules and ResetZoom give the y axis [-10, 10] and a span
// of the current day.
TSearchChart::TSearchChart(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Panel1"));
    // The toolbar stands at the chart's left, so the chart keeps its height.
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    fToolBar = new QToolBar(this);
    fToolBar->setOrientation(Qt::Vertical);
    fToolBar->setObjectName(QStringLiteral("tb_Chart"));
    // Adds a toolbar action with its caption, object name and tooltip, and hands it back for
    // connecting.
    auto tool = [this](const QString &text, const char *name, const QString &hint) {
        QAction *a = fToolBar->addAction(text);
        a->setObjectName(QLatin1String(name));
        a->setToolTip(hint);
        return a;
    };
    actZoomIn = tool(QStringLiteral("+"), "act_ChartZoomIn", QStringLiteral("放大"));
    actZoomOut = tool(QStringLiteral("-"), "act_ChartZoomOut", QStringLiteral("缩小"));
    actPan = tool(QStringLiteral("↔"), "act_ChartPan", QStringLiteral("拖动以沿时间轴移动"));
    actPan->setCheckable(true);
    actReset = tool(QStringLiteral("⟲"), "act_ChartReset", QStringLiteral("显示全部时间段"));
    actSave = tool(QStringLiteral("PNG"), "act_ChartSave", QStringLiteral("保存图片"));
    lay->addWidget(fToolBar);

    fChart = new QChart;
    fChart->setTitle(QStringLiteral("TChart"));
    QFont tf = fChart->titleFont();
    tf.setPixelSize(19);
    fChart->setTitleFont(tf);
    fChart->legend()->setVisible(true);
    fChart->legend()->setAlignment(Qt::AlignRight);
    fChart->setMargins(QMargins(4, 2, 4, 2));
    fChart->layout()->setContentsMargins(0, 0, 0, 0);
    fAxisX = new QDateTimeAxis;
    // The sample text in TimeLabelWidth follows this format, so the two must change together.
    fAxisX->setFormat(QStringLiteral("MM/dd HH:mm"));
    fAxisX->setTickCount(kMaxTimeLabels);
    fAxisX->setTitleText(QStringLiteral("日期/时间"));
    fAxisY = new QValueAxis;
    fAxisY->setTitleText(QStringLiteral("MPa"));
    QPen grid = fAxisY->gridLinePen();
    grid.setStyle(Qt::DotLine);
    fAxisY->setGridLinePen(grid);
    fAxisX->setGridLinePen(grid);
    fChart->addAxis(fAxisX, Qt::AlignBottom);
    fChart->addAxis(fAxisY, Qt::AlignLeft);
    fView = new QChartView(fChart, this);
    fView->setObjectName(QStringLiteral("Chart1"));
    fView->setRenderHint(QPainter::Antialiasing, false);
    // Dragging selects a time range. The axis range change that results goes through
    // onAxisRangeChanged.
    fView->setRubberBand(QChartView::HorizontalRubberBand);
    // The filter sees wheel and mouse events before the view, so wheel zoom and drag panning
    // replace the view's own handling.
    fView->viewport()->installEventFilter(this);
    lay->addWidget(fView, 1);

    // Single-shot with interval 0: several range changes or resizes in one event pass collapse
    // into one Redraw once control is back in the event loop.
    fRedrawTimer = new QTimer(this);
    fRedrawTimer->setSingleShot(true);
    fRedrawTimer->setInterval(0);
    connect(fRedrawTimer, &QTimer::timeout, this, &TSearchChart::Redraw);
    connect(fAxisX, &QDateTimeAxis::rangeChanged, this, [this] { onAxisRangeChanged(); });
    connect(fChart, &QChart::plotAreaChanged, this, [this] { FitTimeAxisLabels(); });

    connect(actZoomIn, &QAction::triggered, this, [this] { Zoom(2); });
    connect(actZoomOut, &QAction::triggered, this, [this] { Zoom(0.5); });
    connect(actReset, &QAction::triggered, this, &TSearchChart::ResetZoom);
    // In pan mode the rubber band is off, so a left drag moves the span instead of selecting one.
    connect(actPan, &QAction::toggled, this, [this](bool on) {
        fView->setRubberBand(on ? QChartView::NoRubberBand : QChartView::HorizontalRubberBand);
        fView->viewport()->setCursor(on ? Qt::OpenHandCursor : Qt::ArrowCursor);
    });
    ApplyAxisRules();
    ResetZoom();
}

// The series are deleted with the chart that owns them, so only the TLine records are freed here.
TSearchChart::~TSearchChart() {
    for (TLine *l : fLines) delete l;
}

QLineSeries *TSearchChart::Series(int i) const {
    return i >= 0 && i < int(fLines.size()) ? fLines[size_t(i)]->series : nullptr;
}

QString TSearchChart::LineTitle(int i) const {
    return i >= 0 && i < int(fLines.size()) ? fLines[size_t(i)]->title : QString();
}

// Points beyond the shorter of x and y are dropped: an x of 5 values with a y of 3 gives 3 points.
void TSearchChart::AddLine(const QString &title, std::vector<double> x, std::vector<double> y) {
    auto *l = new TLine;
    l->title = title;
    const std::size_t n = std::min(x.size(), y.size());
    l->x.resize(n);
    // Local time to the axis's milliseconds: one calendar conversion per hour
    // of data (the rows come in time order), the minutes within it added.
    qint64 hour = std::numeric_limits<qint64>::min();
    double hourMs = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double hours = x[i] * 24;
        const qint64 h = qint64(std::floor(hours));
        if (h != hour) {
            hour = h;
            hourMs = double(dt::ToQDateTime(double(h) / 24).toMSecsSinceEpoch());
        }
        l->x[i] = hourMs + (hours - double(h)) * 3600000.0;
    }
    y.resize(n);
    l->y = std::move(y);
    // The series starts empty; Redraw fills it with the thinned points.
    l->series = new QLineSeries;
    // The chart draws its texts as HTML; names come from the configuration.
    l->series->setName(title.toHtmlEscaped());
    fChart->addSeries(l->series);
    l->series->attachAxis(fAxisX);
    l->series->attachAxis(fAxisY);
    fLines.push_back(l);
    // Each added line widens the y axis as needed and shows the whole span of all lines.
    ApplyAxisRules();
    ResetZoom();
}

void TSearchChart::ClearLines() {
    fChart->removeAllSeries();  // deletes the series
    for (TLine *l : fLines) delete l;
    fLines.clear();
    ApplyAxisRules();
    ResetZoom();
}

// Non-finite values are skipped. Values from 3 to 50 give [-10, 50], because |3| < 10. All values
// 20 give min == max, so the axis becomes [19, 21]. No data gives [-10, 10].
void TSearchChart::ApplyAxisRules() {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const TLine *l : fLines)
        for (double v : l->y) {
            if (!std::isfinite(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    const double maxY = (!std::isfinite(hi) || std::fabs(hi) < 10) ? 10.0 : hi;
    const double minY = (!std::isfinite(lo) || std::fabs(lo) < 10) ? -10.0 : lo;
    if (minY == maxY)
        fAxisY->setRange(minY - 1, maxY + 1);
    else
        fAxisY->setRange(std::min(minY, maxY), std::max(minY, maxY));
}

double TSearchChart::AxisMinY() const { return fAxisY->min(); }
double TSearchChart::AxisMaxY() const { return fAxisY->max(); }

// Dropping the curve title stops a later RetranslateTitle from overwriting this title.
void TSearchChart::SetTitle(const QString &title) {
    fCurveTitle.reset();
    fChart->setTitle(title.toHtmlEscaped());
}

void TSearchChart::SetCurveTitle(const QString &project, const QDate &from, const QDate &to) {
    fCurveTitle = TCurveTitle{project, from, to};
    RetranslateTitle();
}

// The whole composed title is escaped, because the chart reads titles as HTML, and the project
// name may hold markup characters.
void TSearchChart::RetranslateTitle() {
    if (!fCurveTitle) return;
    const QString fmt = QStringLiteral("yyyy/MM/dd");
    fChart->setTitle((fCurveTitle->project + QStringLiteral("-") + GetLanguageMessage(411) + QStringLiteral("(") +
                      fCurveTitle->from.toString(fmt) + QStringLiteral("~") + fCurveTitle->to.toString(fmt) +
                      QStringLiteral(")"))
                         .toHtmlEscaped());
}

void TSearchChart::SetAxisTitles(const QString &bottom, const QString &left) {
    fAxisX->setTitleText(bottom.toHtmlEscaped());
    fAxisY->setTitleText(left.toHtmlEscaped());
}

// The legend gets no visible heading; the text becomes its tooltip.
void TSearchChart::SetLegendTitle(const QString &title) { fChart->legend()->setToolTip(title); }

// The view's background is set too, so the area around the chart matches it. The text colour
// applies to the title only.
void TSearchChart::SetBackColor(const QColor &back, const QColor &text) {
    fChart->setBackgroundBrush(back);
    fChart->setTitleBrush(text);
    fView->setBackgroundBrush(back);
}

QColor TSearchChart::BackColor() const { return fChart->backgroundBrush().color(); }

// Uses each line's first and last x, so it relies on ascending x. No points gives a span from
// today's local midnight over 24 hours. A single instant is widened by 30 minutes on each side,
// one hour in all.
void TSearchChart::fullSpan(double &x0, double &x1) const {
    x0 = std::numeric_limits<double>::infinity();
    x1 = -x0;
    for (const TLine *l : fLines)
        if (!l->x.empty()) {
            x0 = std::min(x0, l->x.front());
            x1 = std::max(x1, l->x.back());
        }
    if (!std::isfinite(x0)) {
        // No points: the current day.
        const QDateTime now = QDateTime::currentDateTime();
        x0 = double(now.date().startOfDay().toMSecsSinceEpoch());
        x1 = x0 + 86400000.0;
    } else if (x1 <= x0) {
        x0 -= 30 * 60000.0;
        x1 += 30 * 60000.0;
    }
}

// fSettingSpan is raised while setRange emits rangeChanged synchronously, so onAxisRangeChanged
// ignores this change. fX0/fX1 keep the exact doubles, while the axis gets whole milliseconds.
void TSearchChart::setAxisSpan(double x0, double x1) {
    fSettingSpan = true;
    fAxisX->setRange(QDateTime::fromMSecsSinceEpoch(qint64(x0)), QDateTime::fromMSecsSinceEpoch(qint64(x1)));
    fSettingSpan = false;
    fX0 = x0;
    fX1 = x1;
}

// Empty or reversed spans are ignored. Stopping the timer keeps a pending deferred redraw from
// repeating this one.
void TSearchChart::ShowSpan(double x0, double x1) {
    if (x1 <= x0) return;
    setAxisSpan(x0, x1);
    fRedrawTimer->stop();
    Redraw();
}

void TSearchChart::ResetZoom() {
    double a, b;
    fullSpan(a, b);
    ShowSpan(a, b);
}

// Example: a 10-minute span (600000 ms) with factor 2 gives half = 150000, so 5 minutes around the
// same middle. Zooming in stops once the new span would be under one second. Factor 0.5 doubles
// the span.
void TSearchChart::Zoom(double factor) {
    if (factor <= 0) return;
    const double mid = (fX0 + fX1) / 2, half = (fX1 - fX0) / 2 / factor;
    if (half < 500) return;  // a second is as close as the data goes
    ShowSpan(mid - half, mid + half);
}

// The shift is a share of the visible width, with no limit at the data's ends: share 0.25 on a
// one-hour span moves it 15 minutes later.
void TSearchChart::Pan(double share) {
    const double d = (fX1 - fX0) * share;
    ShowSpan(fX0 + d, fX1 + d);
}

// The span is read back from the axis, because its new range came from the chart and not from
// setAxisSpan.
void TSearchChart::onAxisRangeChanged() {
    if (fSettingSpan) return;
    // A rubber band, a wheel or a scroll changed the span: redraw once the
    // event that did it is over.
    fX0 = double(fAxisX->min().toMSecsSinceEpoch());
    fX1 = double(fAxisX->max().toMSecsSinceEpoch());
    fRedrawTimer->start();
}

// One bucket per pixel of plot width, at least 100: a plot 800 px wide gives 800 buckets per line.
// replace swaps all of a series' points in one call.
void TSearchChart::Redraw() {
    const int buckets = std::max(100, int(fChart->plotArea().width()));
    for (TLine *l : fLines) {
        const std::vector<QPointF> pts = DecimateForView(l->x, l->y, fX0, fX1, buckets);
        l->series->replace(QList<QPointF>(pts.begin(), pts.end()));
        // Circles are shown only when a line draws at most kMaxMarkedPoints points, which keeps
        // dense lines readable.
        l->series->setPointsVisible(int(pts.size()) <= kMaxMarkedPoints);
    }
}

int TSearchChart::TimeLabelWidth() const {
    // The widest text the format gives, and a gap of two digits.
    const QFontMetrics fm(fAxisX->labelsFont());
    return fm.horizontalAdvance(QStringLiteral("00/00 00:00")) + fm.horizontalAdvance(QStringLiteral("00"));
}

// Example: a width of 600 px with a label width of 100 px gives 600 / 100 + 1 = 7 ticks, clamped
// to 6; a width of 250 px gives 3. Before layout the width is 0, and the tick count is left as it
// is.
void TSearchChart::FitTimeAxisLabels() {
    // Labels are centred on their ticks: neighbours are a tick interval
    // apart, and an interval narrower than a label cuts the text short.
    const int width = int(fChart->plotArea().width());
    if (width <= 0) return;
    const int ticks = std::clamp(width / std::max(1, TimeLabelWidth()) + 1, 2, kMaxTimeLabels);
    if (fAxisX->tickCount() != ticks) fAxisX->setTickCount(ticks);
}

// Counts the thinned points now in the series; PointsHeld counts the full data behind them.
qint64 TSearchChart::PointsDrawn() const {
    qint64 n = 0;
    for (const TLine *l : fLines) n += l->series->count();
    return n;
}

qint64 TSearchChart::PointsHeld() const {
    qint64 n = 0;
    for (const TLine *l : fLines) n += qint64(l->x.size());
    return n;
}

// Grabs the view as rendered now, at its current size.
bool TSearchChart::SavePng(const QString &fileName) {
    const QPixmap pic = fView->grab();
    return !pic.isNull() && pic.save(fileName, "PNG");
}

bool TSearchChart::eventFilter(QObject *watched, QEvent *event) {
    if (watched != fView->viewport()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    // Wheel events are always consumed, so the view never scrolls. A step up zooms in by 1.25, a
    // step down zooms out by 0.8, the inverse. Horizontal-only wheels are swallowed and do
    // nothing.
    case QEvent::Wheel: {
        const auto *w = static_cast<QWheelEvent *>(event);
        if (w->angleDelta().y() != 0) Zoom(w->angleDelta().y() > 0 ? 1.25 : 0.8);
        return true;
    }
    case QEvent::MouseButtonPress:
        // A press is consumed only in pan mode with the left button. Other presses reach the view,
        // so the rubber band still works.
        if (actPan->isChecked() && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            fPanning = true;
            fPanFrom = static_cast<QMouseEvent *>(event)->position().toPoint();
            return true;
        }
        break;
    case QEvent::MouseMove:
        // Dragging 100 px right on a 500 px plot pans by -0.2 of the span, so the data follows the
        // pointer. fPanFrom moves with each event, so each shift adds to the last.
        if (fPanning) {
            const QPoint p = static_cast<QMouseEvent *>(event)->position().toPoint();
            const double w = std::max(1.0, fChart->plotArea().width());
            Pan(-(p.x() - fPanFrom.x()) / w);
            fPanFrom = p;
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (fPanning) {
            fPanning = false;
            return true;
        }
        break;
    // Not consumed. The deferred redraw re-thins the lines for the new width.
    case QEvent::Resize: fRedrawTimer->start(); break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}
