// The search page (tab sheet TabSheet_DatabaseSearch): project, device and
// time span; the raw and the converted rows in two read-only grids that read
// rows as they are scrolled to; marking, deletion by ID after a confirmation,
// export to a text file, re-calculation of the converted rows; and the line
// chart with its control panel below the grids.
//
// Long work (counting a large result, export, re-calculation, reading a
// chart's values) runs on a worker thread with its own database connection;
// the page shows its progress in the active tab's bar, which is shown only
// while work goes on, and offers a cancel.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

#include "query/search.h"
#include "ui/pages/page.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableView;
class QThread;
class QTimeEdit;
class QTimer;
class QToolButton;
class TOrderSwitch;
class TSearchChart;
class TSearchResultModel;

class TSearchPage : public QWidget, public TPage {
    Q_OBJECT
public:
    explicit TSearchPage(QWidget *parent = nullptr);
    ~TSearchPage() override;

    // The project lists follow the configuration.
    void configurationChanged() override { UpdateCbbPrject(); }
    // The order switch, the chart's titles and the lists' "all" entries.
    void languageChanged() override;

    // The database file searched (default: DATA.mdb in the program's folder).
    void SetDatabasePath(const QString &path);
    QString DatabasePath() const;

    // Project and device combos.
    void UpdateCbbPrject();
    void cbb_PrjNameChange();
    // Search of the active inner tab (0 raw, 1 converted).
    void btn_SearchClick();
    // Searches one device of a project (all its devices when devName is
    // empty) from the start day's 00:00:00 to end, after a search still at
    // work has ended, so that the last search is the one shown.
    void SearchDevice(const QString &prjName, const QString &devName, TDateTime start, TDateTime end);
    void btn_DelClick();
    void btn_ExportToExcelClick();
    void btn_reCalClick();
    void btn_DrawLineClick();
    // Cancels the running work (export, re-calculation, count, chart read).
    void CancelWork();
    // Chart colour from the palette of the window; the title contrasts.
    void SetChartBackColor();
    // The search span: from 00:00 seven days before today to now.
    void ResetSearchSpan();
    // The four buttons as a two-by-two block of 105 by 30 (narrow screens).
    void UseCompactButtons();
    // Puts the order switch's captions in the current language.
    void ApplyOrderCaptions();
    // Puts the chart's axis and legend titles in the current language (the
    // left axis keeps its unit).
    void ApplyChartCaptions();

    // Whether work is running on the worker thread.
    bool Busy() const { return fJob != nullptr; }
    // Waits (processing events) until the running work has ended; false on
    // time-out.
    bool WaitIdle(int timeoutMs = 30000);

    // Asks the operator to confirm (caption, question); true to go on. When
    // unset the confirmation form asks (a message box before it exists).
    std::function<bool(const QString &, const QString &)> confirmationBox;
    // Asks for the export file name (proposed name); empty to cancel. Without
    // it a file dialog asks.
    std::function<QString(const QString &)> saveFileName;

    // The search request the controls describe now, for the given table.
    TSearchRequest CurrentRequest(TSearchTable table) const;
    // The grid captions for the current device choice.
    QStringList CurrentCaptions() const;
    TSearchResultModel *OriginalModel() const { return fModelOriginal; }
    TSearchResultModel *PhysicalModel() const { return fModelPhysical; }
    TSearchChart *ChartPanel() const { return fChart; }

    // Controls, by their names.
    QWidget *panel_Search, *panel_Chart, *panel_ChartContrl;
    QToolButton *Image1;
    QLabel *Label1, *lbl_reCal, *Label8, *Label2;
    QComboBox *cbb_PrjName, *cbb_DevName, *cbb_AxisY;
    QDateEdit *dtpckr_startDate, *dtpckr_endDate;
    QTimeEdit *tmpckr_startTime, *tmpckr_endTime;
    TOrderSwitch *swtch_order;
    QCheckBox *chk_ClearLines, *chk_dataFilte;
    QPushButton *btn_Search, *btn_ExportToExcel, *btn_Del, *btn_reCal, *btn_CancelWork, *btn_DrawLine;
    QTabWidget *page_monitorDatas;
    QWidget *TabSheet1, *TabSheet2;
    QTableView *DBGrid_Original, *DBGrid_Physical;
    QProgressBar *pgbar_Original, *pgbar_Physical;
    QMenu *pmunu_Grid;
    QAction *menu_SelectedAll, *menu_ClearSelected, *menu_SelectedInv;
    QSplitter *Splitter4, *Splitter5;
    QLineEdit *edt_FiltFac;

private:
    // The grids' menu: mark all rows, none, the others.
    void menu_SelectedAllClick();
    void menu_ClearSelectedClick();
    void menu_SelectedInvClick();

    struct TJob;
    // The steps of the constructor.
    QWidget *buildSearchBar();
    void buildGrids();
    void buildChartPanel();
    void connectHandlers();
    // The page's own connection (this thread): opened at its first use, and
    // anew when it cannot write.
    TDbConnection &conn();
    TSearchTable activeTable() const;
    TSearchResultModel *activeModel() const;
    QTableView *activeGrid() const;
    QProgressBar *activeBar() const;
    void setButtonsEnabled(bool on);
    void fillAxisCombo(const QStringList &captions);
    void startCount(const TSearchRequest &request);
    // Runs work on a worker thread with its own connection; then runs done
    // on this thread (unless the page is going away).
    void runJob(QProgressBar *bar, const QString &hint, std::function<void(TJob &)> work,
                std::function<void(TJob &)> done);
    void showProgress();
    void drawSeries(const QString &title, std::vector<double> x, std::vector<double> y, TSearchTable table);

    QGridLayout *fButtons;
    QString fDbPath;
    std::unique_ptr<TDbConnection> fConn;
    TSearchResultModel *fModelOriginal, *fModelPhysical;
    TSearchChart *fChart;
    QTimer *fProgressTimer;
    std::shared_ptr<TJob> fJob;
    QThread *fThread = nullptr;
    QProgressBar *fJobBar = nullptr;
};
