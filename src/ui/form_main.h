// TForm_Main: the shell of the one main window: banner, configuration tree,
// the page control with its four pages, status bar, timers, the scheduler
// tick, hotkeys and the start-up sequence. The pages are classes of their
// own (src/ui/pages/); the shell creates them and forwards to them.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "acquisition/scheduler.h"
#include "ui/mainstate.h"
#include "ui/msgbox.h"
#include "view/statusfigures.h"

class QLabel;
class QMenu;
class QAction;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTableView;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TGlobalHotkeys;
class THomePage;
class TMapPage;
class TPage;
class TRealtimeGridModel;
class TRealtimePage;
class TSearchPage;
class TStatisticsRefresher;
class TTreeMenu;
class TWindowDatabase;

class TForm_Main : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget *parent = nullptr);
    ~TForm_Main() override;

    // The configuration tree.
    void LeftTreeInit();
    void LeftTreeSelectGroup_EMails();
    void LeftTreeSelectGroup_Ftps();
    void LeftTreeSelectGroup_Prjs();
    void LeftTreeSelectGroup_Devs(const QString &prjName);
    void LeftTreeSelectGroup_Stas(const QString &prjName, const QString &devName);
    void LeftTreeSelectGroup_Sens(const QString &prjName, const QString &devName);
    void LeftTreeSelectOneEMailServer(const QString &sevName);
    void LeftTreeSelectOneFtpServer(const QString &sevName);
    void LeftTreeSelectOneProject(const QString &prjName);
    void LeftTreeSelectOneDevice(const QString &prjName, const QString &devName);
    void LeftTreeSelectOneStaChannel(const QString &prjName, const QString &devName, const QString &chName);
    void LeftTreeSelectOneSenChannel(const QString &prjName, const QString &devName, const QString &chName);

    // Starts a mail run for a server name.
    void ReceiveEMailDatasInNewThread(const QString &sevName);
    // The overview: rebuild its controls (then place them), rewrite their
    // captions after a rename, place them.
    void Create_myPrjsControl();
    void myPrjsControlCaptionInit();
    void myPrjsControlPositionInit();
    // The overview's double-click actions: the mail-server and device
    // dialogs, and the search page over one device's span.
    void ShowMailServerProperty(const QString &sevName);
    void ShowDeviceProperty(const QString &prjName, const QString &devName);
    void SearchDeviceData(const QString &prjName, const QString &devName, TDateTime start, TDateTime end);
    // Where those actions end (set so by the window; each may be empty): the
    // dialogs (Form_POP3Property with sevName, Form_DeviceProperty with
    // prjName and devName, shown modally) and the search page (project and
    // device chosen, the span from the start date at 00:00:00 to the end,
    // then searched).
    std::function<void(const QString &sevName)> showMailServerDialog;
    std::function<void(const QString &prjName, const QString &devName)> showDeviceDialog;
    std::function<void(const QString &prjName, const QString &devName, TDateTime start, TDateTime end)>
        searchDeviceData;
    void ApplyLanguageKeywords();
    void AddRestartSysMenuItem();
    // Starts the program again (with flag) and ends this one in order.
    void RestartProgram(bool flag);

    // Handlers, public so that the program and the tests can drive them.
    void FormShow();
    void FormActivate();
    void tmr_ShowedTimer();
    void Timer1Timer();
    void tmr_UpdateCpuAndMemTimer();
    void panel_TopResize();
    // Fits the window to a primary screen of that width (first show).
    void AdaptToScreenWidth(int width);
    void StatusBar1Resize();
    void Image2DblClick();
    void lbl_contactUsClick();
    // The contact label and the status bar open the contact form.
    void lbl_MailToClick();
    void StatusBar1Click();
    // The commands of the tree's popup menu.
    TTreeMenu *treeMenu() const { return fTreeMenu; }
    // Views that show configuration, refreshed after the tree's commands.
    void RefreshOverview();          // the overview's controls, made anew
    void RefreshOverviewCaptions();  // the overview's captions only
    void ResetMap();                 // the map builds its markers again
    void RefreshProjectLists();      // the project lists of the search page
    // Every view that shows configuration (after a whole new configuration).
    void RefreshConfigViews();
    // The property dialog of a tree node; the consistency check.
    void ShowPropertyDialog(const QString &tag, const QString &prjName, const QString &devName, const QString &name);
    void ShowConsistencyCheck();
    // A hotkey: 0 for Ctrl+`, 1..5 for Ctrl+1..5.
    void WMHotKey(int key);
    // Shows one statistics refresh (main thread).
    void UpdateRealtimeDatasShow(const status::TStatistics &st);
    // Reloads the real-time grid and trims data_RealTime to its newest rows.
    void ReloadRealtimeGrid();
    // Sets the process figures of the status panel.
    void ShowProcessFigures(double cpuPercent, double memBytes, int threads, int conns, int connMax);

    // The steps of the start-up sequence as they ran, for the record.
    const QStringList &StartupTrace() const { return fTrace; }
    bool StartupDone() const { return fStartupRan; }
    // The start could not open the window's database and the pool: each
    // scheduler tick tries again, and polls wait, until they are open.
    bool DatabaseDeferred() const { return fDatabaseDeferred; }
    // A tick's attempt to open them runs on its worker thread.
    bool DatabaseOpening() const;
    // The exit code the program ends with after this window closed.
    int ExitCode() const { return fExitCode; }
    TScheduler &Scheduler() { return *fScheduler; }
    TGlobalHotkeys *Hotkeys() const { return fHotkeys; }
    TRealtimeGridModel *RealtimeModel() const;
    THomePage *homePage() const { return fHomePage; }
    TMapPage *mapPage() const { return fMapPage; }
    TRealtimePage *realtimePage() const { return fRealtimePage; }
    TSearchPage *searchPage() const { return fSearchPage; }
    TStatisticsRefresher *StatisticsRefresher() const { return fStats; }
    // How long closing waits for running mail runs.
    int closeWaitMs = 10000;
    // Called when the window has closed, instead of ending the event loop.
    std::function<void(int)> onClosed;

    // Controls addressed by code.
    QWidget *panel_Top, *panel_Left, *panel_PrjsTop;
    QLabel *img_Banner, *lbl_contactUs, *lbl_MailTo, *Image2;
    QSplitter *Splitter1;
    QTreeWidget *tv_Projects;
    QMenu *pMenu_Projects, *pMenu_LanguageSetting, *menu_Window;
    QAction *menu_ExpandAll, *menu_CollapseAll;
    QTabWidget *PageControl1;
    QStatusBar *StatusBar1;
    QLabel *StatusBarPanels[5];
    QTimer *Timer1, *tmr_UpdateCpuAndMem, *tmr_Showed, *tmr_Showed2;

protected:
    void showEvent(QShowEvent *e) override;
    void changeEvent(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void buildLayout();
    QWidget *buildBanner(QWidget *parent);
    void buildTreePanel();
    void buildPages();
    void buildStatusBar();
    void buildTimers();
    // Hands the pages what they need and connects what they and the dialogs
    // report.
    void connectPages();
    // A property dialog saved an item: the tree shows it anew.
    void itemSaved(const QString &tag, const QString &name);
    // The captions of the pages, in their order.
    QStringList pageCaptions() const;
    QList<TPage *> pages() const;
    void menu_ExpandAllClick();
    void menu_CollapseAllClick();
    void FormCreate();
    void FormClose();
    void makeScheduler();
    void makeTreeMenu();
    void refreshShownPage();
    void setPanelLeftWidth(int w);
    int panelLeftWidth() const;
    // Runs one step inside its own guard: an exception shows its message and
    // the caller goes on.
    bool guarded(const QString &step, const std::function<void()> &fn);
    // A start-up step's failure: a box that does not hold the start, and a
    // run-log line.
    void showStartupNote(const QString &text);
    void registerHotkeys();
    // After a start that could not open the database: starts an attempt on
    // a worker unless one runs; true once the database and the pool are open.
    bool reopenDatabase();
    // The attempt opened the window's connection: the pool and the loads
    // that waited for the database follow.
    void databaseOpened();

    QStringList fTrace;
    // Notes shown once the start-up sequence has run.
    QList<TStartupNote> fPendingNotes;
    bool fShowDone = false;
    bool fStartupRan = false;
    bool fDatabaseDeferred = false;
    bool fClosed = false;
    int fExitCode = 0;
    int fPanelLeftTag = 0;
    bool fShowHint = true;
    std::unique_ptr<TScheduler> fScheduler;
    TGlobalHotkeys *fHotkeys = nullptr;
    THomePage *fHomePage = nullptr;
    TMapPage *fMapPage = nullptr;
    TRealtimePage *fRealtimePage = nullptr;
    TSearchPage *fSearchPage = nullptr;
    // DATA.mdb: the window's own connection and the pool.
    std::unique_ptr<TWindowDatabase> fDatabase;
    TStatisticsRefresher *fStats = nullptr;
    TTreeMenu *fTreeMenu = nullptr;
};

extern QPointer<TForm_Main> Form_Main;
