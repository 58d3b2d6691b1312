/*
 * Main window of the program: builds the banner, project tree, four tab pages, status bar and
 * timers in code and wires pages, dialogs and the configuration notifier together through
 * callbacks. Start-up runs in stages: the constructor builds and loads the tree, the first show
 * loads the text store and adapts to the screen, and the first activation runs tmr_ShowedTimer
 * once to open the database, make the overview, run the first scheduler tick, start the timers and
 * show queued notes. Timer1 drives TScheduler through hooks over shared globals. Closing sets
 * MainFormClosing, which entry points test, then stops timers and awaits workers.
 */
#include "ui/form_main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <utility>

#include "acquisition/conversion.h"
#include "acquisition/dbstore.h"
#include "acquisition/mailrun.h"
#include "acquisition/mailstart.h"
#include "config/config.h"
#include "config/confignotifier.h"
#include "query/windowdb.h"
#include "services/calculator.h"
#include "services/connpool.h"
#include "services/events.h"
#include "services/language.h"
#include "services/procprobe.h"
#include "services/runlog.h"
#include "services/utils.h"
#include "ui/dialogs/channelproperty.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/form_company.h"
#include "ui/dialogs/form_pop3.h"
#include "ui/dialogs/form_project.h"
#include "ui/dialogs/form_sendemail.h"
#include "ui/dialogs/form_sysproperty.h"
#include "ui/dialogs/logicalchecking.h"
#include "ui/hotkeys.h"
#include "ui/language/language_form.h"
#include "ui/msgbox.h"
#include "ui/pages/home/homepage.h"
#include "ui/pages/map/mappage.h"
#include "ui/pages/realtime/realtimemodel.h"
#include "ui/pages/realtime/realtimepage.h"
#include "ui/pages/realtime/runlog_view.h"
#include "ui/pages/search/searchpage.h"
#include "ui/restart.h"
#include "ui/styles.h"
#include "ui/tree/tree.h"
#include "ui/tree/treemenu.h"
#include "ui/welcome.h"
#include "ui/widgets/activityindicator.h"
#include "ui/widgets/handlerguard.h"
#include "ui/widgets/utils_form.h"
#include "view/statsrefresh.h"

// Set by FormClose and never cleared in this file; handlers, ticks, dialogs and timer restarts
// test it, so no new work starts while the window shuts down.
std::atomic<bool> MainFormClosing{false};
// Native handle of the window that was in front before the show hotkey brought this one up; 0
// means none is known, and the window then stays in front.
quint64 PrevForegroundWnd = 0;
// A QPointer, so it reads null once the window has been destroyed.
QPointer<TForm_Main> Form_Main;

namespace {

// Swallows tool-tip events while hints are off.
class THintSwitch : public QObject {
public:
    THintSwitch(const bool *show, QObject *parent) : QObject(parent), fShow(show) {}
    // The flag is read through its address on every event, so a later change of the window's
    // fShowHint takes effect without reinstalling the filter; returning true discards the tool
    // tip.
    bool eventFilter(QObject *, QEvent *e) override { return e->type() == QEvent::ToolTip && !*fShow; }

private:
    const bool *fShow;
};

// The data counts of the status panel, on pooled connections; the figures up
// to a failing query are shown.
status::TStatistics queryStatistics() {
    // Members not reached, because an earlier query threw, keep the values TStatistics starts
    // with.
    status::TStatistics st;
    try {
        st.dailyAverage = GetDailyAverageCount(myConnPool);
        st.yesterday = static_cast<int>(CountYesterdayData(myConnPool));
        st.today = static_cast<int>(CountTodayData(myConnPool));
        st.total = static_cast<int>(CountAllData(myConnPool));
    } catch (...) {
    }
    return st;
}

}  // namespace

TForm_Main::TForm_Main(QWidget *parent)
    : QMainWindow(parent), fDatabase(std::make_unique<TWindowDatabase>(AppDir + QStringLiteral("DATA.mdb"))) {
    setObjectName("Form_Main");
    setFont(UiFont(16));
    buildLayout();
    makeScheduler();
    // The tree menu is handed Timer1 and tmr_UpdateCpuAndMem, so buildLayout, which creates the
    // timers, has to run first.
    makeTreeMenu();
    // FormCreate uses the realtime page, the tree and the banner picture that buildLayout made.
    FormCreate();
    connectPages();
}

TForm_Main::~TForm_Main() {
    // A window destroyed without being closed still stops its timers, hotkeys and workers, once.
    if (!fClosed) FormClose();
    // Detaches the update handler that FormCreate installed.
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
    vl->addWidget(buildBanner(central));
    Splitter1 = new QSplitter(Qt::Horizontal, central);
    Splitter1->setObjectName("Splitter1");
    vl->addWidget(Splitter1, 1);
    buildTreePanel();
    buildPages();
    Splitter1->addWidget(panel_Left);
    Splitter1->addWidget(PageControl1);
    // Only the page side takes extra width when the window grows; the tree keeps its width.
    Splitter1->setStretchFactor(1, 1);
    // Dragging cannot collapse either side; the tree is narrowed instead by double-clicking
    // Image2.
    Splitter1->setChildrenCollapsible(false);
    buildStatusBar();
    buildTimers();
}

QWidget *TForm_Main::buildBanner(QWidget *parent) {
    panel_Top = new QWidget(parent);
    panel_Top->setObjectName("panel_Top");
    // Starting height only; panel_TopResize sets it to 6% of the width on every resize.
    panel_Top->setFixedHeight(120);
    img_Banner = new QLabel(panel_Top);
    img_Banner->setObjectName("img_Banner");
    img_Banner->setScaledContents(true);
    img_Banner->setAutoFillBackground(true);
    lbl_contactUs = new QLabel(QStringLiteral("联系我们"), panel_Top);
    lbl_contactUs->setObjectName("lbl_contactUs");
    lbl_MailTo = new QLabel(QStringLiteral("support@example.com"), panel_Top);
    lbl_MailTo->setObjectName("lbl_MailTo");
    // The labels are placed by hand, 30 pixels apart starting at a y of 10; panel_TopResize sets
    // their x.
    int top = 10;
    for (QLabel *l : {lbl_contactUs, lbl_MailTo}) {
        l->setCursor(Qt::PointingHandCursor);
        // Light text on the banner's blue band.
        l->setStyleSheet(QStringLiteral("color: #ffffff;"));
        l->adjustSize();
        l->move(0, top);
        top += 30;
    }
    for (QWidget *w : {panel_Top, static_cast<QWidget *>(lbl_contactUs), static_cast<QWidget *>(lbl_MailTo),
                       static_cast<QWidget *>(img_Banner)})
        w->installEventFilter(this);
    return panel_Top;
}

void TForm_Main::buildTreePanel() {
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
    // The delegate asks for each node's alarm level at paint time and reads the configuration
    // under its lock; the level is -1 without a configuration.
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
    connect(menu_ExpandAll, &QAction::triggered, this, [this] { RunHandler(this, [this] { menu_ExpandAllClick(); }); });
    connect(menu_CollapseAll, &QAction::triggered, this,
            [this] { RunHandler(this, [this] { menu_CollapseAllClick(); }); });
    // A right click selects the node under the pointer before the menu opens.
    connect(tv_Projects, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (auto *item = tv_Projects->itemAt(pos)) tv_Projects->setCurrentItem(item);
        pMenu_Projects->popup(tv_Projects->viewport()->mapToGlobal(pos));
    });
    pMenu_LanguageSetting = new QMenu(this);
    pMenu_LanguageSetting->setObjectName("pMenu_LanguageSetting");
}

void TForm_Main::buildPages() {
    PageControl1 = new QTabWidget(Splitter1);
    PageControl1->setObjectName("PageControl1");
    PageControl1->setStyleSheet("QTabBar::tab { height: 32px; width: 150px; }");
    // The pages are made with the window as parent, so that they take its
    // font before the page control adopts them.
    fHomePage = new THomePage(this);
    fMapPage = new TMapPage(this);
    fRealtimePage = new TRealtimePage(this);
    fSearchPage = new TSearchPage(this);
    PageControl1->addTab(fHomePage, QStringLiteral("首页"));
    PageControl1->addTab(fMapPage, QStringLiteral("地图"));
    PageControl1->addTab(fRealtimePage, QStringLiteral("实时数据"));
    PageControl1->addTab(fSearchPage, QStringLiteral("数据查询"));
}

void TForm_Main::buildStatusBar() {
    StatusBar1 = statusBar();
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    // Each panel is created once here; StatusBar1Resize sizes them by index.
    for (QLabel *&panel : StatusBarPanels) {
        panel = new QLabel(StatusBar1);
        panel->setAlignment(Qt::AlignCenter);
        StatusBar1->addWidget(panel);
    }
    // Resizes of the bar, and clicks on the bar or on any panel, go to eventFilter.
    StatusBar1->installEventFilter(this);
    for (QLabel *panel : StatusBarPanels) panel->installEventFilter(this);
}

void TForm_Main::buildTimers() {
    // Each timer is created stopped and is started by the step that needs it.
    auto timer = [this](const char *name, int ms) {
        auto *t = new QTimer(this);
        t->setObjectName(QLatin1String(name));
        t->setInterval(ms);
        return t;
    };
    Timer1 = timer("Timer1", 1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    tmr_UpdateCpuAndMem = timer("tmr_UpdateCpuAndMem", 1000);
    connect(tmr_UpdateCpuAndMem, &QTimer::timeout, this, [this] { tmr_UpdateCpuAndMemTimer(); });
    tmr_Showed = timer("tmr_Showed", 500);
    tmr_Showed2 = timer("tmr_Showed2", 500);
    // Used as a single shot: each show restarts it, so the chart is recoloured half a second after
    // the window appears.
    connect(tmr_Showed2, &QTimer::timeout, this, [this] {
        tmr_Showed2->stop();
        fSearchPage->SetChartBackColor();
    });
    fHotkeys = new TGlobalHotkeys(this, this);
    // Hotkey numbers go to WMHotKey: 0 toggles the window, and 1 to 5 poll a mail server.
    connect(fHotkeys, &TGlobalHotkeys::activated, this,
            [this](int k) { RunHandler(this, [this, k] { WMHotKey(k); }); });
}

// What the pages and the dialogs ask of the window, and what they report.
void TForm_Main::connectPages() {
    fRealtimePage->SetDatabase(fDatabase.get());
    // Each dialog callback does nothing while its global form does not exist.
    showMailServerDialog = [](const QString &sevName) {
        if (!Form_POP3Property) return;
        Form_POP3Property->sevName = sevName;
        Form_POP3Property->exec();
    };
    showDeviceDialog = [](const QString &prjName, const QString &devName) {
        if (!Form_DeviceProperty) return;
        Form_DeviceProperty->prjName = prjName;
        Form_DeviceProperty->devName = devName;
        Form_DeviceProperty->exec();
    };
    searchDeviceData = [this](const QString &prjName, const QString &devName, TDateTime start, TDateTime end) {
        fSearchPage->SearchDevice(prjName, devName, start, end);
    };
    // The home page counts as busy while a scheduler tick runs.
    fHomePage->busy = [this] { return fScheduler && fScheduler->Running(); };
    fHomePage->pollMailServer = [this](const QString &sevName) { ReceiveEMailDatasInNewThread(sevName); };
    fHomePage->editMailServer = [this](const QString &sevName) { ShowMailServerProperty(sevName); };
    fHomePage->editDevice = [this](const QString &prjName, const QString &devName) {
        ShowDeviceProperty(prjName, devName);
    };
    fHomePage->searchDevice = [this](const QString &prjName, const QString &devName, TDateTime start, TDateTime end) {
        SearchDeviceData(prjName, devName, start, end);
    };
    // An empty device name makes the search cover the whole project.
    fMapPage->searchProject = [this](const QString &prjName, TDateTime start, TDateTime end) {
        PageControl1->setCurrentWidget(fSearchPage);
        fSearchPage->SearchDevice(prjName, QString(), start, end);
    };
    fMapPage->editProject = [](const QString &prjName) {
        if (!Form_ProjectProperty) return false;
        Form_ProjectProperty->prjName = prjName;
        Form_ProjectProperty->exec();
        // The map gets the dialog's clickOK, which is true only when the dialog was left with OK.
        return Form_ProjectProperty->clickOK;
    };
    // Showing the map page loads the map until its markers are on it.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
        if (PageControl1->widget(index) == fMapPage) RunHandler(this, [this] { fMapPage->LoadMapIfNeeded(); });
    });

    TConfigNotifier &notifier = ConfigNotifier();
    // Every save rebuilds the tree; see itemSaved.
    connect(&notifier, &TConfigNotifier::itemSaved, this,
            [this](const QString &tag, const QString &name) { RunHandler(this, [&] { itemSaved(tag, name); }); });
    connect(&notifier, &TConfigNotifier::languageChanged, this, [this] {
        RunHandler(this, [this] {
            ApplyLanguageKeywords();
            LeftTreeInit();
            // The banner's and the status bar's texts changed their width.
            panel_TopResize();
            StatusBar1Resize();
            // An open system dialog's start-page picker follows the new tab captions.
            if (Form_SysProperty) Form_SysProperty->setStartPageCaptions(pageCaptions());
        });
    });
    connect(&notifier, &TConfigNotifier::skinChanged, this, [this] {
        // The tree lays its nodes out again in the new style.
        if (QTreeWidgetItem *root = tv_Projects->topLevelItem(0)) {
            root->setExpanded(false);
            root->setExpanded(true);
        }
    });
}

void TForm_Main::itemSaved(const QString &tag, const QString &name) {
    // The whole tree is rebuilt from the configuration for every saved item, whatever its tag.
    LeftTreeInit();
    // A saved mail server stays selected, its group open.
    if (tag != QLatin1String("EML_XXX")) return;
    LeftTreeSelectOneEMailServer(name);
    // The parent of whatever item is current after the selection attempt is opened.
    if (QTreeWidgetItem *item = tv_Projects->currentItem())
        if (item->parent()) item->parent()->setExpanded(true);
}

QStringList TForm_Main::pageCaptions() const {
    QStringList captions;
    for (int i = 0; i < PageControl1->count(); ++i) captions << PageControl1->tabText(i);
    return captions;
}

// The order home, map, realtime, search follows the tab order; the list is used to pass language
// and configuration changes to every page.
QList<TPage *> TForm_Main::pages() const { return {fHomePage, fMapPage, fRealtimePage, fSearchPage}; }

void TForm_Main::setPanelLeftWidth(int w) {
    QList<int> sizes = Splitter1->sizes();
    // Before the splitter has sized its two parts, the window width stands in for the total.
    // Example: sizes 400 and 880 with w 36 give 36 and 1244.
    const int total = sizes.size() == 2 && sizes[0] + sizes[1] > 0 ? sizes[0] + sizes[1] : width();
    Splitter1->setSizes({w, std::max(0, total - w)});
    // The panel is resized too, so panelLeftWidth reads w back even before the splitter has laid
    // out.
    panel_Left->resize(w, panel_Left->height());
}

int TForm_Main::panelLeftWidth() const {
    const QList<int> sizes = Splitter1->sizes();
    // Falls back to the panel's own width when the splitter has no sizes yet or both sizes are 0.
    return sizes.isEmpty() || (sizes.size() == 2 && sizes[0] + sizes[1] == 0) ? panel_Left->width() : sizes[0];
}

// ---------------------------------------------------------------------------
// Guards

bool TForm_Main::guarded(const QString &step, const std::function<void()> &fn) {
    // fTrace keeps every step's name, followed by its error text when the step fails, as a trail
    // of the start-up.
    fTrace << step;
    try {
        fn();
        return true;
    } catch (...) {
        const QString text = ExceptionText(std::current_exception());
        fTrace << step + ": " + text;
        showStartupNote(text);
        return false;
    }
}

void TForm_Main::showStartupNote(const QString &text) {
    // A box that waits for nobody: an unattended start goes on, and the run
    // log keeps the line for whoever looks later.
    WriteRunLog(text);
    ShowNoticeBox(this, text, TMsgKind::Warning);
}

// ---------------------------------------------------------------------------
// Creation, show, activation, start-up

void TForm_Main::FormCreate() {
    // The run log shows in mmo_Log from the start.
    AttachRunLogView(fRealtimePage->mmo_Log);
    guarded("CreateCpuProbe", [] {
        if (!myCpuUsage) myCpuUsage = new TCpuUsage;
    });
    guarded("LoadBanner", [this] {
        QPixmap pm(AppDir + "img/banner.png");
        // A missing picture becomes a start-up note, and the banner stays without it.
        if (pm.isNull()) throw std::runtime_error(("Cannot load " + AppDir + "img/banner.png").toStdString());
        img_Banner->setPixmap(pm);
    });
    if (myConfig) {
        setWindowTitle(myConfig->AppName());
        // Read once here; THintSwitch reads fShowHint through its address.
        fShowHint = myConfig->ShowHint();
    }
    // Hints (tool tips) shown or not, for every window of the program.
    qApp->installEventFilter(new THintSwitch(&fShowHint, this));
    guarded("SaveMem", [] {
        // The trimmer is installed only when the configuration asks to save memory.
        if (myConfig && myConfig->SaveMem()) InstallSaveMemTrimmer(qApp, 5000);
    });
    // Starting tree width; FormShow may narrow it to 300 on a smaller screen.
    setPanelLeftWidth(400);
    guarded("CreateCalculator", [] {
        if (!myCalculator) myCalculator = new TCalculator;
    });
    guarded("LeftTreeInit", [this] { LeftTreeInit(); });
    MailThreadCount = 0;
    MailThreadWatchdog = 0;
    // The log part of Splitter2 gets 256 pixels and the upper part at least 100. Example: a
    // splitter 700 high gives 444 and 256.
    fRealtimePage->Splitter2->setSizes({std::max(100, fRealtimePage->Splitter2->height() - 256), 256});
    fRealtimePage->panel_Log->resize(fRealtimePage->panel_Log->width(), 256);
    // DefaultPage is a tab index; index 1 is the map, added second in buildPages.
    if (myConfig) PageControl1->setCurrentIndex(myConfig->DefaultPage());

    // queryStatistics reads the counts and the second callback shows them; an exception while
    // showing is swallowed, so a refresh does not end in an error box.
    fStats = new TStatisticsRefresher(
        &queryStatistics,
        [this](const status::TStatistics &st) {
            try {
                UpdateRealtimeDatasShow(st);
            } catch (...) {
            }
        },
        this);
    // The handler holds only a QPointer, so a request made after the refresher is gone is dropped.
    QPointer<TStatisticsRefresher> stats = fStats;
    SetRealtimeShowUpdateHandler([stats] {
        if (stats) stats->Request();
    });
}

void TForm_Main::showEvent(QShowEvent *e) {
    QMainWindow::showEvent(e);
    // FormShow and the deferred FormActivate run on the first show only.
    if (!fShowDone) {
        fShowDone = true;
        RunHandler(this, [this] { FormShow(); });
        // Platforms without window activation (offscreen) still start.
        QTimer::singleShot(0, this, [this] { RunHandler(this, [this] { FormActivate(); }); });
    }
    // Every show, not only the first, restarts the chart recolour timer.
    tmr_Showed2->start();
}

void TForm_Main::changeEvent(QEvent *e) {
    QMainWindow::changeEvent(e);
    // Activations before the first show are ignored; later ones recolour the chart and, until the
    // sequence has run, start it.
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && fShowDone)
        RunHandler(this, [this] { FormActivate(); });
}

void TForm_Main::FormShow() {
    // A nonzero TimerTicks means ticks have already run, and the call then does nothing.
    if (TimerTicks.load() != 0) return;
    guarded("CreateLanguage", [this] {
        if (!myConfig) return;
        // The store is created once, and later calls reuse it.
        if (!myLanguage) myLanguage = CreateLanguageStore(AppDir + "language.xml", myConfig->RightKey());
        // The pages' figures and titles come back after the popup's edits.
        myLanguage->TextsReapplied = [window = QPointer<TForm_Main>(this)] {
            if (!window) return;
            // The QPointer check stops the callback once the window is gone.
            RunHandler(window, [&] {
                for (TPage *page : window->pages()) page->languageChanged();
            });
        };
        myLanguage->ChangeLanguage(myConfig->Language());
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
        // Without a primary screen the width step is skipped.
        if (QScreen *screen = QGuiApplication::primaryScreen()) AdaptToScreenWidth(screen->geometry().width());
    });
    guarded("Layout", [this] {
        fRealtimePage->panel_RunStatusResize();
        panel_TopResize();
    });
    guarded("ApplyLanguageKeywords", [this] { ApplyLanguageKeywords(); });
}

void TForm_Main::AdaptToScreenWidth(int w) {
    // A narrower screen gets a narrower tree panel; a small one also a note.
    if (w >= 1920) return;
    setPanelLeftWidth(300);
    // The note waits for nobody: an unattended start goes on polling. Before
    // the start-up sequence has run it comes after it, above the window
    // the sequence brings to the front.
    if (w < 1440) {
        if (fStartupRan)
            ShowNoticeBox(this, GetLanguageMessage(14));
        else
            fPendingNotes << TStartupNote{GetLanguageMessage(14)};
        fSearchPage->UseCompactButtons();
    }
}

void TForm_Main::FormActivate() {
    fSearchPage->SetChartBackColor();
    // The sequence runs at most once; later activations only recolour the chart.
    if (fStartupRan) return;
    if (TimerTicks.load() != 0) return;
    // The sequence runs synchronously inside this activation.
    tmr_ShowedTimer();
}

void TForm_Main::tmr_ShowedTimer() {
    // Runs once: a message box of a step can activate the window again.
    if (fStartupRan || MainFormClosing) return;
    fStartupRan = true;
    // An exception that escapes the guarded steps is kept here and reported after the splash is
    // closed and the queued notes are shown.
    std::exception_ptr failure;
    try {
        tmr_Showed->stop();
        tmr_Showed->setInterval(1000);
        guarded("AddRestartSysMenuItem", [this] { AddRestartSysMenuItem(); });
        guarded("BringToFront", [this] {
            raise();
            ForceFocusWindow(this);
        });
        guarded("ContactFormReady", [] {
            // The first contact mail of a run may go at once.
            if (Form_SendEMail) Form_SendEMail->lastSendDT = dt::Now() - TForm_SendEMail::kWaitDays;
        });
        guarded("CompactDatabase", [this] {
            // Compaction happens only for an Access database, and before any connection to it is
            // opened.
            if (myConfig && myConfig->DataBase().dbType == QLatin1String("Access")) fDatabase->Compact();
        });
        // A database that cannot be opened now (locked by another program,
        // missing) is tried again at each scheduler tick; the pool and the
        // first values follow once it opens.
        if (guarded("OpenMainConnection", [this] { fDatabase->Open(TWindowDatabase::kStartBusyTimeoutMs); })) {
            // The pool and the first values are loaded only when the main connection opened;
            // otherwise databaseOpened loads them later.
            guarded("CreateConnectionPool", [this] {
                fDatabase->OpenPool();
                RefreshRealtimeFromPhysical();
                RefreshDeviceLastDataTime();
            });
            guarded("LoadFirstValues", [] { LoadFirstValues(); });
        }
        // While the database is deferred, Timer1Timer calls reopenDatabase on every tick.
        fDatabaseDeferred = !fDatabase->IsOpen();
        if (fDatabaseDeferred) fTrace << "DatabaseDeferred";
        fTrace << "MarkNewData";
        // The scheduler's hooks read these values: new data flagged, and two ticks since it
        // arrived.
        LatestDataTime = dt::Now() - 999;
        NewDataFlag = true;
        TicksSinceNewData = 2;
        guarded("OverviewAndFirstTick", [this] {
            Create_myPrjsControl();
            myPrjsControlPositionInit();
            // The first tick is run here directly; a tick count still at 0 afterwards is treated
            // as this step's failure.
            Timer1Timer();
            if (TimerTicks.load() == 0) throw std::runtime_error("The first scheduler tick did not run");
        });
        guarded("SetChartBackColor", [this] { fSearchPage->SetChartBackColor(); });
        // The map loads now only when it is the start page; otherwise on its
        // first visit. Any failure shows message 15.
        fTrace << "LoadMap";
        // Tab index 1 is the map page.
        if (PageControl1->currentIndex() == 1 && !fMapPage->MapLoaded) {
            try {
                fMapPage->LoadMapIfNeeded();
            } catch (...) {
                fTrace << "LoadMap: " + ExceptionText(std::current_exception());
                showStartupNote(GetLanguageMessage(15));
            }
        }
        guarded("StartRealtimeShowUpdate", [] { StartRealtimeShowUpdate(); });
        fTrace << "StartTimers";
        // The timers start only after the first tick, so no timed tick overlaps the sequence.
        Timer1->start();
        tmr_UpdateCpuAndMem->start();
        fTrace << "RegisterHotkeys";
        registerHotkeys();
    } catch (...) {
        failure = std::current_exception();
    }
    fTrace << "CloseSplash";
    if (Form_Welcome) {
        // What the splash held (a configuration that could not be read)
        // comes last, on top.
        fPendingNotes << Form_Welcome->TakeNotes();
        Form_Welcome->hide();
        Form_Welcome->deleteLater();
        // Cleared so that no later code reaches the splash being deleted.
        Form_Welcome = nullptr;
    }
    // Message 1 goes to the run log whether or not any step failed.
    WriteRunLog(GetLanguageMessage(1));
    // The queue is emptied before the boxes show; a note raised later goes straight to a box,
    // because fStartupRan is already true.
    for (const TStartupNote &note : std::exchange(fPendingNotes, {})) ShowNoticeBox(this, note.text, note.kind);
    if (failure) showStartupNote(ExceptionText(failure));
}

void TForm_Main::registerHotkeys() {
    const QStringList refused = fHotkeys->RegisterAll();
    // One note per refused hotkey: message 2 followed by the returned suffix.
    for (const auto &suffix : refused) showStartupNote(GetLanguageMessage(2) + suffix);
}

bool TForm_Main::reopenDatabase() {
    // Returns true when the database is already open; while closing nothing is tried, and the
    // result is false if the database is still deferred.
    if (!fDatabaseDeferred || MainFormClosing) return !fDatabaseDeferred;
    // This runs on the window's thread once a second while the file stays
    // locked: the attempt waits for the lock on a worker, one at a time, and
    // its outcome comes back here by a queued call.
    fDatabase->OpenInBackground(TWindowDatabase::kRetryBusyTimeoutMs, this, [this](const QString &error) {
        // A non-empty error leaves the database deferred, and the next tick asks again.
        if (error.isEmpty()) databaseOpened();
    });
    // False: the outcome of this attempt arrives later through the callback.
    return false;
}

bool TForm_Main::DatabaseOpening() const { return fDatabase->OpeningInBackground(); }

void TForm_Main::databaseOpened() {
    // A late outcome, after the database was already opened or during closing, is ignored.
    if (!fDatabaseDeferred || MainFormClosing) return;
    try {
        fDatabase->OpenPool();
    } catch (...) {
        return;  // the next tick tries again
    }
    // Only once the pool has opened does the window count the database as open, so probes, grid
    // reloads and mail polls resume.
    fDatabaseDeferred = false;
    fTrace << "DatabaseOpened";
    WriteRunLog(GetLanguageMessage(46));
    // What the start-up sequence could not load: the newest values and data
    // times of the devices and their reference values.
    const std::initializer_list<void (*)()> loads = {&RefreshRealtimeFromPhysical, &RefreshDeviceLastDataTime,
                                                     &LoadFirstValues};
    // Each load runs even when an earlier one threw; failures go only to the run log.
    for (const auto &load : loads) {
        try {
            load();
        } catch (...) {
            WriteRunLog(ExceptionText(std::current_exception()));
        }
    }
    // Marks new data as the start-up sequence does, then starts the realtime update.
    NewDataFlag = true;
    TicksSinceNewData = 2;
    StartRealtimeShowUpdate();
}

// ---------------------------------------------------------------------------
// Scheduler tick

void TForm_Main::makeScheduler() {
    // The scheduler reaches the window and the shared counters only through these hooks.
    TSchedulerHooks h;
    h.now = [] { return dt::Now(); };
    h.newDataFlag = [] { return NewDataFlag.load(); };
    h.ticksSinceNewData = [] { return TicksSinceNewData.load(); };
    h.bumpTicksSinceNewData = [] { ++TicksSinceNewData; };
    h.clearNewDataFlag = [] { NewDataFlag = false; };
    h.mailThreadCount = [] { return MailThreadCount.load(); };
    h.resetMailThreadCount = [] { MailThreadCount = 0; };
    // While the database could not be opened, the tick's own retry stands in
    // for the probe, the grid and the polls: a poll now could store nothing,
    // so a due server stays due and is polled once the file opens.
    h.probeDatabase = [this] {
        if (!fDatabaseDeferred) fDatabase->Probe();
    };
    h.delay = [](int ms) { Delay(ms); };
    h.refreshPage = [this] { refreshShownPage(); };
    h.repaintTree = [this] { tv_Projects->viewport()->update(); };
    h.indicatorAnimating = [this] { return fRealtimePage->ActivityIndicator1->Animate(); };
    h.setIndicator = [this](bool on) { fRealtimePage->ActivityIndicator1->SetAnimate(on); };
    h.reloadRealtimeGrid = [this] {
        if (!fDatabaseDeferred) ReloadRealtimeGrid();
    };
    h.takeDueMailServers = [this](TDateTime now) {
        if (!myConfig || fDatabaseDeferred) return QStringList();
        auto lock = myConfig->Lock();
        return sched::TakeDueMailServers(myConfig->EMailServers(), now);
    };
    h.startMailRun = [this](const QString &name) { ReceiveEMailDatasInNewThread(name); };
    // The copy runs on a worker thread; the tick takes its outcome and starts
    // the next one, never waiting for it.
    h.backupDue = [](TDateTime now) { return CollectBackupAndCheckDue(now); };
    // The copy starts with the database file's path and the current time.
    h.backupDatabase = [this] { StartBackgroundBackup(fDatabase->Path(), dt::Now()); };
    fScheduler = std::make_unique<TScheduler>(std::move(h));
}

void TForm_Main::Timer1Timer() {
    // A tick that is still running, or a closing window, makes this call return at once.
    if (fScheduler->Running() || MainFormClosing) return;
    // wasOn is false for the direct call from the start-up sequence, made while the timer is
    // stopped, so that call does not start the timer.
    const bool wasOn = Timer1->isActive() || sender() == Timer1;
    // Stopped for the tick, so timeouts do not pile up behind a long one; it is restarted only if
    // it was running.
    Timer1->stop();
    try {
        if (fDatabaseDeferred) reopenDatabase();
        fScheduler->Tick();
    } catch (...) {
        // Restarted before the error box, so ticks go on while the box is open.
        if (wasOn && !MainFormClosing) Timer1->start();
        ShowHandlerError(this, ExceptionText(std::current_exception()));
        return;
    }
    if (wasOn && !MainFormClosing) Timer1->start();
}

void TForm_Main::refreshShownPage() {
    // Only the page in view is refreshed; the map and search pages get no refresh here.
    if (PageControl1->currentWidget() == fRealtimePage)
        fRealtimePage->RefreshNoDataTime();
    else if (PageControl1->currentWidget() == fHomePage)
        fHomePage->RefreshOverview();
}

// ---------------------------------------------------------------------------
// Overview

void TForm_Main::Create_myPrjsControl() { fHomePage->Create_myPrjsControl(); }
void TForm_Main::myPrjsControlCaptionInit() { fHomePage->myPrjsControlCaptionInit(); }
void TForm_Main::myPrjsControlPositionInit() { fHomePage->myPrjsControlPositionInit(); }

void TForm_Main::ShowMailServerProperty(const QString &sevName) {
    // Ignored while closing, like the other entry points below.
    if (MainFormClosing) return;
    if (showMailServerDialog) showMailServerDialog(sevName);
}

void TForm_Main::ShowDeviceProperty(const QString &prjName, const QString &devName) {
    if (MainFormClosing) return;
    if (showDeviceDialog) showDeviceDialog(prjName, devName);
}

void TForm_Main::SearchDeviceData(const QString &prjName, const QString &devName, TDateTime start, TDateTime end) {
    if (MainFormClosing) return;
    PageControl1->setCurrentWidget(fSearchPage);
    if (searchDeviceData) searchDeviceData(prjName, devName, start, end);
}

void TForm_Main::ReceiveEMailDatasInNewThread(const QString &sevName) {
    if (MainFormClosing) return;
    StartMailRunOrLog(sevName);
}

// ---------------------------------------------------------------------------
// Status panel

void TForm_Main::tmr_UpdateCpuAndMemTimer() {
    // Stopped for the update and restarted by the guard's destructor, also when UpdateCpuAndMem
    // throws, unless the window is closing.
    tmr_UpdateCpuAndMem->stop();
    struct Restart {
        QTimer *t;
        ~Restart() {
            if (!MainFormClosing) t->start();
        }
    } restart{tmr_UpdateCpuAndMem};
    fRealtimePage->UpdateCpuAndMem();
}

void TForm_Main::ShowProcessFigures(double cpu, double memBytes, int threads, int conns, int connMax) {
    fRealtimePage->ShowProcessFigures(cpu, memBytes, threads, conns, connMax);
}

void TForm_Main::UpdateRealtimeDatasShow(const status::TStatistics &st) { fRealtimePage->UpdateRealtimeDatasShow(st); }

void TForm_Main::ReloadRealtimeGrid() { fRealtimePage->ReloadRealtimeGrid(); }

TRealtimeGridModel *TForm_Main::RealtimeModel() const { return fRealtimePage->RealtimeModel(); }

// ---------------------------------------------------------------------------
// Tree

void TForm_Main::LeftTreeInit() {
    if (!myConfig) return;
    // The tree is rebuilt from the root node under the configuration lock.
    auto lock = myConfig->Lock();
    tree::BuildTree(tv_Projects, myConfig->Node_Root().Raw());
}

void TForm_Main::LeftTreeSelectGroup_EMails() { tree::SelectGroup_EMails(tv_Projects); }
void TForm_Main::LeftTreeSelectGroup_Ftps() { tree::SelectGroup_Ftps(tv_Projects); }
void TForm_Main::LeftTreeSelectGroup_Prjs() { tree::SelectGroup_Prjs(tv_Projects); }
void TForm_Main::LeftTreeSelectGroup_Devs(const QString &p) { tree::SelectGroup_Devs(tv_Projects, p); }
void TForm_Main::LeftTreeSelectGroup_Stas(const QString &p, const QString &d) {
    tree::SelectGroup_Stas(tv_Projects, p, d);
}
void TForm_Main::LeftTreeSelectGroup_Sens(const QString &p, const QString &d) {
    tree::SelectGroup_Sens(tv_Projects, p, d);
}
void TForm_Main::LeftTreeSelectOneEMailServer(const QString &s) { tree::SelectOneEMailServer(tv_Projects, s); }
void TForm_Main::LeftTreeSelectOneFtpServer(const QString &s) { tree::SelectOneFtpServer(tv_Projects, s); }
void TForm_Main::LeftTreeSelectOneProject(const QString &p) { tree::SelectOneProject(tv_Projects, p); }
void TForm_Main::LeftTreeSelectOneDevice(const QString &p, const QString &d) {
    tree::SelectOneDevice(tv_Projects, p, d);
}
void TForm_Main::LeftTreeSelectOneStaChannel(const QString &p, const QString &d, const QString &c) {
    tree::SelectOneStaChannel(tv_Projects, p, d, c);
}
void TForm_Main::LeftTreeSelectOneSenChannel(const QString &p, const QString &d, const QString &c) {
    tree::SelectOneSenChannel(tv_Projects, p, d, c);
}
// Acts on the current node, which a right click has just selected.
void TForm_Main::menu_ExpandAllClick() { tree::ExpandNodeRecursive(tv_Projects->currentItem()); }
void TForm_Main::menu_CollapseAllClick() { tree::CollapseNodeRecursive(tv_Projects->currentItem()); }

void TForm_Main::makeTreeMenu() {
    TTreeMenuHooks h;
    h.leftTreeInit = [this] { LeftTreeInit(); };
    h.refreshStatistics = [] { StartRealtimeShowUpdate(); };
    h.rebuildOverview = [this] { RefreshOverview(); };
    h.refreshOverviewCaptions = [this] { RefreshOverviewCaptions(); };
    h.resetMap = [this] { ResetMap(); };
    h.refreshProjectLists = [this] { RefreshProjectLists(); };
    h.refreshConfigViews = [this] { RefreshConfigViews(); };
    h.refreshRealtimeFromPhysical = [] { RefreshRealtimeFromPhysical(); };
    h.receiveDatas = [this](const QString &name) { ReceiveEMailDatasInNewThread(name); };
    h.showProperty = [this](const QString &tag, const treecmd::TItemPath &p) {
        ShowPropertyDialog(tag, p.prjName, p.devName, p.name);
    };
    h.showConsistencyCheck = [this] { ShowConsistencyCheck(); };
    h.delay = [](int ms) { Delay(ms); };
    // The tree menu is parented to the window and is given the popup menu, the tree and both
    // timers.
    fTreeMenu = new TTreeMenu(pMenu_Projects, tv_Projects, Timer1, tmr_UpdateCpuAndMem, std::move(h), this);
}

void TForm_Main::RefreshOverview() {
    Create_myPrjsControl();
    myPrjsControlPositionInit();
}

void TForm_Main::RefreshOverviewCaptions() { myPrjsControlCaptionInit(); }

void TForm_Main::ResetMap() { fMapPage->ResetMap(); }

void TForm_Main::RefreshProjectLists() { fSearchPage->UpdateCbbPrject(); }

void TForm_Main::RefreshConfigViews() {
    for (TPage *page : pages()) page->configurationChanged();
}

void TForm_Main::ShowPropertyDialog(const QString &tag, const QString &prjName, const QString &devName,
                                    const QString &name) {
    // CreateDialogForms runs before any of the global forms below is used.
    CreateDialogForms();
    if (tag == QLatin1String("VARN")) {
        // Stays open beside the main window, which works on.
        Form_SysProperty->setStartPageCaptions(pageCaptions());
        Form_SysProperty->setModal(false);
        Form_SysProperty->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        Form_SysProperty->show();
        Form_SysProperty->raise();
    } else if (tag == QLatin1String("COMPANY")) {
        Form_CompanyProperty->exec();
    } else if (tag == QLatin1String("DATABASE")) {
        Form_DataBaseProperty->exec();
    } else if (tag == QLatin1String("EML_XXX")) {
        Form_POP3Property->sevName = name;
        Form_POP3Property->exec();
    } else if (tag == QLatin1String("FTP_XXX")) {
        Form_FTPProperty->sevName = name;
        Form_FTPProperty->exec();
    } else if (tag == QLatin1String("PRJ_XXX")) {
        Form_ProjectProperty->prjName = name;
        Form_ProjectProperty->exec();
    } else if (tag == QLatin1String("DEV_XXX")) {
        Form_DeviceProperty->prjName = prjName;
        Form_DeviceProperty->devName = name;
        Form_DeviceProperty->exec();
    } else if (tag == QLatin1String("STA_XXX") || tag == QLatin1String("SEN_XXX")) {
        // Status and sensor channels share one dialog class; the tag picks the instance.
        TChannelPropertyDialog *dlg = tag == QLatin1String("STA_XXX")
                                          ? static_cast<TChannelPropertyDialog *>(Form_StatusChannelProperty)
                                          : static_cast<TChannelPropertyDialog *>(Form_SensorChannelProperty);
        dlg->prjName = prjName;
        dlg->devName = devName;
        dlg->chName = name;
        dlg->exec();
    }
}

void TForm_Main::ShowConsistencyCheck() {
    CreateDialogForms();
    Form_LogicalChecking->exec();
}

// ---------------------------------------------------------------------------
// Shell: language keywords, window menu, hotkeys, layout handlers

void TForm_Main::ApplyLanguageKeywords() {
    if (!myConfig) return;
    if (!myLanguage) throw std::runtime_error("The text store language.xml is not loaded");
    // strCN or strEN: the attribute read from each text store entry.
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
    // The configuration receives the new words before the pages are told of the change.
    myConfig->SetKeyword(kw);
    for (TPage *page : pages()) page->languageChanged();
}

void TForm_Main::AddRestartSysMenuItem() {
    const QString cn = myLanguage ? myLanguage->GetLanguageKeywordStr("MENU_RESTART", "strCN") : QString();
    const QString en = myLanguage ? myLanguage->GetLanguageKeywordStr("MENU_RESTART", "strEN") : QString();
    for (QAction *a : menu_Window->actions()) {
        const QString t = a->text();
        if (t.isEmpty()) continue;
        // An item found by either language's caption or by its data 100 ends the call, so the
        // banner double click never adds a second one.
        if (t == cn || t == en || a->data().toInt() == 100) return;
    }
    const bool isCN = myConfig && myConfig->Language() == QLatin1String("CN");
    QString text = isCN ? cn : en;
    // Built-in captions for a text store without the entry.
    if (text.isEmpty()) text = isCN ? QStringLiteral("重新启动") : QStringLiteral("Restart");
    menu_Window->addSeparator();
    QAction *a = menu_Window->addAction(text);
    a->setObjectName("menu_Restart");
    a->setData(100);
    connect(a, &QAction::triggered, this, [this] { RunHandler(this, [this] { RestartProgram(true); }); });
}

void TForm_Main::RestartProgram(bool flag) {
    // With flag true, the new instance is started before this one closes.
    if (flag) StartSelfAgain(AppDir);
    // End in order: runs are stopped and awaited by the close.
    fExitCode = 1;
    close();
}

void TForm_Main::WMHotKey(int key) {
    if (MainFormClosing) return;
    if (key == 0) {
        if (isActiveWindow()) {
            // Back to the window that was in front; with none known the
            // window stays as it is.
            if (fHotkeys->Global() && PrevForegroundWnd != 0) fHotkeys->ActivateWindow(PrevForegroundWnd);
        } else {
            // Remembered so that the next press can hand the front back to it.
            PrevForegroundWnd = fHotkeys->ForegroundWindow();
            showMaximized();
            ForceFocusWindow(this);
        }
        return;
    }
    // Keys 1 to 5 pick a mail server by number; other keys are ignored.
    if (key < 1 || key > 5) return;
    ForceFocusWindow(this);
    QString name;
    if (myConfig) {
        auto lock = myConfig->Lock();
        name = sched::TakeMailServerByNumber(myConfig->EMailServers(), key, dt::Now());
    }
    // An empty name means no server was taken for that number, and nothing is polled.
    if (!name.isEmpty()) ReceiveEMailDatasInNewThread(name);
}

void TForm_Main::panel_TopResize() {
    // The texts may have changed with the language: size the labels anew.
    for (QLabel *l : {lbl_contactUs, lbl_MailTo}) {
        l->adjustSize();
        // Right-aligned 20 pixels from the panel's edge, keeping the y set in buildBanner.
        l->move(panel_Top->width() - l->width() - 20, l->y());
    }
    // The banner's height follows its width at 6%. Example: a panel 1280 wide gives 76.
    const int h = static_cast<int>(panel_Top->width() * 0.06);
    if (panel_Top->height() != h) panel_Top->setFixedHeight(h);
    img_Banner->setGeometry(0, 0, panel_Top->width(), h);
    // Lowered so that the picture lies under the two labels.
    img_Banner->lower();
}

void TForm_Main::StatusBar1Resize() {
    // Six equal shares, of which panel 2 takes two. Example: a 1200-wide bar gives 200, 200, 400,
    // 200 and 200.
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
    // A width of at most 100 counts as collapsed and is restored to the saved width; a wider panel
    // saves its width and shrinks to 36.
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
    // When Web1 and Web2 differ, a fixed address is opened instead of Web1.
    if (web1 != myConfig->Web2()) url = QStringLiteral("https://www.example.com/");
    // When both are equal and empty, nothing opens.
    if (!url.isEmpty()) QDesktopServices::openUrl(QUrl::fromUserInput(url));
}

void TForm_Main::lbl_MailToClick() {
    if (Form_SendEMail) Form_SendEMail->exec();
}

void TForm_Main::StatusBar1Click() {
    if (Form_SendEMail) Form_SendEMail->exec();
}

bool TForm_Main::eventFilter(QObject *o, QEvent *e) {
    // An exception from any handler is shown as an error box, and the event still goes on to the
    // base filter.
    try {
        if (o == panel_Top && e->type() == QEvent::Resize)
            panel_TopResize();
        else if (o == StatusBar1 && e->type() == QEvent::Resize)
            StatusBar1Resize();
        else if (e->type() == QEvent::MouseButtonDblClick) {
            if (o == Image2)
                Image2DblClick();
            else if (o == img_Banner)
                AddRestartSysMenuItem();
        } else if (e->type() == QEvent::MouseButtonRelease && o == lbl_contactUs) {
            lbl_contactUsClick();
        } else if (e->type() == QEvent::MouseButtonRelease && o == lbl_MailTo) {
            lbl_MailToClick();
            // The mail label's release is consumed; the contact label's release goes on to the
            // base filter.
            return true;
        } else if (e->type() == QEvent::MouseButtonRelease &&
                   (o == StatusBar1 || std::find(std::begin(StatusBarPanels), std::end(StatusBarPanels), o) !=
                                           std::end(StatusBarPanels))) {
            // Taken here, so that a click on a panel does not reach the bar
            // beneath it as a second click.
            StatusBar1Click();
            return true;
        }
    } catch (...) {
        ShowHandlerError(this, ExceptionText(std::current_exception()));
    }
    return QMainWindow::eventFilter(o, e);
}

// ---------------------------------------------------------------------------
// Closing

void TForm_Main::closeEvent(QCloseEvent *e) {
    // FormClose runs once, whether the close or the destructor comes first.
    if (!fClosed) FormClose();
    e->accept();
    QMainWindow::closeEvent(e);
    // When onClosed is set, it decides what happens with the exit code; without it the event loop
    // exits with that code.
    if (onClosed)
        onClosed(fExitCode);
    else
        QCoreApplication::exit(fExitCode);
}

void TForm_Main::FormClose() {
    fClosed = true;
    // Set before anything stops, so handlers and timer restarts caught midway start no new work.
    MainFormClosing = true;
    try {
        Timer1->stop();
        tmr_Showed->stop();
        tmr_UpdateCpuAndMem->stop();
        tmr_Showed2->stop();
    } catch (...) {
        // A failure to stop the timers is only logged, and closing goes on.
        WriteRunLog(GetLanguageMessage(3));
    }
    fHomePage->FreeDynamicControls();
    fHotkeys->UnregisterAll();
    // Mail runs write into the configuration, the pool and the log: they are
    // told to stop and awaited before anything they use goes away.
    // A run that did not end in time still borrows from the pool: the pool
    // then outlives it (it is left to the end of the process, not freed with
    // the application).
    if (TDataConnectionPool *const pool = myConnPool; !StopAllMailRuns(closeWaitMs) && pool) pool->setParent(nullptr);
    // Each of these stops waits at most closeWaitMs.
    StopBackgroundBackup(closeWaitMs);
    StopRealtimeTrim(closeWaitMs);
    // The handler is removed before the refresher stops, so no new request reaches it.
    SetRealtimeShowUpdateHandler(nullptr);
    if (fStats) {
        fStats->Stop();
        fStats->WaitIdle(closeWaitMs);
    }
}
