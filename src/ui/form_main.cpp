#include "ui/form_main.h"
#include "ui/msgbox.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>

#include "acquisition/events.h"
#include "acquisition/runlog.h"
#include "config/config.h"
#include "services/language.h"
#include "services/language_form.h"
#include "services/utils.h"
#include "services/utils_form.h"
#include "ui/activityindicator.h"
#include "ui/corecalls.h"
#include "ui/hotkeys.h"
#include "ui/msgbox.h"
#include "ui/realtimemodel.h"
#include "ui/restart.h"
#include "ui/statsrefresh.h"
#include "ui/styles.h"
#include "ui/tree.h"
#include "ui/welcome.h"

std::atomic<bool> MainFormClosing{false};
quint64 PrevForegroundWnd = 0;
QPointer<TForm_Main> Form_Main;

namespace {

QString exceptionText(const std::exception_ptr &ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, bool rightAligned = false) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    if (rightAligned) l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->adjustSize();
    l->setFixedHeight(21);
    return l;
}

QProgressBar *makeBar(QWidget *parent, const char *name) {
    auto *b = new QProgressBar(parent);
    b->setObjectName(name);
    b->setTextVisible(false);
    b->setFixedHeight(24);
    b->setRange(0, 100);
    b->setValue(0);
    return b;
}

int right(const QWidget *w) { return w->x() + w->width(); }
void placeRightAt(QWidget *w, int r) { w->move(r - w->width(), w->y()); }
void setLeft(QWidget *w, int x) { w->move(x, w->y()); }
// A label keeps the width of its text, as an auto-sized label does.
void setText(QLabel *l, const QString &t) {
    if (l->text() == t) return;
    l->setText(t);
    l->adjustSize();
    l->setFixedHeight(21);
}

// Swallows tool-tip events while hints are off.
class THintSwitch : public QObject {
public:
    THintSwitch(const bool *show, QObject *parent) : QObject(parent), fShow(show) {}
    bool eventFilter(QObject *, QEvent *e) override { return e->type() == QEvent::ToolTip && !*fShow; }

private:
    const bool *fShow;
};

}  // namespace

TForm_Main::TForm_Main(QWidget *parent) : QMainWindow(parent) {
    setObjectName("Form_Main");
    setFont(UiFont(16));
    buildLayout();
    makeScheduler();
    FormCreate();
}

TForm_Main::~TForm_Main() {
    if (!fClosed) FormClose();
    SetRealtimeShowUpdateHandler(nullptr);
}

// ---------------------------------------------------------------------------
// Layout

void TForm_Main::buildLayout() {
    resize(1280, 800);
    auto *central = new QWidget(this);
    auto *vl = new QVBoxLayout(central);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->setSpacing(0);
    setCentralWidget(central);

    // Window menu of ours (holds the restart item).
    menu_Window = menuBar()->addMenu(QStringLiteral("系统"));
    menu_Window->setObjectName("menu_Window");

    panel_Top = new QWidget(central);
    panel_Top->setObjectName("panel_Top");
    panel_Top->setFixedHeight(120);
    img_Banner = new QLabel(panel_Top);
    img_Banner->setObjectName("img_Banner");
    img_Banner->setScaledContents(true);
    img_Banner->setAutoFillBackground(true);
    lbl_contactUs = new QLabel(QStringLiteral("联系我们"), panel_Top);
    lbl_contactUs->setObjectName("lbl_contactUs");
    lbl_contactUs->setCursor(Qt::PointingHandCursor);
    lbl_contactUs->adjustSize();
    lbl_contactUs->move(0, 10);
    lbl_MailTo = new QLabel(QStringLiteral("support@example.com"), panel_Top);
    lbl_MailTo->setObjectName("lbl_MailTo");
    lbl_MailTo->setCursor(Qt::PointingHandCursor);
    lbl_MailTo->adjustSize();
    lbl_MailTo->move(0, 40);
    panel_Top->installEventFilter(this);
    lbl_contactUs->installEventFilter(this);
    img_Banner->installEventFilter(this);
    vl->addWidget(panel_Top);

    Splitter1 = new QSplitter(Qt::Horizontal, central);
    Splitter1->setObjectName("Splitter1");
    vl->addWidget(Splitter1, 1);

    panel_Left = new QWidget(Splitter1);
    panel_Left->setObjectName("panel_Left");
    panel_Left->setMinimumWidth(1);  // collapses to its header picture
    auto *ll = new QVBoxLayout(panel_Left);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(0);
    panel_PrjsTop = new QWidget(panel_Left);
    panel_PrjsTop->setObjectName("panel_PrjsTop");
    panel_PrjsTop->setFixedHeight(34);
    auto *tl = new QHBoxLayout(panel_PrjsTop);
    tl->setContentsMargins(4, 2, 4, 2);
    Image2 = new QLabel(QStringLiteral("☰"), panel_PrjsTop);
    Image2->setObjectName("Image2");
    Image2->setFixedSize(28, 28);
    Image2->setAlignment(Qt::AlignCenter);
    Image2->installEventFilter(this);
    tl->addWidget(Image2);
    tl->addStretch(1);
    ll->addWidget(panel_PrjsTop);
    tv_Projects = new QTreeWidget(panel_Left);
    tv_Projects->setObjectName("tv_Projects");
    tv_Projects->setHeaderHidden(true);
    tv_Projects->setIndentation(24);
    tv_Projects->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tv_Projects->setSelectionBehavior(QAbstractItemView::SelectRows);
    tv_Projects->setContextMenuPolicy(Qt::CustomContextMenu);
    tv_Projects->setItemDelegate(new TAlarmColourDelegate(tv_Projects, [](const QTreeWidgetItem *n) {
        if (!myConfig) return -1;
        auto lock = myConfig->Lock();
        return tree::NodeAlarmLevel(myConfig->Projects(), n);
    }));
    ll->addWidget(tv_Projects, 1);

    pMenu_Projects = new QMenu(this);
    pMenu_Projects->setObjectName("pMenu_Projects");
    menu_ExpandAll = pMenu_Projects->addAction(QStringLiteral("全部展开"));
    menu_ExpandAll->setObjectName("menu_ExpandAll");
    menu_CollapseAll = pMenu_Projects->addAction(QStringLiteral("全部收缩"));
    menu_CollapseAll->setObjectName("menu_CollapseAll");
    connect(menu_ExpandAll, &QAction::triggered, this, [this] {
        try {
            menu_ExpandAllClick();
        } catch (...) {
            showHandlerError(exceptionText(std::current_exception()));
        }
    });
    connect(menu_CollapseAll, &QAction::triggered, this, [this] {
        try {
            menu_CollapseAllClick();
        } catch (...) {
            showHandlerError(exceptionText(std::current_exception()));
        }
    });
    // A right click selects the node under the pointer before the menu opens.
    connect(tv_Projects, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (auto *item = tv_Projects->itemAt(pos)) tv_Projects->setCurrentItem(item);
        pMenu_Projects->popup(tv_Projects->viewport()->mapToGlobal(pos));
    });
    pMenu_LanguageSetting = new QMenu(this);
    pMenu_LanguageSetting->setObjectName("pMenu_LanguageSetting");

    PageControl1 = new QTabWidget(Splitter1);
    PageControl1->setObjectName("PageControl1");
    PageControl1->setStyleSheet("QTabBar::tab { height: 32px; width: 150px; }");
    TabSheet_HomePage = new QWidget;
    TabSheet_HomePage->setObjectName("TabSheet_HomePage");
    TabSheet_Map = new QWidget;
    TabSheet_Map->setObjectName("TabSheet_Map");
    TabSheet_RealTimeData = new QWidget;
    TabSheet_RealTimeData->setObjectName("TabSheet_RealTimeData");
    TabSheet_DatabaseSearch = new QWidget;
    TabSheet_DatabaseSearch->setObjectName("TabSheet_DatabaseSearch");
    PageControl1->addTab(TabSheet_HomePage, QStringLiteral("首页"));
    PageControl1->addTab(TabSheet_Map, QStringLiteral("地图"));
    PageControl1->addTab(TabSheet_RealTimeData, QStringLiteral("实时数据"));
    PageControl1->addTab(TabSheet_DatabaseSearch, QStringLiteral("数据查询"));
    Splitter1->addWidget(panel_Left);
    Splitter1->addWidget(PageControl1);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setChildrenCollapsible(false);
    buildRealtimePage();

    StatusBar1 = statusBar();
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    for (int i = 0; i < 5; ++i) {
        StatusBarPanels[i] = new QLabel(StatusBar1);
        StatusBarPanels[i]->setAlignment(Qt::AlignCenter);
        StatusBar1->addWidget(StatusBarPanels[i]);
    }
    StatusBar1->installEventFilter(this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    tmr_UpdateCpuAndMem = new QTimer(this);
    tmr_UpdateCpuAndMem->setObjectName("tmr_UpdateCpuAndMem");
    tmr_UpdateCpuAndMem->setInterval(1000);
    connect(tmr_UpdateCpuAndMem, &QTimer::timeout, this, [this] { tmr_UpdateCpuAndMemTimer(); });
    tmr_Showed = new QTimer(this);
    tmr_Showed->setObjectName("tmr_Showed");
    tmr_Showed->setInterval(500);
    tmr_Showed2 = new QTimer(this);
    tmr_Showed2->setObjectName("tmr_Showed2");
    tmr_Showed2->setInterval(500);
    connect(tmr_Showed2, &QTimer::timeout, this, [this] { tmr_Showed2->stop(); });

    fHotkeys = new TGlobalHotkeys(this, this);
    connect(fHotkeys, &TGlobalHotkeys::activated, this, [this](int k) {
        try {
            WMHotKey(k);
        } catch (...) {
            showHandlerError(exceptionText(std::current_exception()));
        }
    });
}

void TForm_Main::buildRealtimePage() {
    auto *vl = new QVBoxLayout(TabSheet_RealTimeData);
    vl->setContentsMargins(0, 0, 0, 0);
    Splitter3 = new QSplitter(Qt::Vertical, TabSheet_RealTimeData);
    Splitter3->setObjectName("Splitter3");
    Splitter3->setHandleWidth(3);
    vl->addWidget(Splitter3);
    panel_RunStatus = new QWidget;
    panel_RunStatus->setObjectName("panel_RunStatus");
    panel_RunStatus->setMinimumHeight(120);
    panel_RunStatus->installEventFilter(this);
    Splitter3->addWidget(panel_RunStatus);
    buildStatusPanel();

    Splitter2 = new QSplitter(Qt::Vertical);
    Splitter2->setObjectName("Splitter2");
    Splitter2->setHandleWidth(3);
    Splitter3->addWidget(Splitter2);
    Splitter3->setStretchFactor(1, 1);
    Splitter3->setSizes({120, 600});

    panel_RealtimeData = new QWidget;
    panel_RealtimeData->setObjectName("panel_RealtimeData");
    auto *gl = new QVBoxLayout(panel_RealtimeData);
    gl->setContentsMargins(0, 0, 0, 0);
    DBGrid1 = new QTableView(panel_RealtimeData);
    DBGrid1->setObjectName("DBGrid1");
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    QFont cell = font();
    cell.setPixelSize(13);
    DBGrid1->setFont(cell);
    QFont title = font();
    title.setPixelSize(16);
    DBGrid1->horizontalHeader()->setFont(title);
    fRealtimeModel = new TRealtimeGridModel(this);
    DBGrid1->setModel(fRealtimeModel);
    connect(DBGrid1, &QTableView::doubleClicked, this, [this] { DBGrid1DblClick(); });
    gl->addWidget(DBGrid1);
    Splitter2->addWidget(panel_RealtimeData);

    panel_Log = new QWidget;
    panel_Log->setObjectName("panel_Log");
    auto *ll = new QVBoxLayout(panel_Log);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(0);
    Panel_logTitle = new QWidget(panel_Log);
    Panel_logTitle->setObjectName("Panel_logTitle");
    Panel_logTitle->setFixedHeight(35);
    auto *hl = new QHBoxLayout(Panel_logTitle);
    hl->setContentsMargins(6, 2, 6, 2);
    Label9 = new QLabel(QStringLiteral("运行日志"), Panel_logTitle);
    Label9->setObjectName("Label9");
    btn_ClearLogs = new QPushButton(QStringLiteral("清空日志↓"), Panel_logTitle);
    btn_ClearLogs->setObjectName("btn_ClearLogs");
    btn_DelRealtimeDatas = new QPushButton(QStringLiteral("Delete Realtime Datas▲"), Panel_logTitle);
    btn_DelRealtimeDatas->setObjectName("btn_DelRealtimeDatas");
    hl->addWidget(Label9);
    hl->addStretch(1);
    hl->addWidget(btn_DelRealtimeDatas);
    hl->addWidget(btn_ClearLogs);
    ll->addWidget(Panel_logTitle);
    mmo_Log = new QPlainTextEdit(panel_Log);
    mmo_Log->setObjectName("mmo_Log");
    mmo_Log->setReadOnly(true);
    mmo_Log->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmo_Log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmo_Log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ll->addWidget(mmo_Log, 1);
    Splitter2->addWidget(panel_Log);
    Splitter2->setStretchFactor(0, 1);
    Splitter2->setSizes({400, 104});
    connect(btn_ClearLogs, &QPushButton::clicked, this, [this] { btn_ClearLogsClick(); });
    connect(btn_DelRealtimeDatas, &QPushButton::clicked, this, [this] {
        try {
            btn_DelRealtimeDatasClick();
        } catch (...) {
            showHandlerError(exceptionText(std::current_exception()));
        }
    });
}

void TForm_Main::buildStatusPanel() {
    QWidget *p = panel_RunStatus;
    const int tops[4] = {6, 33, 60, 87};
    auto at = [&](QWidget *w, int x, int row) { w->move(x, tops[row] + (w->height() == 24 ? -1 : 0)); };
    lbl_dataSevsCount_caption = makeLabel(p, "lbl_dataSevsCount_caption", QStringLiteral("数据服务器："));
    lbl_dataSevsCount = makeLabel(p, "lbl_dataSevsCount", "0");
    lbl_prjsCount_caption = makeLabel(p, "lbl_prjsCount_caption", QStringLiteral("监测项目："));
    lbl_prjsCount = makeLabel(p, "lbl_prjsCount", "0");
    lbl_devsCount_caption = makeLabel(p, "lbl_devsCount_caption", QStringLiteral("监测设备："));
    lbl_devsCount = makeLabel(p, "lbl_devsCount", "0");
    lbl_sensCount_caption = makeLabel(p, "lbl_sensCount_caption", QStringLiteral("传感器："));
    lbl_sensCount = makeLabel(p, "lbl_sensCount", "0");
    lbl_TotalCount_caption = makeLabel(p, "lbl_TotalCount_caption", QStringLiteral("数据总量："), true);
    lbl_TotalCount = makeLabel(p, "lbl_TotalCount", "000000");
    lbl_NoRecevDT_caption = makeLabel(p, "lbl_NoRecevDT_caption", QStringLiteral("无新数据时长："), true);
    lbl_NoRecevDT = makeLabel(p, "lbl_NoRecevDT", QStringLiteral("5.00天"));
    lbl_DailyCount_caption = makeLabel(p, "lbl_DailyCount_caption", QStringLiteral("日均数据："), true);
    lbl_DailyCount = makeLabel(p, "lbl_DailyCount", "0000");
    lbl_YesterdayCount_caption = makeLabel(p, "lbl_YesterdayCount_caption", QStringLiteral("昨日数据："), true);
    lbl_YesterdayCount = makeLabel(p, "lbl_YesterdayCount", "0000");
    lbl_TodayCount_caption = makeLabel(p, "lbl_TodayCount_caption", QStringLiteral("今日数据："), true);
    lbl_TodayCount = makeLabel(p, "lbl_TodayCount", "0000");
    lbl_cpuUsed_caption = makeLabel(p, "lbl_cpuUsed_caption", QStringLiteral("CPU占用率："), true);
    lbl_cpuUsed = makeLabel(p, "lbl_cpuUsed", "00.0%");
    lbl_memUsed_caption = makeLabel(p, "lbl_memUsed_caption", QStringLiteral("内存使用："), true);
    lbl_memUsed = makeLabel(p, "lbl_memUsed", "000.0MB");
    lbl_threadCount_caption = makeLabel(p, "lbl_threadCount_caption", QStringLiteral("线程数量："), true);
    lbl_threadCount = makeLabel(p, "lbl_threadCount", QStringLiteral("个"));
    lbl_dbLinkCount_caption = makeLabel(p, "lbl_dbLinkCount_caption", QStringLiteral("数据池链接："), true);
    lbl_dbLinkCount = makeLabel(p, "lbl_dbLinkCount", QStringLiteral("个"));
    pgbar_DailyCount = makeBar(p, "pgbar_DailyCount");
    pgbar_YesterdayCount = makeBar(p, "pgbar_YesterdayCount");
    pgbar_TodayCount = makeBar(p, "pgbar_TodayCount");
    pgbar_cpuUsed = makeBar(p, "pgbar_cpuUsed");
    pgbar_memUsed = makeBar(p, "pgbar_memUsed");
    pgbar_threadCount = makeBar(p, "pgbar_threadCount");
    pgbar_dbLinkCount = makeBar(p, "pgbar_dbLinkCount");
    ActivityIndicator1 = new TActivityIndicator(p, 64, Qt::white);
    ActivityIndicator1->setObjectName("ActivityIndicator1");
    ActivityIndicator1->move(16, 13);

    const int left = 96;
    at(lbl_dataSevsCount_caption, left, 0);
    at(lbl_prjsCount_caption, left, 1);
    at(lbl_devsCount_caption, left, 2);
    at(lbl_sensCount_caption, left, 3);
    at(lbl_dataSevsCount, 0, 0);
    at(lbl_prjsCount, 0, 1);
    at(lbl_devsCount, 0, 2);
    at(lbl_sensCount, 0, 3);
    at(lbl_TotalCount_caption, 0, 0);
    at(lbl_TotalCount, 0, 0);
    at(lbl_NoRecevDT_caption, 0, 0);
    at(lbl_NoRecevDT, 0, 0);
    at(lbl_DailyCount_caption, 0, 1);
    at(pgbar_DailyCount, 0, 1);
    at(lbl_DailyCount, 0, 1);
    at(lbl_YesterdayCount_caption, 0, 2);
    at(pgbar_YesterdayCount, 0, 2);
    at(lbl_YesterdayCount, 0, 2);
    at(lbl_TodayCount_caption, 0, 3);
    at(pgbar_TodayCount, 0, 3);
    at(lbl_TodayCount, 0, 3);
    at(lbl_cpuUsed_caption, 0, 0);
    at(pgbar_cpuUsed, 0, 0);
    at(lbl_cpuUsed, 0, 0);
    at(lbl_memUsed_caption, 0, 1);
    at(pgbar_memUsed, 0, 1);
    at(lbl_memUsed, 0, 1);
    at(lbl_threadCount_caption, 0, 2);
    at(pgbar_threadCount, 0, 2);
    at(lbl_threadCount, 0, 2);
    at(lbl_dbLinkCount_caption, 0, 3);
    at(pgbar_dbLinkCount, 0, 3);
    at(lbl_dbLinkCount, 0, 3);
    for (QLabel *l : {lbl_memUsed, lbl_dbLinkCount}) l->installEventFilter(this);
}

void TForm_Main::setPanelLeftWidth(int w) {
    QList<int> sizes = Splitter1->sizes();
    const int total = sizes.size() == 2 && sizes[0] + sizes[1] > 0 ? sizes[0] + sizes[1] : width();
    Splitter1->setSizes({w, std::max(0, total - w)});
    panel_Left->resize(w, panel_Left->height());
}

int TForm_Main::panelLeftWidth() const {
    const QList<int> sizes = Splitter1->sizes();
    return sizes.isEmpty() || (sizes.size() == 2 && sizes[0] + sizes[1] == 0) ? panel_Left->width() : sizes[0];
}

// ---------------------------------------------------------------------------
// Guards

bool TForm_Main::guarded(const QString &step, const std::function<void()> &fn) {
    fTrace << step;
    try {
        fn();
        return true;
    } catch (...) {
        const QString text = exceptionText(std::current_exception());
        fTrace << step + ": " + text;
        ShowMessageBox(this, text, TMsgKind::Warning);
        return false;
    }
}

void TForm_Main::showHandlerError(const QString &text) {
    // One box at a time: a failing timer must not pile them up.
    if (fErrorBoxOpen) return;
    fErrorBoxOpen = true;
    ShowMessageBox(this, text, TMsgKind::Error);
    fErrorBoxOpen = false;
}

// ---------------------------------------------------------------------------
// Creation, show, activation, start-up

void TForm_Main::FormCreate() {
    // The run log shows in mmo_Log from the start.
    corecalls::AttachRunLog(mmo_Log);
    guarded("CreateCpuProbe", [] { corecalls::CreateCpuProbe(); });
    guarded("LoadBanner", [this] {
        QPixmap pm(AppDir + "img/banner.png");
        if (pm.isNull()) throw std::runtime_error(("Cannot load " + AppDir + "img/banner.png").toStdString());
        img_Banner->setPixmap(pm);
    });
    if (myConfig) {
        setWindowTitle(myConfig->AppName());
        fShowHint = myConfig->ShowHint();
    }
    // Hints (tool tips) shown or not, for every window of the program.
    qApp->installEventFilter(new THintSwitch(&fShowHint, this));
    guarded("SaveMem", [] {
        if (myConfig && myConfig->SaveMem()) corecalls::InstallWorkingSetTrimmer();
    });
    setPanelLeftWidth(400);
    guarded("CreateCalculator", [] { corecalls::CreateCalculator(); });
    guarded("LeftTreeInit", [this] { LeftTreeInit(); });
    corecalls::ResetMailThreadCount();
    MailThreadWatchdog = 0;
    Splitter2->setSizes({std::max(100, Splitter2->height() - 256), 256});
    panel_Log->resize(panel_Log->width(), 256);
    corecalls::SetRealtimeTableBusy(false);
    if (myConfig) PageControl1->setCurrentIndex(myConfig->DefaultPage());

    fStats = new TStatisticsRefresher(
        [] { return corecalls::QueryStatistics(); },
        [this](const status::TStatistics &st) {
            try {
                UpdateRealtimeDatasShow(st);
            } catch (...) {
            }
        },
        this);
    QPointer<TStatisticsRefresher> stats = fStats;
    SetRealtimeShowUpdateHandler([stats] {
        if (stats) stats->Request();
    });
}

void TForm_Main::showEvent(QShowEvent *e) {
    QMainWindow::showEvent(e);
    if (!fShowDone) {
        fShowDone = true;
        try {
            FormShow();
        } catch (...) {
            showHandlerError(exceptionText(std::current_exception()));
        }
        // Platforms without window activation (offscreen) still start.
        QTimer::singleShot(0, this, [this] {
            try {
                FormActivate();
            } catch (...) {
                showHandlerError(exceptionText(std::current_exception()));
            }
        });
    }
    tmr_Showed2->start();
}

void TForm_Main::changeEvent(QEvent *e) {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && fShowDone) {
        try {
            FormActivate();
        } catch (...) {
            showHandlerError(exceptionText(std::current_exception()));
        }
    }
}

void TForm_Main::FormShow() {
    if (TimerTicks.load() != 0) return;
    guarded("CreateLanguage", [] {
        if (!myConfig) return;
        corecalls::CreateLanguage(AppDir + "language.xml", myConfig->Language());
        corecalls::ChangeLanguage(myConfig->Language());
    });
    if (myConfig) {
        // Program name, version and the program file's time.
        const bool cn = myConfig->Language() == QLatin1String("CN");
        const QString exe = QCoreApplication::applicationFilePath();
        setWindowTitle(myConfig->AppName() + (cn ? QStringLiteral("   版本：") : QStringLiteral("   Version:")) +
                       GetFileVersionText(exe) +
                       (cn ? QStringLiteral("  最后编译于：") : QStringLiteral("  Last compiled at:")) +
                       dt::ToText(GetFileDateTime(exe, 1)));
    }
    guarded("ScreenWidth", [this] {
        if (QScreen *screen = QGuiApplication::primaryScreen()) AdaptToScreenWidth(screen->geometry().width());
    });
    guarded("Layout", [this] {
        panel_RunStatusResize();
        panel_TopResize();
    });
    guarded("ApplyLanguageKeywords", [this] { ApplyLanguageKeywords(); });
}

void TForm_Main::AdaptToScreenWidth(int w) {
    // A narrower screen gets a narrower tree panel; a small one also a note.
    if (w >= 1920) return;
    setPanelLeftWidth(300);
    if (w < 1440) ShowMessageBox(this, GetLanguageMessage(14));
}

void TForm_Main::FormActivate() {
    if (fStartupRan) return;
    if (TimerTicks.load() != 0) return;
    tmr_ShowedTimer();
}

void TForm_Main::tmr_ShowedTimer() {
    // Runs once: a message box of a step can activate the window again.
    if (fStartupRan || MainFormClosing) return;
    fStartupRan = true;
    std::exception_ptr failure;
    try {
        tmr_Showed->stop();
        tmr_Showed->setInterval(1000);
        guarded("AddRestartSysMenuItem", [this] { AddRestartSysMenuItem(); });
        guarded("BringToFront", [this] {
            raise();
            ForceFocusWindow(this);
        });
        guarded("CompactDatabase", [] {
            if (myConfig && myConfig->DataBase().dbType == QLatin1String("Access")) corecalls::CompactDatabase();
        });
        guarded("OpenMainConnection", [] { corecalls::OpenMainConnection(); });
        guarded("CreateConnectionPool", [] {
            corecalls::CreateConnectionPool();
            corecalls::RefreshRealtimeFromPhysical();
            corecalls::RefreshDeviceLastDataTime();
        });
        guarded("LoadFirstValues", [] { corecalls::LoadFirstValues(); });
        fTrace << "MarkNewData";
        corecalls::SetLatestDataTime(dt::Now() - 999);
        corecalls::SetNewDataFlag(true);
        corecalls::SetTicksSinceNewData(2);
        guarded("FirstTick", [this] {
            Timer1Timer();
            if (TimerTicks.load() == 0) throw std::runtime_error("The first scheduler tick did not run");
        });
        guarded("StartRealtimeShowUpdate", [] { StartRealtimeShowUpdate(); });
        fTrace << "StartTimers";
        Timer1->start();
        tmr_UpdateCpuAndMem->start();
        fTrace << "RegisterHotkeys";
        registerHotkeys();
    } catch (...) {
        failure = std::current_exception();
    }
    fTrace << "CloseSplash";
    if (Form_Welcome) {
        Form_Welcome->hide();
        Form_Welcome->deleteLater();
        Form_Welcome = nullptr;
    }
    WriteRunLog(GetLanguageMessage(1));
    if (failure) showHandlerError(exceptionText(failure));
}

void TForm_Main::registerHotkeys() {
    const QStringList refused = fHotkeys->RegisterAll();
    for (const auto &suffix : refused) ShowMessageBox(this, GetLanguageMessage(2) + suffix, TMsgKind::Warning);
}

// ---------------------------------------------------------------------------
// Scheduler tick

void TForm_Main::makeScheduler() {
    TSchedulerHooks h;
    h.now = [] { return dt::Now(); };
    h.newDataFlag = [] { return corecalls::NewDataFlag(); };
    h.ticksSinceNewData = [] { return corecalls::TicksSinceNewData(); };
    h.bumpTicksSinceNewData = [] { corecalls::BumpTicksSinceNewData(); };
    h.clearNewDataFlag = [] { corecalls::SetNewDataFlag(false); };
    h.mailThreadCount = [] { return corecalls::MailThreadCount(); };
    h.resetMailThreadCount = [] { corecalls::ResetMailThreadCount(); };
    h.probeDatabase = [] { corecalls::ProbeMainConnection(); };
    h.delay = [](int ms) { Delay(ms); };
    h.refreshPage = [this] { refreshShownPage(); };
    h.repaintTree = [this] { tv_Projects->viewport()->update(); };
    h.indicatorAnimating = [this] { return ActivityIndicator1->Animate(); };
    h.setIndicator = [this](bool on) { ActivityIndicator1->SetAnimate(on); };
    h.reloadRealtimeGrid = [this] { ReloadRealtimeGrid(); };
    h.takeDueMailServers = [](TDateTime now) {
        if (!myConfig) return QStringList();
        auto lock = myConfig->Lock();
        return sched::TakeDueMailServers(myConfig->EMailServers(), now);
    };
    h.startMailRun = [this](const QString &name) { ReceiveEMailDatasInNewThread(name); };
    h.backupDue = [](TDateTime now) { return corecalls::BackupDue(now); };
    h.backupDatabase = [] { corecalls::BackupDatabase(); };
    fScheduler = std::make_unique<TScheduler>(std::move(h));
}

void TForm_Main::Timer1Timer() {
    if (fScheduler->Running() || MainFormClosing) return;
    const bool wasOn = Timer1->isActive() || sender() == Timer1;
    Timer1->stop();
    try {
        fScheduler->Tick();
    } catch (...) {
        if (wasOn && !MainFormClosing) Timer1->start();
        showHandlerError(exceptionText(std::current_exception()));
        return;
    }
    if (wasOn && !MainFormClosing) Timer1->start();
}

void TForm_Main::refreshShownPage() {
    if (PageControl1->currentIndex() == 2) {
        const double days = dt::Now() - corecalls::LatestDataTime();
        setText(lbl_NoRecevDT, sched::FormatNoDataTime(days, GetLanguageKeyword("TIMEUNIT_SEC"),
                                                       GetLanguageKeyword("TIMEUNIT_MIN"),
                                                       GetLanguageKeyword("TIMEUNIT_HUR"),
                                                       GetLanguageKeyword("TIMEUNIT_DAY")));
    }
}

void TForm_Main::ReloadRealtimeGrid() {
    corecalls::SetRealtimeTableBusy(true);
    struct Clear {
        ~Clear() { corecalls::SetRealtimeTableBusy(false); }
    } clear;
    TKeyword kw;
    if (myConfig) kw = myConfig->Keyword();
    const QStringList captions =
        sched::RealtimeGridCaptions(kw, GetLanguageKeyword("TIMESTR"), GetLanguageKeyword("CHANNELSTR"));
    try {
        // Reading trims data_RealTime to the newest rows it shows.
        corecalls::GridRows g = corecalls::QueryRealtimeGrid(captions);
        fRealtimeModel->SetContent(g.captions, std::move(g.rows));
        if (fRealtimeModel->columnCount() > 2) DBGrid1->setColumnWidth(2, 500);
        if (fRealtimeModel->columnCount() > 3) DBGrid1->setColumnWidth(3, 300);
        // The other columns as wide as their captions and values.
        for (int c = 0; c < fRealtimeModel->columnCount(); ++c)
            if (c != 2 && c != 3) DBGrid1->resizeColumnToContents(c);
        if (fRealtimeModel->rowCount() > 0) DBGrid1->scrollToTop();
    } catch (...) {
        // The reload drops its own errors.
    }
}

void TForm_Main::ReceiveEMailDatasInNewThread(const QString &sevName) {
    if (MainFormClosing) return;
    corecalls::StartMailRun(sevName);
}

// ---------------------------------------------------------------------------
// Status panel

void TForm_Main::tmr_UpdateCpuAndMemTimer() {
    tmr_UpdateCpuAndMem->stop();
    struct Restart {
        QTimer *t;
        ~Restart() {
            if (!MainFormClosing) t->start();
        }
    } restart{tmr_UpdateCpuAndMem};
    try {
        // Each figure in turn; a failing probe leaves the rest for the next second.
        showCpu(corecalls::CpuUsagePercent());
        showMem(corecalls::WorkingSetBytes());
        showThreads(corecalls::ThreadCount());
        showConns(corecalls::PoolConnCount(), corecalls::PoolConnMax());
    } catch (...) {
    }
}

void TForm_Main::showCpu(double cpu) {
    // The figure shown is the one measured.
    pgbar_cpuUsed->setRange(0, 100);
    pgbar_cpuUsed->setValue(static_cast<int>(std::clamp<long long>(status::RoundHalfEven(cpu), 0, 100)));
    setText(lbl_cpuUsed, status::FormatPadded(cpu, 2, 1) + "%");
}

void TForm_Main::showMem(double memBytes) {
    const double mem = memBytes / 1024.0 / 1024.0;
    pgbar_memUsed->setRange(0, 1024);
    pgbar_memUsed->setValue(static_cast<int>(std::clamp<long long>(status::RoundHalfEven(mem), 0, 1024)));
    setText(lbl_memUsed, status::FormatPadded(mem, 3, 1) + "MB");
}

void TForm_Main::showThreads(int threads) {
    pgbar_threadCount->setRange(0, 100);
    pgbar_threadCount->setValue(std::clamp(threads, 0, 100));
    setText(lbl_threadCount, QString::number(threads));
}

void TForm_Main::showConns(int conns, int connMax) {
    pgbar_dbLinkCount->setRange(0, std::max(0, connMax));
    pgbar_dbLinkCount->setValue(std::clamp(conns, 0, std::max(0, connMax)));
    setText(lbl_dbLinkCount, QString::number(conns));
}

void TForm_Main::ShowProcessFigures(double cpu, double memBytes, int threads, int conns, int connMax) {
    showCpu(cpu);
    showMem(memBytes);
    showThreads(threads);
    showConns(conns, connMax);
}

void TForm_Main::UpdateRealtimeDatasShow(const status::TStatistics &st) {
    if (MainFormClosing) return;
    // The figures arrive as far as the queries got; a failed query ends the
    // refresh where it failed.
    if (!st.dailyAverage || !st.yesterday || !st.today) return;
    const double avg = *st.dailyAverage;
    const int m = status::CountBarMaximum(avg, *st.yesterday, *st.today);
    for (QProgressBar *b : {pgbar_DailyCount, pgbar_YesterdayCount, pgbar_TodayCount}) b->setRange(0, m);
    if (!st.total) return;
    setText(lbl_TotalCount, QString::number(*st.total));
    pgbar_DailyCount->setValue(static_cast<int>(std::min<long long>(m, status::RoundHalfEven(avg))));
    pgbar_YesterdayCount->setValue(std::min(m, *st.yesterday));
    pgbar_TodayCount->setValue(std::min(m, *st.today));
    setText(lbl_DailyCount, QLocale().toString(avg, 'f', 2));
    setText(lbl_YesterdayCount, QString::number(*st.yesterday));
    setText(lbl_TodayCount, QString::number(*st.today));
    if (myConfig) {
        auto lock = myConfig->Lock();
        int devs = 0, sens = 0;
        for (const auto &p : myConfig->Projects()) {
            devs += static_cast<int>(p.devs.size());
            for (const auto &d : p.devs) sens += static_cast<int>(d.senChs.size());
        }
        setText(lbl_dataSevsCount,
                QString::number(myConfig->EMailServers().size() + myConfig->FtpServers().size()));
        setText(lbl_prjsCount, QString::number(myConfig->Projects().size()));
        setText(lbl_devsCount, QString::number(devs));
        setText(lbl_sensCount, QString::number(sens));
    }
    panel_RunStatusResize();
}

void TForm_Main::panel_RunStatusResize() {
    // The captions keep the width of their texts, which a change of language
    // replaces.
    for (QLabel *l : panel_RunStatus->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!l->objectName().endsWith(QLatin1String("_caption"))) continue;
        l->adjustSize();
        l->setFixedHeight(21);
    }
    const int P = panel_RunStatus->width();
    const int w1 = std::max({lbl_dataSevsCount_caption->width(), lbl_prjsCount_caption->width(),
                             lbl_devsCount_caption->width(), lbl_sensCount_caption->width()});
    const int x1 = lbl_prjsCount_caption->x() + w1 + 10;
    for (QLabel *l : {lbl_dataSevsCount, lbl_prjsCount, lbl_devsCount, lbl_sensCount}) setLeft(l, x1);
    const int w2 = std::max({lbl_DailyCount_caption->width(), lbl_YesterdayCount_caption->width(),
                             lbl_TodayCount_caption->width()});
    const int c = right(lbl_dataSevsCount) + w2 + 30;
    for (QLabel *l : {lbl_DailyCount_caption, lbl_YesterdayCount_caption, lbl_TodayCount_caption, lbl_TotalCount_caption})
        placeRightAt(l, c);
    const int w3 = std::max({lbl_cpuUsed_caption->width(), lbl_memUsed_caption->width(),
                             lbl_threadCount_caption->width(), lbl_DailyCount_caption->width()});
    const int barLeft = right(lbl_DailyCount_caption) + 20;
    const int barWidth =
        std::max(10, ((P - barLeft - lbl_DailyCount->width() - w3 - lbl_cpuUsed->width()) / 3) * 2 - 60);
    for (QProgressBar *b : {pgbar_DailyCount, pgbar_YesterdayCount, pgbar_TodayCount}) {
        setLeft(b, barLeft);
        b->resize(barWidth, b->height());
    }
    setLeft(lbl_TotalCount, barLeft);
    setLeft(lbl_NoRecevDT_caption, right(lbl_TotalCount) + 20);
    setLeft(lbl_NoRecevDT, right(lbl_NoRecevDT_caption) + 10);
    for (QLabel *l : {lbl_DailyCount, lbl_YesterdayCount, lbl_TodayCount}) setLeft(l, right(pgbar_DailyCount) + 10);
    setLeft(lbl_cpuUsed_caption, lbl_DailyCount->x() + w2 + 20);
    for (QLabel *l : {lbl_memUsed_caption, lbl_threadCount_caption, lbl_dbLinkCount_caption})
        placeRightAt(l, right(lbl_cpuUsed_caption));
    const int bar2Left = right(lbl_cpuUsed_caption) + 20;
    const int bar2Width = std::max(10, P - bar2Left - lbl_cpuUsed->width() - 40);
    for (QProgressBar *b : {pgbar_cpuUsed, pgbar_memUsed, pgbar_threadCount, pgbar_dbLinkCount}) {
        setLeft(b, bar2Left);
        b->resize(bar2Width, b->height());
    }
    for (QLabel *l : {lbl_cpuUsed, lbl_memUsed, lbl_threadCount, lbl_dbLinkCount}) setLeft(l, right(pgbar_cpuUsed) + 10);
}

void TForm_Main::btn_ClearLogsClick() { mmo_Log->clear(); }

void TForm_Main::btn_DelRealtimeDatasClick() {
    if (fDeleting) return;
    fDeleting = true;
    btn_DelRealtimeDatas->setEnabled(false);
    struct Done {
        TForm_Main *f;
        ~Done() {
            corecalls::SetRealtimeTableBusy(false);
            f->btn_DelRealtimeDatas->setEnabled(true);
            f->fDeleting = false;
        }
    } done{this};
    if (corecalls::RealtimeTableBusy()) Delay(100);
    corecalls::SetRealtimeTableBusy(true);
    // The rows shown, by their IDs, in one transaction.
    const std::vector<qint64> ids = fRealtimeModel->RowIds();
    if (ids.empty()) return;
    corecalls::DeleteRealtimeRows(ids);
    fRealtimeModel->Clear();
}

void TForm_Main::DBGrid1DblClick() {
    corecalls::SetNewDataFlag(true);
    corecalls::SetTicksSinceNewData(2);
}

void TForm_Main::lbl_memUsedDblClick() { corecalls::TrimWorkingSetNow(); }

void TForm_Main::lbl_dbLinkCountDblClick() {
    ShowMessageBox(this, QString::number(corecalls::MailThreadCount()));
}

// ---------------------------------------------------------------------------
// Tree

void TForm_Main::LeftTreeInit() {
    if (!myConfig) return;
    auto lock = myConfig->Lock();
    tree::BuildTree(tv_Projects, myConfig->Node_Root().Raw());
}

void TForm_Main::LeftTreeSelectGroup_EMails() { tree::SelectGroup_EMails(tv_Projects); }
void TForm_Main::LeftTreeSelectGroup_Ftps() { tree::SelectGroup_Ftps(tv_Projects); }
void TForm_Main::LeftTreeSelectGroup_Prjs() { tree::SelectGroup_Prjs(tv_Projects); }
void TForm_Main::LeftTreeSelectGroup_Devs(const QString &p) { tree::SelectGroup_Devs(tv_Projects, p); }
void TForm_Main::LeftTreeSelectGroup_Stas(const QString &p, const QString &d) { tree::SelectGroup_Stas(tv_Projects, p, d); }
void TForm_Main::LeftTreeSelectGroup_Sens(const QString &p, const QString &d) { tree::SelectGroup_Sens(tv_Projects, p, d); }
void TForm_Main::LeftTreeSelectOneEMailServer(const QString &s) { tree::SelectOneEMailServer(tv_Projects, s); }
void TForm_Main::LeftTreeSelectOneFtpServer(const QString &s) { tree::SelectOneFtpServer(tv_Projects, s); }
void TForm_Main::LeftTreeSelectOneProject(const QString &p) { tree::SelectOneProject(tv_Projects, p); }
void TForm_Main::LeftTreeSelectOneDevice(const QString &p, const QString &d) { tree::SelectOneDevice(tv_Projects, p, d); }
void TForm_Main::LeftTreeSelectOneStaChannel(const QString &p, const QString &d, const QString &c) {
    tree::SelectOneStaChannel(tv_Projects, p, d, c);
}
void TForm_Main::LeftTreeSelectOneSenChannel(const QString &p, const QString &d, const QString &c) {
    tree::SelectOneSenChannel(tv_Projects, p, d, c);
}
void TForm_Main::menu_ExpandAllClick() { tree::ExpandNodeRecursive(tv_Projects->currentItem()); }
void TForm_Main::menu_CollapseAllClick() { tree::CollapseNodeRecursive(tv_Projects->currentItem()); }

// ---------------------------------------------------------------------------
// Shell: language keywords, window menu, hotkeys, layout handlers

void TForm_Main::ApplyLanguageKeywords() {
    if (!myConfig) return;
    if (!myLanguage) throw std::runtime_error("The text store language.xml is not loaded");
    const QString att = myConfig->Language() == QLatin1String("CN") ? "strCN" : "strEN";
    TKeyword kw;
    kw.DataServer = myLanguage->GetLanguageKeywordStr("DATASERVER", att);
    kw.EMailServer = myLanguage->GetLanguageKeywordStr("EMAILSEV", att);
    kw.FtpServer = myLanguage->GetLanguageKeywordStr("FTPSEV", att);
    kw.Project = myLanguage->GetLanguageKeywordStr("PROJECT", att);
    kw.Device = myLanguage->GetLanguageKeywordStr("DEVICE", att);
    kw.StatusChannel = myLanguage->GetLanguageKeywordStr("STATUS", att);
    kw.SensorChannel = myLanguage->GetLanguageKeywordStr("SENSOR", att);
    kw.Status_Vol = myLanguage->GetLanguageKeywordStr("BATVOL", att);
    kw.Status_Chg = myLanguage->GetLanguageKeywordStr("CHGVOL", att);
    kw.Status_Sig = myLanguage->GetLanguageKeywordStr("SIGVAL", att);
    kw.Status_Tmp = myLanguage->GetLanguageKeywordStr("TMPVAL", att);
    myConfig->SetKeyword(kw);
}

void TForm_Main::AddRestartSysMenuItem() {
    const QString cn = myLanguage ? myLanguage->GetLanguageKeywordStr("MENU_RESTART", "strCN") : QString();
    const QString en = myLanguage ? myLanguage->GetLanguageKeywordStr("MENU_RESTART", "strEN") : QString();
    for (QAction *a : menu_Window->actions()) {
        const QString t = a->text();
        if (t.isEmpty()) continue;
        if (t == cn || t == en || a->data().toInt() == 100) return;
    }
    const bool isCN = myConfig && myConfig->Language() == QLatin1String("CN");
    QString text = isCN ? cn : en;
    if (text.isEmpty()) text = isCN ? QStringLiteral("重新启动") : QStringLiteral("Restart");
    menu_Window->addSeparator();
    QAction *a = menu_Window->addAction(text);
    a->setObjectName("menu_Restart");
    a->setData(100);
    connect(a, &QAction::triggered, this, [this] {
        try {
            RestartProgram(true);
        } catch (...) {
            showHandlerError(exceptionText(std::current_exception()));
        }
    });
}

void TForm_Main::RestartProgram(bool flag) {
    if (flag) StartSelfAgain(AppDir);
    // End in order: runs are stopped and awaited by the close.
    fExitCode = 1;
    close();
}

void TForm_Main::WMHotKey(int key) {
    if (MainFormClosing) return;
    if (key == 0) {
        if (isActiveWindow()) {
            if (fHotkeys->Global() && PrevForegroundWnd != 0) fHotkeys->ActivateWindow(PrevForegroundWnd);
            else showMinimized();
        } else {
            PrevForegroundWnd = fHotkeys->ForegroundWindow();
            showMaximized();
            ForceFocusWindow(this);
        }
        return;
    }
    if (key < 1 || key > 5) return;
    ForceFocusWindow(this);
    QString name;
    if (myConfig) {
        auto lock = myConfig->Lock();
        name = sched::TakeMailServerByNumber(myConfig->EMailServers(), key, dt::Now());
    }
    if (!name.isEmpty()) ReceiveEMailDatasInNewThread(name);
}

void TForm_Main::panel_TopResize() {
    // The texts may have changed with the language: size the labels anew.
    for (QLabel *l : {lbl_contactUs, lbl_MailTo}) {
        l->adjustSize();
        l->move(panel_Top->width() - l->width() - 20, l->y());
    }
    const int h = static_cast<int>(panel_Top->width() * 0.06);
    if (panel_Top->height() != h) panel_Top->setFixedHeight(h);
    img_Banner->setGeometry(0, 0, panel_Top->width(), h);
    img_Banner->lower();
}

void TForm_Main::StatusBar1Resize() {
    const int w = StatusBar1->width() / 6;
    for (int i = 0; i < 5; ++i) StatusBarPanels[i]->setFixedWidth(i == 2 ? w * 2 : w);
    QFont f = StatusBar1->font();
    f.setPointSize(12);
    StatusBar1->setFont(f);
    const bool cn = myConfig && myConfig->Language() == QLatin1String("CN");
    StatusBarPanels[2]->setText(cn ? QStringLiteral("瓦恩斯特德 VARN 远程监测数据中心")
                                   : QStringLiteral("Varnstead VARN remote monitoring data centre"));
}

void TForm_Main::Image2DblClick() {
    const int w = panelLeftWidth();
    if (w <= 100) {
        setPanelLeftWidth(fPanelLeftTag);
    } else {
        fPanelLeftTag = w;
        setPanelLeftWidth(36);
    }
}

void TForm_Main::lbl_contactUsClick() {
    if (!myConfig) return;
    const QString web1 = myConfig->Web1();
    QString url = web1;
    if (web1 != myConfig->Web2()) url = QStringLiteral("https://www.example.com/");
    if (!url.isEmpty()) QDesktopServices::openUrl(QUrl::fromUserInput(url));
}

bool TForm_Main::eventFilter(QObject *o, QEvent *e) {
    try {
        if (o == panel_Top && e->type() == QEvent::Resize) panel_TopResize();
        else if (o == panel_RunStatus && e->type() == QEvent::Resize) panel_RunStatusResize();
        else if (o == StatusBar1 && e->type() == QEvent::Resize) StatusBar1Resize();
        else if (e->type() == QEvent::MouseButtonDblClick) {
            if (o == Image2) Image2DblClick();
            else if (o == img_Banner) AddRestartSysMenuItem();
            else if (o == lbl_memUsed) lbl_memUsedDblClick();
            else if (o == lbl_dbLinkCount) lbl_dbLinkCountDblClick();
        } else if (e->type() == QEvent::MouseButtonRelease && o == lbl_contactUs) {
            lbl_contactUsClick();
        }
    } catch (...) {
        showHandlerError(exceptionText(std::current_exception()));
    }
    return QMainWindow::eventFilter(o, e);
}

// ---------------------------------------------------------------------------
// Closing

void TForm_Main::closeEvent(QCloseEvent *e) {
    if (!fClosed) FormClose();
    e->accept();
    QMainWindow::closeEvent(e);
    if (onClosed) onClosed(fExitCode);
    else QCoreApplication::exit(fExitCode);
}

void TForm_Main::FormClose() {
    fClosed = true;
    MainFormClosing = true;
    try {
        Timer1->stop();
        tmr_Showed->stop();
        tmr_UpdateCpuAndMem->stop();
        tmr_Showed2->stop();
    } catch (...) {
        WriteRunLog(GetLanguageMessage(3));
    }
    fHotkeys->UnregisterAll();
    // Mail runs write into the configuration, the pool and the log: they are
    // told to stop and awaited before anything they use goes away.
    corecalls::StopAllMailRuns(closeWaitMs);
    corecalls::StopBackup(closeWaitMs);
    SetRealtimeShowUpdateHandler(nullptr);
    if (fStats) {
        fStats->Stop();
        fStats->WaitIdle(closeWaitMs);
    }
}
