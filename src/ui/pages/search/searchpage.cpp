/*
 * Search page: the user picks a project, a device and a time span, and the result is shown in one
 * of two grids (original and physical table), each backed by its own TSearchResultModel that reads
 * pages through the page's own connection on the window's thread. Anything that may take long (the
 * page index and row count, export, re-calculation, a chart series) goes through runJob: a TJob is
 * shared between the window's thread and a worker that opens its own connection, a 100 ms timer
 * copies the job's atomic counters to the bar and lbl_reCal, and the finished handler cleans up
 * and calls the job's done step back on the window's thread. While Busy() the search, export,
 * delete, re-calculation and draw handlers return at once.
 */
#include "ui/pages/search/searchpage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSizePolicy>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTextDocument>
#include <QThread>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>
#include <mutex>
#include <sqlite3.h>

#include "config/config.h"
#include "query/export.h"
#include "query/recalc.h"
#include "services/datetime.h"
#include "services/language.h"
#include "services/utils.h"
#include "ui/dialogs/form_input.h"
#include "ui/msgbox.h"
#include "ui/pages/search/searchchart.h"
#include "ui/pages/search/searchmodel.h"
#include "ui/widgets/orderswitch.h"
#include "ui/widgets/utils_form.h"

// Work on the worker thread: progress, cancel, and what it hands back.
struct TSearchPage::TJob {
    // done and total drive the progress bar: the worker writes them and showProgress reads them on
    // the window's thread, hence atomics; total 0 leaves the bar busy.
    std::atomic<qint64> done{0}, total{0};
    // Rows done of rows in the current step, for lbl_reCal (0 total: none).
    std::atomic<qint64> shownDone{0}, shownTotal{0};
    // Polled by the keep-going callbacks each piece of work is given; once set they return false.
    std::atomic<bool> cancel{false};
    TDbConnection *conn = nullptr;  // the worker's own, while it runs
    std::mutex connMutex;           // guards conn against a cancel's interrupt

    // Cancels: the work's own checks see the flag, and a long statement
    // running on the worker's connection is interrupted.
    void Cancel() {
        cancel = true;
        // Under the lock, SetConn(nullptr) cannot run between the check and the interrupt, so the
        // handle interrupted still belongs to a live connection.
        std::lock_guard lock(connMutex);
        if (conn && conn->Handle()) sqlite3_interrupt(conn->Handle());
    }
    // The worker sets its own stack connection here before the work and clears it before that
    // connection goes out of scope.
    void SetConn(TDbConnection *c) {
        std::lock_guard lock(connMutex);
        conn = c;
    }
    // Set from the exception's message when opening or the work throws; each done step checks it
    // before its own result.
    QString error;
    bool ok = false;
    // Set only by the page-index work; stays empty on error or when nothing came back.
    std::optional<TSearchPageIndex> index;
    TExportResult exported;
    TRecalcResult recalc;
    // The series read by SearchSeries, moved on to drawSeries.
    std::vector<double> x, y;
};

namespace {

// A keyword's text, or the built-in text while the store has none.
QString orBuiltIn(const QString &text, const QString &builtIn) { return text.isEmpty() ? builtIn : text; }

// A push button with an object name, so that it can be found by that name.
QPushButton *button(QWidget *parent, const char *name, const QString &text) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// A read-only grid that selects whole rows; the shared menu pops up where the grid was
// right-clicked.
QTableView *grid(QWidget *parent, const char *name, QAbstractItemModel *model, QMenu *menu) {
    auto *g = new QTableView(parent);
    g->setObjectName(QString::fromLatin1(name));
    g->setModel(model);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::ExtendedSelection);
    g->setAlternatingRowColors(true);
    g->verticalHeader()->setDefaultSectionSize(g->fontMetrics().height() + 6);
    g->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports the click in viewport coordinates, so the point is mapped through the
    // viewport to screen coordinates.
    QObject::connect(g, &QWidget::customContextMenuRequested, g,
                     [g, menu](const QPoint &p) { menu->popup(g->viewport()->mapToGlobal(p)); });
    return g;
}

}  // namespace

// The build order matters: connectHandlers and the caption steps use widgets made by the build
// steps, and buildChartPanel adds the chart as the second pane of the Splitter4 that buildGrids
// creates, so the grids are pane 0 and take the extra height.
TSearchPage::TSearchPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TabSheet_DatabaseSearch"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildSearchBar());
    buildGrids();
    buildChartPanel();
    Splitter4->setStretchFactor(0, 1);
    Splitter4->setSizes({400, 206});
    root->addWidget(Splitter4, 1);
    // Started by runJob for each job and stopped when it finishes.
    fProgressTimer = new QTimer(this);
    fProgressTimer->setInterval(100);
    connectHandlers();
    ResetSearchSpan();
    ApplyOrderCaptions();
    ApplyChartCaptions();
}

// A 64-pixel bar, left to right: picture, project over device, start date over time, ">", end date
// over time, order switch, four buttons, the hidden cancel button and lbl_reCal.
QWidget *TSearchPage::buildSearchBar() {
    panel_Search = new QWidget(this);
    panel_Search->setObjectName(QStringLiteral("panel_Search"));
    panel_Search->setFixedHeight(64);
    auto *bar = new QHBoxLayout(panel_Search);
    bar->setContentsMargins(6, 2, 6, 2);
    // A picture only; as a button its icon stays when the text store sets its
    // (empty) caption.
    Image1 = new QToolButton(panel_Search);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    Image1->setIconSize(QSize(32, 32));
    Image1->setAutoRaise(true);
    Image1->setFocusPolicy(Qt::NoFocus);
    bar->addWidget(Image1);
    auto *combos = new QVBoxLayout;
    // Pointers to the members, so that the loop assigns the members themselves.
    for (QComboBox **c : {&cbb_PrjName, &cbb_DevName}) {
        *c = new QComboBox(panel_Search);
        (*c)->setMinimumWidth(160);
        combos->addWidget(*c);
    }
    cbb_PrjName->setObjectName(QStringLiteral("cbb_PrjName"));
    cbb_DevName->setObjectName(QStringLiteral("cbb_DevName"));
    bar->addLayout(combos);
    // The reference parameters assign the member pointers; the date field is wide enough for
    // "0000/00/00" plus 40 pixels for the popup arrow.
    auto pickers = [&](QDateEdit *&d, QTimeEdit *&t, const char *dn, const char *tn) {
        auto *col = new QVBoxLayout;
        d = new QDateEdit(panel_Search);
        d->setObjectName(QString::fromLatin1(dn));
        d->setDisplayFormat(QStringLiteral("yyyy/M/d"));
        d->setCalendarPopup(true);
        d->setMinimumWidth(d->fontMetrics().horizontalAdvance(QStringLiteral("0000/00/00")) + 40);
        t = new QTimeEdit(panel_Search);
        t->setObjectName(QString::fromLatin1(tn));
        t->setDisplayFormat(QStringLiteral("H:mm:ss"));
        col->addWidget(d);
        col->addWidget(t);
        bar->addLayout(col);
    };
    pickers(dtpckr_startDate, tmpckr_startTime, "dtpckr_startDate", "tmpckr_startTime");
    Label1 = new QLabel(QStringLiteral(">"), panel_Search);
    Label1->setObjectName(QStringLiteral("Label1"));
    bar->addWidget(Label1);
    pickers(dtpckr_endDate, tmpckr_endTime, "dtpckr_endDate", "tmpckr_endTime");
    swtch_order = new TOrderSwitch(panel_Search);
    swtch_order->setObjectName(QStringLiteral("swtch_order"));
    // CurrentRequest reads a checked switch as ascending, so a new search starts in descending
    // order.
    swtch_order->setChecked(false);
    bar->addWidget(swtch_order);
    btn_Search = button(panel_Search, "btn_Search", QStringLiteral("检索"));
    btn_ExportToExcel = button(panel_Search, "btn_ExportToExcel", QStringLiteral("EXCEL"));
    btn_Del = button(panel_Search, "btn_Del", QStringLiteral("删除"));
    btn_reCal = button(panel_Search, "btn_reCal", QStringLiteral("重算"));
    btn_CancelWork = button(panel_Search, "btn_CancelWork", QStringLiteral("取消"));
    // Shown by runJob for the time a job runs and hidden again by its finished handler.
    btn_CancelWork->setVisible(false);
    fButtons = new QGridLayout;
    fButtons->setSpacing(1);
    int column = 0;
    // Row 0, columns 0 to 3; UseCompactButtons rearranges them into two rows.
    for (QPushButton *b : {btn_Search, btn_ExportToExcel, btn_Del, btn_reCal}) fButtons->addWidget(b, 0, column++);
    bar->addLayout(fButtons);
    bar->addWidget(btn_CancelWork);
    lbl_reCal = new QLabel(panel_Search);
    lbl_reCal->setObjectName(QStringLiteral("lbl_reCal"));
    bar->addSpacing(10);
    bar->addWidget(lbl_reCal);
    bar->addStretch(1);
    return panel_Search;
}

// The menu of the grids and the two grids on their tabs, at the top of
// Splitter4.
void TSearchPage::buildGrids() {
    // One menu for both grids; its actions act on whichever model the current tab shows.
    pmunu_Grid = new QMenu(this);
    pmunu_Grid->setObjectName(QStringLiteral("pmunu_Grid"));
    menu_SelectedAll = pmunu_Grid->addAction(QStringLiteral("全选"));
    menu_SelectedAll->setObjectName(QStringLiteral("menu_SelectedAll"));
    menu_ClearSelected = pmunu_Grid->addAction(QStringLiteral("不选"));
    menu_ClearSelected->setObjectName(QStringLiteral("menu_ClearSelected"));
    menu_SelectedInv = pmunu_Grid->addAction(QStringLiteral("反选"));
    menu_SelectedInv->setObjectName(QStringLiteral("menu_SelectedInv"));

    // One model per table, so each tab keeps its own result, marks and page cache when the other
    // tab is searched.
    fModelOriginal = new TSearchResultModel(this);
    fModelPhysical = new TSearchResultModel(this);
    Splitter4 = new QSplitter(Qt::Vertical, this);
    Splitter4->setObjectName(QStringLiteral("Splitter4"));
    Splitter4->setHandleWidth(3);
    page_monitorDatas = new QTabWidget(Splitter4);
    page_monitorDatas->setObjectName(QStringLiteral("page_monitorDatas"));
    // Builds one tab: a sheet holding a grid over a thin progress bar.
    auto tab = [&](QWidget *&sheet, QTableView *&g, QProgressBar *&pb, const char *sn, const char *gn, const char *pn,
                   TSearchResultModel *m, const QString &caption) {
        sheet = new QWidget;
        sheet->setObjectName(QString::fromLatin1(sn));
        auto *l = new QVBoxLayout(sheet);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        g = grid(sheet, gn, m, pmunu_Grid);
        pb = new QProgressBar(sheet);
        pb->setObjectName(QString::fromLatin1(pn));
        pb->setFixedHeight(17);
        pb->setTextVisible(false);
        pb->setValue(0);
        // Shown while work goes on (see runJob); its place is kept meanwhile.
        QSizePolicy policy = pb->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        pb->setSizePolicy(policy);
        pb->hide();
        l->addWidget(g, 1);
        l->addWidget(pb);
        page_monitorDatas->addTab(sheet, caption);
    };
    tab(TabSheet1, DBGrid_Original, pgbar_Original, "TabSheet1", "DBGrid_Original", "pgbar_Original", fModelOriginal,
        QStringLiteral("原始数据"));
    tab(TabSheet2, DBGrid_Physical, pgbar_Physical, "TabSheet2", "DBGrid_Physical", "pgbar_Physical", fModelPhysical,
        QStringLiteral("物理图据"));
    DBGrid_Physical->setSortingEnabled(false);
}

// The chart with its control panel, below the grids.
void TSearchPage::buildChartPanel() {
    // The lower pane of Splitter4: the control panel on the left, the chart on the right.
    panel_Chart = new QWidget(Splitter4);
    panel_Chart->setObjectName(QStringLiteral("panel_Chart"));
    auto *chartLay = new QHBoxLayout(panel_Chart);
    chartLay->setContentsMargins(0, 0, 0, 0);
    Splitter5 = new QSplitter(Qt::Horizontal, panel_Chart);
    Splitter5->setObjectName(QStringLiteral("Splitter5"));
    chartLay->addWidget(Splitter5);
    panel_ChartContrl = new QWidget(Splitter5);
    panel_ChartContrl->setObjectName(QStringLiteral("panel_ChartContrl"));
    auto *ctl = new QGridLayout(panel_ChartContrl);
    Label8 = new QLabel(QStringLiteral("Y轴选择："), panel_ChartContrl);
    Label8->setObjectName(QStringLiteral("Label8"));
    cbb_AxisY = new QComboBox(panel_ChartContrl);
    cbb_AxisY->setObjectName(QStringLiteral("cbb_AxisY"));
    chk_ClearLines = new QCheckBox(QStringLiteral("绘图前清空画板"), panel_ChartContrl);
    chk_ClearLines->setObjectName(QStringLiteral("chk_ClearLines"));
    chk_ClearLines->setChecked(true);
    chk_dataFilte = new QCheckBox(QStringLiteral("数据过滤"), panel_ChartContrl);
    chk_dataFilte->setObjectName(QStringLiteral("chk_dataFilte"));
    chk_dataFilte->setChecked(true);
    Label2 = new QLabel(QStringLiteral("过滤因子"), panel_ChartContrl);
    Label2->setObjectName(QStringLiteral("Label2"));
    edt_FiltFac = new QLineEdit(QStringLiteral("5"), panel_ChartContrl);
    edt_FiltFac->setObjectName(QStringLiteral("edt_FiltFac"));
    // The validator limits typing to 0 to 1000000; btn_DrawLineClick still parses the text and
    // refuses a bad factor.
    edt_FiltFac->setValidator(new QIntValidator(0, 1000000, edt_FiltFac));
    btn_DrawLine = button(panel_ChartContrl, "btn_DrawLine", QStringLiteral("绘图"));
    ctl->addWidget(Label8, 0, 0);
    ctl->addWidget(cbb_AxisY, 0, 1);
    ctl->addWidget(chk_ClearLines, 1, 0, 1, 2);
    ctl->addWidget(chk_dataFilte, 2, 0, 1, 2);
    ctl->addWidget(Label2, 3, 0);
    ctl->addWidget(edt_FiltFac, 3, 1);
    ctl->addWidget(btn_DrawLine, 4, 0, 1, 2);
    // The empty last row takes the spare height, keeping the controls at the top.
    ctl->setRowStretch(5, 1);
    fChart = new TSearchChart(Splitter5);
    Splitter5->setStretchFactor(1, 1);
    Splitter5->setSizes({400, 1000});
}

void TSearchPage::connectHandlers() {
    connect(fProgressTimer, &QTimer::timeout, this, &TSearchPage::showProgress);
    // activated fires only on a choice by the user, not on setCurrentIndex, so UpdateCbbPrject and
    // SearchDevice call cbb_PrjNameChange themselves.
    connect(cbb_PrjName, &QComboBox::activated, this, [this] { cbb_PrjNameChange(); });
    connect(btn_Search, &QPushButton::clicked, this, &TSearchPage::btn_SearchClick);
    connect(btn_ExportToExcel, &QPushButton::clicked, this, &TSearchPage::btn_ExportToExcelClick);
    connect(btn_Del, &QPushButton::clicked, this, &TSearchPage::btn_DelClick);
    connect(btn_reCal, &QPushButton::clicked, this, &TSearchPage::btn_reCalClick);
    connect(btn_CancelWork, &QPushButton::clicked, this, &TSearchPage::CancelWork);
    connect(btn_DrawLine, &QPushButton::clicked, this, &TSearchPage::btn_DrawLineClick);
    connect(menu_SelectedAll, &QAction::triggered, this, &TSearchPage::menu_SelectedAllClick);
    connect(menu_ClearSelected, &QAction::triggered, this, &TSearchPage::menu_ClearSelectedClick);
    connect(menu_SelectedInv, &QAction::triggered, this, &TSearchPage::menu_SelectedInvClick);
    // When the saveFileName hook is set it replaces the file dialog; an empty name means nothing
    // is saved.
    connect(fChart->actSave, &QAction::triggered, this, [this] {
        const QString name = saveFileName ? saveFileName(QStringLiteral("chart.png"))
                                          : QFileDialog::getSaveFileName(this, QString(), QStringLiteral("chart.png"),
                                                                         QStringLiteral("PNG (*.png)"));
        if (!name.isEmpty() && !fChart->SavePng(name))
            ShowMessageBox(this, GetLanguageMessage(403) + name, TMsgKind::Error);
    });
}

// The job is cancelled and the worker waited for here, so that the thread is gone before the
// members it reports to are destroyed; the thread is deleted here instead of by the finished
// handler.
TSearchPage::~TSearchPage() {
    if (fJob) fJob->Cancel();
    if (fThread) {
        fThread->wait();
        delete fThread;
        fThread = nullptr;
    }
}

void TSearchPage::SetDatabasePath(const QString &path) {
    // The models keep a pointer to the connection, so they are cleared before the connection is
    // released.
    fModelOriginal->Clear();
    fModelPhysical->Clear();
    fConn.reset();
    fDbPath = path;
}

// With no path set, "DATA.mdb" in AppDir is used.
QString TSearchPage::DatabasePath() const { return fDbPath.isEmpty() ? AppDir + QStringLiteral("DATA.mdb") : fDbPath; }

TDbConnection &TSearchPage::conn() {
    // Created on first use and kept, so the models' pointer to it stays valid until
    // SetDatabasePath.
    if (!fConn) fConn = std::make_unique<TDbConnection>();
    // One that cannot write is opened anew in the same object, so that the
    // results shown keep reading through it.
    fConn->OpenUsable(DatabasePath());
    return *fConn;
}

void TSearchPage::UseCompactButtons() {
    // Two columns of two 105 by 30 buttons: search over export, delete over
    // re-calculation.
    for (QPushButton *b : {btn_Search, btn_ExportToExcel, btn_Del, btn_reCal}) {
        // Each button is taken out first so that it ends up in one cell only.
        fButtons->removeWidget(b);
        b->setFixedSize(105, 30);
    }
    fButtons->addWidget(btn_Search, 0, 0);
    fButtons->addWidget(btn_ExportToExcel, 1, 0);
    fButtons->addWidget(btn_Del, 0, 1);
    fButtons->addWidget(btn_reCal, 1, 1);
}

// Start is midnight seven days before today, end is now to the second: at 14:05:33.480 on day D
// the span runs from day D−7, 0:00:00, to day D, 14:05:33.
void TSearchPage::ResetSearchSpan() {
    const QDateTime now = QDateTime::currentDateTime();
    dtpckr_startDate->setDate(now.date().addDays(-7));
    tmpckr_startTime->setTime(QTime(0, 0, 0));
    dtpckr_endDate->setDate(now.date());
    tmpckr_endTime->setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    lbl_reCal->clear();
}

// Rebuilding the combos brings in the new "all" texts and selects the first project again.
void TSearchPage::languageChanged() {
    ApplyOrderCaptions();
    ApplyChartCaptions();
    UpdateCbbPrject();
}

void TSearchPage::SearchDevice(const QString &prjName, const QString &devName, TDateTime start, TDateTime end) {
    // btn_SearchClick at the end does nothing while a job runs, hence the wait first.
    WaitIdle();
    // A project not listed makes the list reload; if still missing, index −1 leaves no project
    // chosen and the device list holds only the "all devices" entry.
    if (cbb_PrjName->findText(prjName, Qt::MatchExactly) < 0) UpdateCbbPrject();
    cbb_PrjName->setCurrentIndex(cbb_PrjName->findText(prjName, Qt::MatchExactly));
    cbb_PrjNameChange();
    // The last entry stands for all devices of the project.
    if (devName.isEmpty())
        cbb_DevName->setCurrentIndex(cbb_DevName->count() - 1);
    else
        cbb_DevName->setCurrentText(devName);
    const QDateTime from = dt::ToQDateTime(start), to = dt::ToQDateTime(end);
    dtpckr_startDate->setDate(from.date());
    // The start is moved to midnight of its day; the end keeps its time.
    tmpckr_startTime->setTime(QTime(0, 0, 0));
    dtpckr_endDate->setDate(to.date());
    tmpckr_endTime->setTime(to.time());
    btn_SearchClick();
}

void TSearchPage::ApplyChartCaptions() {
    // Without the text store the form's own texts stay.
    if (!myLanguage) return;
    // The value axis keeps its current title; only the time axis title and the legend are set from
    // the text store.
    fChart->SetAxisTitles(GetLanguageMessage(412), fChart->ValueAxis()->titleText());
    fChart->SetLegendTitle(GetLanguageMessage(413));
    fChart->RetranslateTitle();
}

void TSearchPage::ApplyOrderCaptions() {
    swtch_order->setStateCaptions(orBuiltIn(GetLanguageKeyword(QStringLiteral("ORDER")), QStringLiteral("顺序")),
                                  orBuiltIn(GetLanguageKeyword(QStringLiteral("ORDER_DESC")), QStringLiteral("逆序")));
}

// ---------------------------------------------------------------------------
// Combos

void TSearchPage::UpdateCbbPrject() {
    // The config lock is held while its projects are read; "all projects" goes last, and
    // cbb_PrjNameChange and CurrentRequest rely on that.
    cbb_PrjName->clear();
    if (myConfig) {
        auto lock = myConfig->Lock();
        for (const TProject &p : myConfig->Projects()) cbb_PrjName->addItem(p.name);
    }
    cbb_PrjName->addItem(orBuiltIn(GetLanguageKeyword(QStringLiteral("PROJECT_ALL")), QStringLiteral("全部项目")));
    FitComboDropDownWidth(cbb_PrjName);
    cbb_PrjName->setCurrentIndex(0);
    cbb_PrjNameChange();
}

// Fills the device list for the chosen project; with "all projects" it lists every device of every
// project, selects "all devices" and disables the combo, which CurrentRequest reads as all
// devices.
void TSearchPage::cbb_PrjNameChange() {
    cbb_DevName->setEnabled(true);
    cbb_DevName->clear();
    // The count test matters: on an empty combo currentIndex is −1, which equals count − 1 and
    // would count as "all projects".
    const bool allProjects = cbb_PrjName->count() > 0 && cbb_PrjName->currentIndex() == cbb_PrjName->count() - 1;
    if (myConfig) {
        auto lock = myConfig->Lock();
        const TProjects &prjs = myConfig->Projects();
        if (allProjects) {
            for (const TProject &p : prjs)
                for (const TDevice &d : p.devs) cbb_DevName->addItem(d.name);
        } else {
            const QString name = cbb_PrjName->currentText();
            for (const TProject &p : prjs)
                if (p.name == name) {
                    for (const TDevice &d : p.devs) cbb_DevName->addItem(d.name);
                    break;
                }
        }
    }
    cbb_DevName->addItem(orBuiltIn(GetLanguageKeyword(QStringLiteral("DEVICE_ALL")), QStringLiteral("全部设备")));
    if (allProjects) {
        cbb_DevName->setCurrentIndex(cbb_DevName->count() - 1);
        cbb_DevName->setEnabled(false);
    } else {
        cbb_DevName->setCurrentIndex(0);
    }
    FitComboDropDownWidth(cbb_DevName);
}

// Three cases: disabled device combo means every device; its last entry means the device IDs of
// the chosen project; any other entry means that one device's ID (an empty ID without a config).
TSearchRequest TSearchPage::CurrentRequest(TSearchTable table) const {
    TSearchRequest s;
    s.table = table;
    s.ascending = swtch_order->isChecked();
    // Date and time pickers are joined into one moment for each bound.
    s.start = dt::FromQDateTime(QDateTime(dtpckr_startDate->date(), tmpckr_startTime->time()));
    s.end = dt::FromQDateTime(QDateTime(dtpckr_endDate->date(), tmpckr_endTime->time()));
    if (!cbb_DevName->isEnabled()) {
        s.allDevices = true;
    } else if (cbb_DevName->currentIndex() == cbb_DevName->count() - 1) {
        if (myConfig) s.devIDs = myConfig->GetDevIDsFromPrjName(cbb_PrjName->currentText());
    } else {
        s.devIDs = {
            myConfig ? myConfig->GetDevIDFromPrjNameAndDevName(cbb_PrjName->currentText(), cbb_DevName->currentText())
                     : QString()};
    }
    return s;
}

// Captions for one device only when a single device is chosen; otherwise the alias lists are asked
// for with an empty ID.
QStringList TSearchPage::CurrentCaptions() const {
    QString id;
    if (myConfig && cbb_DevName->isEnabled() && cbb_DevName->currentIndex() != cbb_DevName->count() - 1)
        id = myConfig->GetDevIDFromPrjNameAndDevName(cbb_PrjName->currentText(), cbb_DevName->currentText());
    QStringList sta, sen;
    if (myConfig) {
        sta = myConfig->GetStaChannelAliasList(id);
        sen = myConfig->GetSenChannelAliasList(id);
    }
    QString dev = GetLanguageKeyword(QStringLiteral("DEVICE"));
    // The device caption falls back to the config's keyword, the time caption to its built-in
    // text.
    if (dev.isEmpty() && myConfig) dev = myConfig->Keyword().Device;
    return SearchCaptions(orBuiltIn(GetLanguageKeyword(QStringLiteral("TIMESTR")), QStringLiteral("时间")), dev, sta,
                          sen);
}

// ---------------------------------------------------------------------------
// Helpers

TSearchTable TSearchPage::activeTable() const {
    // Tab 0 is the original table, any other the physical one; the other helpers follow the same
    // tab.
    return page_monitorDatas->currentIndex() == 0 ? TSearchTable::Original : TSearchTable::Physical;
}
TSearchResultModel *TSearchPage::activeModel() const {
    return activeTable() == TSearchTable::Original ? fModelOriginal : fModelPhysical;
}
QTableView *TSearchPage::activeGrid() const {
    return activeTable() == TSearchTable::Original ? DBGrid_Original : DBGrid_Physical;
}
QProgressBar *TSearchPage::activeBar() const {
    return activeTable() == TSearchTable::Original ? pgbar_Original : pgbar_Physical;
}

// The cancel button is not among these; runJob shows it instead.
void TSearchPage::setButtonsEnabled(bool on) {
    for (QPushButton *b : {btn_Search, btn_ExportToExcel, btn_Del, btn_reCal, btn_DrawLine}) b->setEnabled(on);
}

// Item data holds the column index, which btn_DrawLineClick reads back.
void TSearchPage::fillAxisCombo(const QStringList &captions) {
    // Only the columns that hold numbers can be drawn.
    cbb_AxisY->clear();
    // Columns from kColFirstStatus up to the last column that both exists and has a caption.
    for (int c = kColFirstStatus; c < kSearchColumnCount && c < captions.size(); ++c)
        cbb_AxisY->addItem(captions[c], c);
    const int first = cbb_AxisY->findData(kColFirstChannel);
    // The first channel column is chosen when listed, else the last entry (index −1, none, on an
    // empty list).
    cbb_AxisY->setCurrentIndex(first >= 0 ? first : cbb_AxisY->count() - 1);
}

void TSearchPage::runJob(QProgressBar *bar, const QString &hint, std::function<void(TJob &)> work,
                         std::function<void(TJob &)> done) {
    // Shared, so that the worker and the finished handler keep the job alive after fJob is reset.
    auto job = std::make_shared<TJob>();
    fJob = job;
    fJobBar = bar;
    if (bar) {
        // The hint names the chosen file: shown as written.
        bar->setToolTip(hint.isEmpty() ? QString() : Qt::convertFromPlainText(hint, Qt::WhiteSpaceNormal));
        // Range 0..0 shows a busy bar until showProgress knows a total.
        bar->setRange(0, 0);
        bar->setValue(0);
        bar->show();
    }
    setButtonsEnabled(false);
    btn_CancelWork->setVisible(true);
    // Read on the window's thread and copied; the worker opens its own connection on it and never
    // uses fConn.
    const QString path = DatabasePath();
    fThread = QThread::create([job, work, path] {
        TDbConnection c;
        // A failure to open or a throw from the work lands in error, and the done step still runs.
        try {
            c.Open(path);
            job->SetConn(&c);
            work(*job);
        } catch (const std::exception &e) {
            job->error = QString::fromUtf8(e.what());
        }
        // Cleared before c is destroyed as the lambda returns, so a later Cancel has nothing to
        // interrupt.
        job->SetConn(nullptr);
    });
    QThread *t = fThread;
    // The context object is this, so the handler is queued and runs on the window's thread after
    // the worker ends.
    connect(t, &QThread::finished, this, [this, job, done, t] {
        // wait makes sure the thread has fully stopped before it is deleted; fThread is cleared
        // only when no newer job replaced it.
        t->wait();
        delete t;
        if (fThread == t) fThread = nullptr;
        fJob.reset();
        fProgressTimer->stop();
        if (fJobBar) {
            // At rest the bar is hidden (the next job sets its range and
            // value): the style animates a busy bar (and, once it did, a bar
            // at its minimum) for as long as it is shown, which would keep
            // the window's thread painting while nothing changes.
            fJobBar->hide();
            fJobBar->setToolTip(QString());
        }
        fJobBar = nullptr;
        btn_CancelWork->setVisible(false);
        setButtonsEnabled(true);
        // done runs after fJob is reset and the buttons are enabled again, so it may start the
        // next job itself (re-calculation ends with a new search and count).
        done(*job);
    });
    fProgressTimer->start();
    t->start();
}

void TSearchPage::showProgress() {
    if (!fJob || !fJobBar) return;
    // lbl_reCal shows shownDone/shownTotal, for example "120/500".
    if (const qint64 shown = fJob->shownTotal; shown > 0)
        lbl_reCal->setText(QString::number(fJob->shownDone.load()) + QStringLiteral("/") + QString::number(shown));
    const qint64 total = fJob->total, done = fJob->done;
    if (total <= 0) return;
    // The bar counts in thousandths, so that any row count fits its int range.
    fJobBar->setRange(0, 1000);
    // For 3 done of 7 the bar shows 3 × 1000 / 7 = 428; the cap holds it at 1000 if done runs past
    // total.
    fJobBar->setValue(int(std::min<qint64>(1000, done * 1000 / total)));
}

void TSearchPage::CancelWork() {
    // The job still ends through the normal finished handler, which runs its done step.
    if (fJob) fJob->Cancel();
}

// Events are processed while waiting so that the queued finished handler can run and end Busy();
// false once timeoutMs has passed.
bool TSearchPage::WaitIdle(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (Busy()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Search

void TSearchPage::btn_SearchClick() {
    if (Busy()) return;
    const QStringList captions = CurrentCaptions();
    const TSearchRequest request = CurrentRequest(activeTable());
    lbl_reCal->clear();
    try {
        // Reset reads the first page at once through the page's connection; the full count follows
        // on the worker.
        activeModel()->Reset(conn(), request, captions);
    } catch (const std::exception &e) {
        // The model is cleared so that no older result stays shown after a failed read.
        activeModel()->Clear();
        ShowMessageBox(this, GetLanguageMessage(408) + QString::fromUtf8(e.what()), TMsgKind::Error);
        return;
    }
    activeGrid()->resizeColumnsToContents();
    fillAxisCombo(captions);
    startCount(request);
}

void TSearchPage::startCount(const TSearchRequest &request) {
    // The count comes with the page index, so that the grid then reaches
    // every row of the result.
    TSearchResultModel *model = activeModel();
    // The model and its generation are taken now, so a count that ends after a tab switch or a
    // newer search is not set on the wrong result; SetPageIndex refuses an older generation.
    const quint64 generation = model->Generation();
    runJob(
        activeBar(), QString(),
        [request](TJob &j) {
            // The callback keeps the indexing going until a cancel is asked for.
            j.index =
                SearchPageIndex(*j.conn, request, TSearchResultModel::kPageRows, [&j] { return !j.cancel.load(); });
        },
        [this, model, generation](TJob &j) {
            // On error or cancel the model stays in its paged mode and reads the next page as the
            // grid scrolls to its end.
            if (!j.error.isEmpty() || !j.index) return;
            lbl_reCal->setText(QString::number(j.index->rows));
            model->SetPageIndex(generation, std::move(*j.index));
        });
}

// ---------------------------------------------------------------------------
// Marking and deletion

void TSearchPage::menu_SelectedAllClick() {
    try {
        // Marking every row may need rows not yet read, and a failed read throws.
        activeModel()->MarkAll();
    } catch (const std::exception &e) {
        ShowMessageBox(this, GetLanguageMessage(408) + QString::fromUtf8(e.what()), TMsgKind::Error);
    }
}

void TSearchPage::menu_ClearSelectedClick() { activeModel()->ClearMarks(); }

void TSearchPage::menu_SelectedInvClick() {
    try {
        activeModel()->InvertMarks();
    } catch (const std::exception &e) {
        ShowMessageBox(this, GetLanguageMessage(408) + QString::fromUtf8(e.what()), TMsgKind::Error);
    }
}

void TSearchPage::btn_DelClick() {
    if (Busy()) return;
    TSearchResultModel *m = activeModel();
    if (!m->HasResult()) return;
    std::vector<qint64> ids;
    try {
        // Listing marked IDs in the result's order may read pages and can throw.
        ids = m->MarkedIDs();
    } catch (const std::exception &e) {
        ShowMessageBox(this, GetLanguageMessage(407) + QString::fromUtf8(e.what()), TMsgKind::Error);
        return;
    }
    if (ids.empty()) return;
    const QString question = GetLanguageMessage(402) + QString::number(ids.size());
    // When the confirmationBox hook is set it replaces the dialog; the question ends with the
    // count of marked rows.
    const bool yes =
        confirmationBox ? confirmationBox(btn_Del->text(), question) : AskConfirmation(this, btn_Del->text(), question);
    if (!yes) return;
    setButtonsEnabled(false);
    try {
        // Deletes from the table of the shown result, on the window's thread, with the buttons
        // disabled meanwhile.
        DeleteRowsByID(conn(), m->Request().table, ids);
    } catch (const std::exception &e) {
        setButtonsEnabled(true);
        ShowMessageBox(this, GetLanguageMessage(407) + QString::fromUtf8(e.what()), TMsgKind::Error);
        return;
    }
    setButtonsEnabled(true);
    // Show the result without the deleted rows.
    const TSearchRequest request = m->Request();
    const QStringList captions = m->Captions();
    try {
        // The same request and captions show the result again; Reset also drops the marks of the
        // deleted rows.
        m->Reset(conn(), request, captions);
    } catch (const std::exception &) {
        m->Clear();
    }
    startCount(request);
}

// ---------------------------------------------------------------------------
// Export

void TSearchPage::btn_ExportToExcelClick() {
    if (Busy()) return;
    TSearchResultModel *m = activeModel();
    const TSearchTable table = activeTable();
    // The shown result is exported when there is one; otherwise the form's current request and
    // captions.
    const TSearchRequest request = m->HasResult() ? m->Request() : CurrentRequest(table);
    const QStringList captions = m->HasResult() ? m->Captions() : CurrentCaptions();
    const QString id =
        myConfig ? myConfig->GetDevIDFromPrjNameAndDevName(cbb_PrjName->currentText(), cbb_DevName->currentText())
                 : QString();
    // The proposed name always uses the form's span, even when the shown result was searched with
    // another.
    const QString proposed = ExportFileName(id, table, CurrentRequest(table).start, CurrentRequest(table).end);
    QString name;
    if (saveFileName) {
        name = saveFileName(proposed);
    } else {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        name = QFileDialog::getSaveFileName(this, btn_ExportToExcel->text(), QDir(dir).filePath(proposed),
                                            QStringLiteral("Excel file(*.xls)"));
    }
    if (name.isEmpty()) return;
    // A name without a suffix gets ".xls": "report" becomes "report.xls", "report.csv" stays.
    if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".xls");
    runJob(
        activeBar(), GetLanguageMessage(409) + name,
        [request, captions, name](TJob &j) {
            // Counting first gives the bar and the label a known total.
            j.total = SearchCount(*j.conn, request);
            j.shownTotal = j.total.load();
            // Each progress report stores the rows written; returning false ends the export.
            j.exported = ExportSearch(*j.conn, request, captions, name, [&j](qint64 done) {
                j.done = done;
                j.shownDone = done;
                return !j.cancel.load();
            });
        },
        [this, name](TJob &j) {
            // A cancel by the user clears the label and shows no message.
            if (j.cancel) {
                lbl_reCal->clear();
                return;
            }
            if (j.exported.ok) {
                lbl_reCal->setText(QString::number(j.exported.rows));
                ShowMessageBox(this, GetLanguageMessage(401));
            } else if (!j.exported.cancelled) {
                // A thrown error is shown before the export's own.
                const QString why = j.error.isEmpty() ? j.exported.error : j.error;
                ShowMessageBox(this, GetLanguageMessage(403) + name + QStringLiteral("\n") + why, TMsgKind::Error);
            }
        });
}

// ---------------------------------------------------------------------------
// Re-calculation

void TSearchPage::btn_reCalClick() {
    // Works on one device only: the combo must be enabled and a device other than "all devices"
    // chosen.
    if (Busy() || !myConfig) return;
    const QString prj = cbb_PrjName->currentText(), dev = cbb_DevName->currentText();
    if (!cbb_DevName->isEnabled() || cbb_DevName->currentIndex() == cbb_DevName->count() - 1) return;
    const QString id = myConfig->GetDevIDFromPrjNameAndDevName(prj, dev);
    if (id.isEmpty()) return;
    // A copy of the device's settings taken on the window's thread and captured by value, so the
    // worker does not read myConfig.
    const std::optional<TDevice> snapshot = RecalcDeviceSnapshot(*myConfig, prj, dev);
    if (!snapshot) return;
    // The span comes from the form, read for the original table.
    const TSearchRequest request = CurrentRequest(TSearchTable::Original);
    // The original tab is shown so that its bar, pgbar_Original, is visible during the work.
    page_monitorDatas->setCurrentIndex(0);
    lbl_reCal->setText(QStringLiteral("0/…"));
    runJob(
        pgbar_Original, GetLanguageMessage(410),
        [snapshot, request](TJob &j) {
            j.recalc = Recalculate(*j.conn, *snapshot, request.start, request.end,
                                   [&j](TRecalcPhase phase, qint64 done, qint64 total) {
                                       // Converting is the first half of the work, storing the second.
                                       j.total = 2 * total;
                                       // With 500 rows, 200 converted gives 200 of 1000 and 200
                                       // stored gives 700 of 1000; the label shows 200/500 in both
                                       // phases.
                                       j.done = phase == TRecalcPhase::Converting ? done : total + done;
                                       j.shownTotal = total;
                                       j.shownDone = done;
                                       return !j.cancel.load();
                                   });
        },
        [this](TJob &j) {
            // The physical tab is made current first, so the search below runs on the physical
            // table.
            page_monitorDatas->setCurrentIndex(1);
            if (!j.recalc.ok && !j.recalc.cancelled && !j.cancel) {
                const QString why = j.error.isEmpty() ? j.recalc.error : j.error;
                ShowMessageBox(this, GetLanguageMessage(405) + why, TMsgKind::Error);
            }
            // The search runs after success, error or cancel alike; it is not refused as busy,
            // since fJob is already reset.
            btn_SearchClick();
        });
}

// ---------------------------------------------------------------------------
// Chart

void TSearchPage::btn_DrawLineClick() {
    if (Busy()) return;
    // The column comes from the item data, −1 when no entry is chosen.
    const int column = cbb_AxisY->currentData().isValid() ? cbb_AxisY->currentData().toInt() : -1;
    if (!IsSeriesColumn(column)) return;
    if (chk_dataFilte->isChecked()) {
        bool ok = false;
        const int n = edt_FiltFac->text().trimmed().toInt(&ok);
        // The factor is checked before any work starts; drawSeries parses it again without a
        // check.
        if (!ok || n < 0) {
            ShowMessageBox(this, GetLanguageMessage(406), TMsgKind::Warning);
            return;
        }
    }
    // The shown result's request is used when there is one, else the form's.
    TSearchResultModel *m = activeModel();
    const TSearchTable table = activeTable();
    const TSearchRequest request = m->HasResult() ? m->Request() : CurrentRequest(table);
    const QString title = cbb_AxisY->currentText();
    runJob(
        activeBar(), QString(),
        [request, column](TJob &j) {
            // A total of 0 keeps the bar busy, as no row count is known.
            j.total = 0;
            j.ok = SearchSeries(*j.conn, request, column, j.x, j.y, [&j] { return !j.cancel.load(); });
        },
        [this, title, table](TJob &j) {
            // A cancel is checked first, then a thrown error, then a false result.
            if (j.cancel) return;
            if (!j.error.isEmpty()) {
                ShowMessageBox(this, GetLanguageMessage(408) + j.error, TMsgKind::Error);
                return;
            }
            if (!j.ok) return;  // cancelled
            // The table taken at the click decides the unit, even if the tab changed meanwhile.
            drawSeries(title, std::move(j.x), std::move(j.y), table);
        });
}

void TSearchPage::drawSeries(const QString &title, std::vector<double> x, std::vector<double> y, TSearchTable table) {
    // With filtering on, the points are smoothed by SmoothTrimmedMean with the entered factor and
    // the smoothed lists take the place of the raw ones.
    if (chk_dataFilte->isChecked()) {
        const int n = edt_FiltFac->text().trimmed().toInt();
        TDatas sx, sy;
        SmoothTrimmedMean(x, y, n, sx, sy);
        x.swap(sx);
        y.swap(sy);
    }
    if (chk_ClearLines->isChecked()) fChart->ClearLines();
    fChart->AddLine(title, std::move(x), std::move(y));
    // The title is made from the current project and the chosen dates.
    fChart->SetCurveTitle(cbb_PrjName->currentText(), dtpckr_startDate->date(), dtpckr_endDate->date());
    QString unit;
    // Only physical values have a unit, looked up by project, device and the caption of the column
    // drawn.
    if (table == TSearchTable::Physical && myConfig)
        unit = myConfig->GetUnitstr(cbb_PrjName->currentText(), cbb_DevName->currentText(), title);
    fChart->SetAxisTitles(GetLanguageMessage(412), unit);
    fChart->SetLegendTitle(GetLanguageMessage(413));
}

void TSearchPage::SetChartBackColor() {
    // The chart follows the window's background; GetContrastColors gives the second colour passed
    // with it.
    const QColor back = window()->palette().color(QPalette::Window);
    QColor first, second;
    GetContrastColors(back, first, second);
    fChart->SetBackColor(back, second);
}
