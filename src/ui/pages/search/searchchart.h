// The line chart of the search page: one line per drawing, x the rows' times,
// and a toolbar for zooming, panning, going back to the whole span and saving
// the picture as PNG. Each line keeps all its points; what is drawn is only
// what the visible span and the chart's width can show (see DecimateForView),
// re-computed whenever the visible span changes.
#pragma once

#include <QColor>
#include <QDate>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class QAction;
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QTimer;
class QToolBar;
class QValueAxis;

class TSearchChart : public QWidget {
    Q_OBJECT
public:
    explicit TSearchChart(QWidget *parent = nullptr);
    ~TSearchChart() override;

    // Adds a line of the points (x as TDateTime, ascending) named title.
    void AddLine(const QString &title, std::vector<double> x, std::vector<double> y);
    // Removes every line.
    void ClearLines();
    int LineCount() const { return int(fLines.size()); }
    QLineSeries *Series(int i) const;
    QString LineTitle(int i) const;

    // Left axis: a largest value whose size is below 10 gives the maximum
    // 10, a smallest value whose size is below 10 the minimum -10; otherwise
    // the axis follows the data. Applied by AddLine and ClearLines.
    void ApplyAxisRules();
    double AxisMinY() const;
    double AxisMaxY() const;

    // Titles and line names are plain texts, shown as written.
    void SetTitle(const QString &title);
    // The title of a drawing: the project, "-", the words for a data curve
    // in the current language, and the searched dates "(yyyy/MM/dd~yyyy/MM/dd)".
    void SetCurveTitle(const QString &project, const QDate &from, const QDate &to);
    // Puts the words of a drawing's title in the language current now (a
    // plain title stays as it is).
    void RetranslateTitle();
    void SetAxisTitles(const QString &bottom, const QString &left);
    void SetLegendTitle(const QString &title);
    void SetBackColor(const QColor &back, const QColor &text);
    QColor BackColor() const;

    // Zoom by factor around the middle of the visible span (2 = half the
    // span), shift by a share of the span, back to the whole span.
    void Zoom(double factor);
    void Pan(double share);
    void ResetZoom();
    // Shows [x0, x1] (milliseconds since the epoch, the x unit of the series)
    // and redraws at once.
    void ShowSpan(double x0, double x1);
    double SpanStart() const { return fX0; }
    double SpanEnd() const { return fX1; }
    // Saves the chart as it is shown; false when the file cannot be written.
    bool SavePng(const QString &fileName);

    // Points drawn now, and points the lines hold.
    qint64 PointsDrawn() const;
    qint64 PointsHeld() const;
    // Redraws the visible span now (zooms and resizes redraw on their own).
    void Redraw();
    // As many time-axis labels as fit the plot area's width whole (2 to 6);
    // applied whenever the plot area changes.
    void FitTimeAxisLabels();
    // The width one time-axis label needs, with room between neighbours.
    int TimeLabelWidth() const;
    QDateTimeAxis *TimeAxis() const { return fAxisX; }
    QValueAxis *ValueAxis() const { return fAxisY; }

    QChartView *ChartView() const { return fView; }
    QChart *Chart() const { return fChart; }
    QToolBar *ToolBar() const { return fToolBar; }
    QAction *actZoomIn = nullptr, *actZoomOut = nullptr, *actPan = nullptr, *actReset = nullptr, *actSave = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct TLine;
    void fullSpan(double &x0, double &x1) const;
    void setAxisSpan(double x0, double x1);
    void onAxisRangeChanged();

    QToolBar *fToolBar;
    QChartView *fView;
    QChart *fChart;
    QDateTimeAxis *fAxisX;
    QValueAxis *fAxisY;
    QTimer *fRedrawTimer;
    std::vector<TLine *> fLines;
    // What a drawing's title is made of, kept for a change of language.
    struct TCurveTitle {
        QString project;
        QDate from, to;
    };
    std::optional<TCurveTitle> fCurveTitle;
    double fX0 = 0, fX1 = 0;
    bool fSettingSpan = false;
    bool fPanning = false;
    QPoint fPanFrom;
};
