// The real-time page: the newest rows of data_RealTime, the run log and the
// run-status panel with the data counts and the program's own figures.
#pragma once

#include <QHash>
#include <QWidget>
#include <optional>

#include "ui/pages/page.h"
#include "view/statusfigures.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTableView;
class TActivityIndicator;
class TRealtimeGridModel;
class TWindowDatabase;

class TRealtimePage : public QWidget, public TPage {
    Q_OBJECT
public:
    explicit TRealtimePage(QWidget *parent = nullptr);

    // The counts of servers, projects, devices and sensors are refreshed.
    void configurationChanged() override;
    // The text store has put the form's texts in the new language, the
    // figures' labels included: the figures shown come back, and the panel
    // is laid out for the new captions.
    void languageChanged() override;

    // Where the grid reads and deletes (the main window's database); without
    // one the grid stays as it is.
    void SetDatabase(TWindowDatabase *database) { fDatabase = database; }
    // Reloads the grid and trims data_RealTime to its newest rows.
    void ReloadRealtimeGrid();
    // Shows one statistics refresh.
    void UpdateRealtimeDatasShow(const status::TStatistics &st);
    // Sets the process figures of the status panel.
    void ShowProcessFigures(double cpuPercent, double memBytes, int threads, int conns, int connMax);
    // One probe of the process figures (the status-panel timer).
    void UpdateCpuAndMem();
    // The time since the newest data, in the panel.
    void RefreshNoDataTime();

    // Handlers, public so that the shell and the tests can drive them.
    void panel_RunStatusResize();
    void btn_ClearLogsClick();
    void btn_DelRealtimeDatasClick();
    void DBGrid1DblClick();
    void lbl_memUsedDblClick();
    void lbl_dbLinkCountDblClick();

    TRealtimeGridModel *RealtimeModel() const { return fRealtimeModel; }
    // A reload or a deletion is at work on data_RealTime (a deletion waits
    // once for a reload that runs while it pumps events).
    bool TableBusy() const { return fTableBusy; }

    QWidget *panel_RunStatus, *panel_RealtimeData, *panel_Log, *Panel_logTitle;
    QSplitter *Splitter2, *Splitter3;
    QLabel *Label9;
    QTableView *DBGrid1;
    QPlainTextEdit *mmo_Log;
    QPushButton *btn_ClearLogs, *btn_DelRealtimeDatas;
    TActivityIndicator *ActivityIndicator1;
    QLabel *lbl_dataSevsCount_caption, *lbl_dataSevsCount, *lbl_prjsCount_caption, *lbl_prjsCount,
        *lbl_devsCount_caption, *lbl_devsCount, *lbl_sensCount_caption, *lbl_sensCount;
    QLabel *lbl_TotalCount_caption, *lbl_TotalCount, *lbl_NoRecevDT_caption, *lbl_NoRecevDT;
    QLabel *lbl_DailyCount_caption, *lbl_DailyCount, *lbl_YesterdayCount_caption, *lbl_YesterdayCount,
        *lbl_TodayCount_caption, *lbl_TodayCount;
    QLabel *lbl_cpuUsed_caption, *lbl_cpuUsed, *lbl_memUsed_caption, *lbl_memUsed, *lbl_threadCount_caption,
        *lbl_threadCount, *lbl_dbLinkCount_caption, *lbl_dbLinkCount;
    QProgressBar *pgbar_DailyCount, *pgbar_YesterdayCount, *pgbar_TodayCount, *pgbar_cpuUsed, *pgbar_memUsed,
        *pgbar_threadCount, *pgbar_dbLinkCount;

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void buildStatusPanel();
    void showCpu(double cpu);
    void showMem(double memBytes);
    void showThreads(int threads);
    void showConns(int conns, int connMax);
    // Shows a figure in its label and keeps it, so that a change of language
    // (which puts the labels' placeholders back) can show it again.
    void showFigure(QLabel *label, const QString &text);
    void showNoDataTime();

    bool fDeleting = false;
    bool fTableBusy = false;
    TWindowDatabase *fDatabase = nullptr;
    TRealtimeGridModel *fRealtimeModel = nullptr;
    // The figures shown so far, by label; labels never given one keep their
    // placeholders.
    QHash<QLabel *, QString> fFigures;
    // The time without new data (days) as last shown; its units follow the
    // language.
    std::optional<double> fNoDataDays;
};
