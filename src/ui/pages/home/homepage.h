// THomePage: the overview, the window's first page, where the operator sees
// at a glance when each mailbox is polled next and which device is late.
// Its labels are made from the configuration at run time (rows per mail
// server, blocks per project and device), laid out by the page itself and
// refreshed by every scheduler tick. A double-click asks the window, through
// the hooks below, to edit, poll or search.
#pragma once

#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <vector>

#include "services/datetime.h"
#include "ui/pages/page.h"
#include "view/overview.h"

class QFrame;
class QLabel;
class QProgressBar;
class QScrollArea;

// True while the overview's controls are being rebuilt.
extern std::atomic<bool> OverviewBuilding;

// The controls of one mail server's row.
struct TDyncEmlSevControl {
    QLabel *lbl_sevName = nullptr;
    QLabel *lbl_InteSec = nullptr;
    QLabel *lbl_NextDataTime = nullptr;
    QProgressBar *prg_NextDataTime = nullptr;
};

// The controls of one project and its devices (device arrays in device
// order).
struct TDyncPrjControl {
    int x = 0, y = 0;
    QLabel *lbl_PrjName = nullptr;
    QLabel *lbl_PrjNode = nullptr;
    std::vector<QLabel *> lbl_DevsName, lbl_DevsID, lbl_DevsInteSec, lbl_DevsSta_BatVol, lbl_DevsSta_ChgVol,
        lbl_DevsSta_SigVal, lbl_DevsSta_TmpVal, lbl_DevsNoDataTime, lbl_DevsNextDataTime;
    std::vector<QProgressBar *> prg_DevsNextDataTime;
    std::vector<QFrame *> pan_DevsSplit;
    QFrame *pan_PrjSplit = nullptr;
};

class THomePage : public QWidget, public TPage {
    Q_OBJECT
public:
    explicit THomePage(QWidget *parent = nullptr);
    ~THomePage() override;

    void configurationChanged() override { RebuildOverview(); }
    // The captions carry the group keywords of the language.
    void languageChanged() override;

    // Rebuilds every dynamic control from the configuration; they stay
    // hidden until the next layout. A rebuild asked for while one runs makes
    // the running one start over.
    void Create_myPrjsControl();
    // Rewrites the name, note, id and interval captions (and the keys) of
    // the existing controls; positions stay until the next layout.
    void myPrjsControlCaptionInit();
    // Places and shows every dynamic control.
    void myPrjsControlPositionInit();
    // Rebuild, then layout.
    void RebuildOverview();
    // The scheduler tick's refresh of countdowns, bars, intervals and status
    // values. When the configuration no longer has the servers, projects and
    // devices the controls were built for, the overview is rebuilt first;
    // when only names, notes or ids changed, the captions are rewritten.
    void RefreshOverview();
    // Whether the controls stand for the configuration as it is now (same
    // servers, projects and devices in number and order).
    bool MatchesConfiguration() const;
    // Frees the dynamic controls (the main window's close).
    void FreeDynamicControls();

    // Handlers.
    void ScrollBox1Resize();
    void ScrollBox1MouseWheel(int wheelDelta);
    // A double-click on a keyed label: runs the action of its key.
    void lbl_DyncDbClick(QObject *sender);
    void RunKey(const QString &key);

    // Hooks filled by the main window; each may be empty.
    std::function<TDateTime()> now;  // the clock (default: the system's)
    std::function<void(const QString &sevName)> editMailServer;
    std::function<void(const QString &sevName)> pollMailServer;
    std::function<void(const QString &prjName, const QString &devName)> editDevice;
    std::function<void(const QString &prjName, const QString &devName, TDateTime start, TDateTime end)> searchDevice;
    // Whether the scheduler tick is running. A double-click's action waits
    // until the tick (and the page's own rebuild, layout or refresh) has
    // ended, so that a modal dialog never holds the tick.
    std::function<bool()> busy;
    // Pause before each row group is first shown, so a new overview appears
    // row by row.
    int rowPauseMs = 10;

    QScrollArea *ScrollBox1 = nullptr;
    QLabel *lbl_DatasRealtimeOverview = nullptr;
    std::vector<TDyncEmlSevControl> myEmlsControl;
    std::vector<TDyncPrjControl> myPrjsControl;
    // Counts rebuilds; code that pumps events stops when it changed.
    quint64 Generation() const { return fGeneration; }

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    TDateTime currentTime() const;
    QLabel *newLabel(const QString &name, const QString &text, const QString &hint = {});
    QProgressBar *newBar(const QString &name, int maximum);
    QFrame *newSplit(const QString &name, int height);
    void makeKeyed(QLabel *l, const QString &key);
    void destroyDynamicControls();
    bool buildPass(quint64 gen);
    bool layoutPass();
    void updateCanvasSize(int width, int height);
    // Runs a key's action from the event loop once nothing of the page or
    // the tick is running.
    void runKeyWhenIdle(const QString &key, int delayMs);
    bool columnsOutgrown() const;
    // A placed label has grown into its right neighbour or past the page.
    bool labelsOverlap() const;

    QWidget *fCanvas = nullptr;
    overview::TShape fShape;
    quint64 fGeneration = 0;
    bool fBuilding = false;
    bool fRebuildAgain = false;
    bool fLayingOut = false;
    bool fRefreshing = false;
    bool fLayoutAgain = false;
    // A layout after a resize is waiting for the event loop.
    bool fResizeQueued = false;
    int fWheelRest = 0;
    // Column widths of the last layout.
    int fServerNextWidth = 0, fNoDataWidth = 0, fNextDataWidth = 0;
};
