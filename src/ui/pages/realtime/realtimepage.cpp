/*
 * Builds the real-time tab: a status panel of counts, statistics bars and process figures, a grid
 * of real-time rows, and a run log. The panel is laid out by hand. buildStatusPanel fixes each
 * widget's row. panel_RunStatusResize recomputes the x positions on a panel resize, a language
 * change or new statistics. Each figure goes through showFigure, which records its text so
 * languageChanged can restore it. fTableBusy is shared by ReloadRealtimeGrid and
 * btn_DelRealtimeDatasClick; each sets it and clears it on every exit.
 */
#include "ui/pages/realtime/realtimepage.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "acquisition/dbstore.h"
#include "acquisition/mailrun.h"
#include "acquisition/scheduler.h"
#include "config/config.h"
#include "query/windowdb.h"
#include "services/connpool.h"
#include "services/datetime.h"
#include "services/events.h"
#include "services/language.h"
#include "services/procprobe.h"
#include "services/utils.h"
#include "ui/mainstate.h"
#include "ui/msgbox.h"
#include "ui/pages/realtime/realtimemodel.h"
#include "ui/widgets/activityindicator.h"
#include "ui/widgets/barvalue.h"
#include "ui/widgets/handlerguard.h"

namespace {

// Sizes the label to its text, then fixes its height at 21; the `at` lambda relies on that height
// to leave labels unshifted.
QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, bool rightAligned = false) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    if (rightAligned) l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->adjustSize();
    l->setFixedHeight(21);
    return l;
}

// Bars are 24 high, so `at` moves them one pixel up. Their range is 0..100 until a figure sets its
// own.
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
// Moves w so that its right edge lands on r, keeping its y.
void placeRightAt(QWidget *w, int r) { w->move(r - w->width(), w->y()); }
void setLeft(QWidget *w, int x) { w->move(x, w->y()); }
// A label keeps the width of its text, as an auto-sized label does.
void fitText(QLabel *l, const QString &t) {
    // An unchanged text returns early and skips adjustSize on every tick.
    if (l->text() == t) return;
    l->setText(t);
    l->adjustSize();
    l->setFixedHeight(21);
}

}  // namespace

TRealtimePage::TRealtimePage(QWidget *parent) : QWidget(parent) {
    setObjectName("TabSheet_RealTimeData");
    auto *vl = new QVBoxLayout(this);
    vl->setContentsMargins(0, 0, 0, 0);
    Splitter3 = new QSplitter(Qt::Vertical, this);
    Splitter3->setObjectName("Splitter3");
    Splitter3->setHandleWidth(3);
    vl->addWidget(Splitter3);
    panel_RunStatus = new QWidget;
    panel_RunStatus->setObjectName("panel_RunStatus");
    panel_RunStatus->setMinimumHeight(120);
    // The panel's resize events reach eventFilter, which lays the panel out again.
    panel_RunStatus->installEventFilter(this);
    Splitter3->addWidget(panel_RunStatus);
    buildStatusPanel();

    Splitter2 = new QSplitter(Qt::Vertical);
    Splitter2->setObjectName("Splitter2");
    Splitter2->setHandleWidth(3);
    Splitter3->addWidget(Splitter2);
    // Extra height goes to the grid-and-log splitter, while the status panel starts at 120.
    Splitter3->setStretchFactor(1, 1);
    Splitter3->setSizes({120, 600});

    panel_RealtimeData = new QWidget;
    panel_RealtimeData->setObjectName("panel_RealtimeData");
    auto *gl = new QVBoxLayout(panel_RealtimeData);
    gl->setContentsMargins(0, 0, 0, 0);
    DBGrid1 = new QTableView(panel_RealtimeData);
    DBGrid1->setObjectName("DBGrid1");
    // The grid is read-only and selects whole rows.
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
    // A double-click anywhere on the grid, on a row or on its empty part.
    DBGrid1->viewport()->installEventFilter(this);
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
    // The grid takes the extra height and the log starts at 104.
    Splitter2->setStretchFactor(0, 1);
    Splitter2->setSizes({400, 104});
    connect(btn_ClearLogs, &QPushButton::clicked, this, [this] { btn_ClearLogsClick(); });
    connect(btn_DelRealtimeDatas, &QPushButton::clicked, this,
            [this] { RunHandler(this, [this] { btn_DelRealtimeDatasClick(); }); });
}

void TRealtimePage::buildStatusPanel() {
    QWidget *p = panel_RunStatus;
    // The y of each of the four rows, 27 pixels apart.
    const int tops[4] = {6, 33, 60, 87};
    // Only 24-high widgets (the bars) go one pixel up. On row 1, labels sit at y 33 and bars at
    // 32, so a bar centres on a 21-high label.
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

    // This step fixes only rows. Apart from the left captions at x 96, every x set here is 0 and
    // is replaced in panel_RunStatusResize.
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
    // These two labels get filters for their double-clicks.
    for (QLabel *l : {lbl_memUsed, lbl_dbLinkCount}) l->installEventFilter(this);
}

void TRealtimePage::configurationChanged() { StartRealtimeShowUpdate(); }

void TRealtimePage::languageChanged() {
    // The text store set every label of the panel from its entry, so the
    // figures read as the form's placeholders again; each figure shown
    // before is shown again, the time without new data in the new units.
    for (auto it = fFigures.cbegin(); it != fFigures.cend(); ++it) it.key()->setText(it.value());
    // fNoDataDays stays empty until RefreshNoDataTime has run; until then the placeholder stays.
    if (fNoDataDays) showNoDataTime();
    // Captions and figures take the width of their texts anew.
    panel_RunStatusResize();
}

void TRealtimePage::showFigure(QLabel *label, const QString &text) {
    // Recorded before display so a later language switch can show the same text again.
    fFigures.insert(label, text);
    fitText(label, text);
}

void TRealtimePage::ReloadRealtimeGrid() {
    // Without a database the grid keeps its current content.
    if (!fDatabase) return;
    fTableBusy = true;
    // The guard clears fTableBusy on every exit, including a throw from building the captions
    // outside the try.
    struct Clear {
        bool &busy;
        ~Clear() { busy = false; }
    } clear{fTableBusy};
    TKeyword kw;
    // Without a configuration, a default TKeyword builds the captions.
    if (myConfig) kw = myConfig->Keyword();
    const QStringList captions =
        sched::RealtimeGridCaptions(kw, GetLanguageKeyword("TIMESTR"), GetLanguageKeyword("CHANNELSTR"));
    try {
        TDbRows rows = fDatabase->ReadRealtimeGrid(captions);
        // The model takes the columns the query returned, not the captions asked for.
        fRealtimeModel->SetContent(rows.columns, std::move(rows.rows));
        // Columns 2 and 3 get fixed widths of 500 and 300, and only when they exist.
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

void TRealtimePage::UpdateCpuAndMem() {
    try {
        // Each figure in turn; a failing probe leaves the rest for the next second.
        showCpu(myCpuUsage ? myCpuUsage->GetCpuUsageSelf() : 0.0);
        showMem(static_cast<double>(GetSelfMemory()));
        showThreads(GetSelfThreadCount());
        {
            TDataConnectionPool *const pool = myConnPool;
            // Without a pool the figure and range are 0 of 0.
            showConns(pool ? pool->ConnCount() : 0, pool ? pool->ConnParameter().ConnMax : 0);
        }
    } catch (...) {
    }
}

// The bars are set from timers: each is painted with the window's next
// paint, so that none flushes the window's pending paints (the run log's
// among them) inside a tick.

void TRealtimePage::showCpu(double cpu) {
    // The figure shown is the one measured.
    SetBarRange(pgbar_cpuUsed, 0, 100);
    // The rounded reading is clamped to 0..100 for the bar, while the label shows the unclamped
    // reading.
    SetBarValue(pgbar_cpuUsed, static_cast<int>(std::clamp<long long>(status::RoundHalfEven(cpu), 0, 100)));
    showFigure(lbl_cpuUsed, status::FormatPadded(cpu, 2, 1) + "%");
}

void TRealtimePage::showMem(double memBytes) {
    // Bytes to MB: 268435456 bytes gives 256.0. The bar's range is 0..1024, so more than 1024 MB
    // fills it.
    const double mem = memBytes / 1024.0 / 1024.0;
    SetBarRange(pgbar_memUsed, 0, 1024);
    SetBarValue(pgbar_memUsed, static_cast<int>(std::clamp<long long>(status::RoundHalfEven(mem), 0, 1024)));
    showFigure(lbl_memUsed, status::FormatPadded(mem, 3, 1) + "MB");
}

void TRealtimePage::showThreads(int threads) {
    SetBarRange(pgbar_threadCount, 0, 100);
    // The bar stops at 100 threads; the label shows the real count.
    SetBarValue(pgbar_threadCount, std::clamp(threads, 0, 100));
    showFigure(lbl_threadCount, QString::number(threads));
}

void TRealtimePage::showConns(int conns, int connMax) {
    // max(0, connMax) keeps the range valid; with connMax 0 the bar is 0..0 and stays empty.
    SetBarRange(pgbar_dbLinkCount, 0, std::max(0, connMax));
    SetBarValue(pgbar_dbLinkCount, std::clamp(conns, 0, std::max(0, connMax)));
    showFigure(lbl_dbLinkCount, QString::number(conns));
}

// Sets the same four figures as UpdateCpuAndMem, from values the caller supplies.
void TRealtimePage::ShowProcessFigures(double cpu, double memBytes, int threads, int conns, int connMax) {
    showCpu(cpu);
    showMem(memBytes);
    showThreads(threads);
    showConns(conns, connMax);
}

void TRealtimePage::UpdateRealtimeDatasShow(const status::TStatistics &st) {
    // During closing the widgets are left alone.
    if (MainFormClosing) return;
    // The figures arrive as far as the queries got; a failed query ends the
    // refresh where it failed.
    if (!st.dailyAverage || !st.yesterday || !st.today) return;
    // Any of the three missing returns before anything changes, the bar ranges included.
    const double avg = *st.dailyAverage;
    // One maximum for all three bars, so average, yesterday and today compare on one scale.
    const int m = status::CountBarMaximum(avg, *st.yesterday, *st.today);
    for (QProgressBar *b : {pgbar_DailyCount, pgbar_YesterdayCount, pgbar_TodayCount}) SetBarRange(b, 0, m);
    // A missing total leaves the new ranges set with the old values and texts.
    if (!st.total) return;
    showFigure(lbl_TotalCount, QString::number(*st.total));
    // The average is rounded and capped at m like the two counts.
    SetBarValue(pgbar_DailyCount, static_cast<int>(std::min<long long>(m, status::RoundHalfEven(avg))));
    SetBarValue(pgbar_YesterdayCount, std::min(m, *st.yesterday));
    SetBarValue(pgbar_TodayCount, std::min(m, *st.today));
    // The average is the only figure shown with the locale's decimal separator, to two places.
    showFigure(lbl_DailyCount, QLocale().toString(avg, 'f', 2));
    showFigure(lbl_YesterdayCount, QString::number(*st.yesterday));
    showFigure(lbl_TodayCount, QString::number(*st.today));
    if (myConfig) {
        // The lock is held for the rest of this block while projects and servers are read.
        auto lock = myConfig->Lock();
        int devs = 0, sens = 0;
        for (const auto &p : myConfig->Projects()) {
            devs += static_cast<int>(p.devs.size());
            for (const auto &d : p.devs) sens += static_cast<int>(d.senChs.size());
        }
        // Data servers count e-mail servers and FTP servers together.
        showFigure(lbl_dataSevsCount, QString::number(myConfig->EMailServers().size() + myConfig->FtpServers().size()));
        showFigure(lbl_prjsCount, QString::number(myConfig->Projects().size()));
        showFigure(lbl_devsCount, QString::number(devs));
        showFigure(lbl_sensCount, QString::number(sens));
    }
    // New figure texts can change widths, so the panel is laid out again.
    panel_RunStatusResize();
}

void TRealtimePage::panel_RunStatusResize() {
    // Every label keeps the width of its text, which a change of language
    // replaces (the figures' placeholders too).
    for (QLabel *l : panel_RunStatus->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        l->adjustSize();
        l->setFixedHeight(21);
    }
    const int P = panel_RunStatus->width();
    const int w1 = std::max({lbl_dataSevsCount_caption->width(), lbl_prjsCount_caption->width(),
                             lbl_devsCount_caption->width(), lbl_sensCount_caption->width()});
    // All four captions share one left edge, so their figures line up just past the widest
    // caption.
    const int x1 = lbl_prjsCount_caption->x() + w1 + 10;
    for (QLabel *l : {lbl_dataSevsCount, lbl_prjsCount, lbl_devsCount, lbl_sensCount}) setLeft(l, x1);
    const int w2 = std::max(
        {lbl_DailyCount_caption->width(), lbl_YesterdayCount_caption->width(), lbl_TodayCount_caption->width()});
    // The middle captions share c as their right edge, 30 pixels past the widest middle caption
    // measured from the first figures' right edge.
    const int c = right(lbl_dataSevsCount) + w2 + 30;
    for (QLabel *l :
         {lbl_DailyCount_caption, lbl_YesterdayCount_caption, lbl_TodayCount_caption, lbl_TotalCount_caption})
        placeRightAt(l, c);
    const int w3 = std::max({lbl_cpuUsed_caption->width(), lbl_memUsed_caption->width(),
                             lbl_threadCount_caption->width(), lbl_DailyCount_caption->width()});
    const int barLeft = right(lbl_DailyCount_caption) + 20;
    // Two thirds of the width left after the bars' start, a figure and the process column, less
    // 60. E.g. P 1000, barLeft 300, figure 40, w3 80, cpu figure 50: (530/3)*2-60 = 292. It is
    // never below 10.
    const int barWidth =
        std::max(10, ((P - barLeft - lbl_DailyCount->width() - w3 - lbl_cpuUsed->width()) / 3) * 2 - 60);
    for (QProgressBar *b : {pgbar_DailyCount, pgbar_YesterdayCount, pgbar_TodayCount}) {
        setLeft(b, barLeft);
        b->resize(barWidth, b->height());
    }
    // The total figure starts where the bars start.
    setLeft(lbl_TotalCount, barLeft);
    setLeft(lbl_NoRecevDT_caption, right(lbl_TotalCount) + 20);
    setLeft(lbl_NoRecevDT, right(lbl_NoRecevDT_caption) + 10);
    // All three bars share a left edge and width, so the first bar's right edge places every
    // figure.
    for (QLabel *l : {lbl_DailyCount, lbl_YesterdayCount, lbl_TodayCount}) setLeft(l, right(pgbar_DailyCount) + 10);
    // The process column begins a middle-caption width plus 20 after the first figures.
    setLeft(lbl_cpuUsed_caption, lbl_DailyCount->x() + w2 + 20);
    for (QLabel *l : {lbl_memUsed_caption, lbl_threadCount_caption, lbl_dbLinkCount_caption})
        placeRightAt(l, right(lbl_cpuUsed_caption));
    const int bar2Left = right(lbl_cpuUsed_caption) + 20;
    // The process bars take the rest of the width, less the CPU figure and a 40-pixel margin.
    const int bar2Width = std::max(10, P - bar2Left - lbl_cpuUsed->width() - 40);
    for (QProgressBar *b : {pgbar_cpuUsed, pgbar_memUsed, pgbar_threadCount, pgbar_dbLinkCount}) {
        setLeft(b, bar2Left);
        b->resize(bar2Width, b->height());
    }
    for (QLabel *l : {lbl_cpuUsed, lbl_memUsed, lbl_threadCount, lbl_dbLinkCount})
        setLeft(l, right(pgbar_cpuUsed) + 10);
}

void TRealtimePage::btn_ClearLogsClick() { mmo_Log->clear(); }

void TRealtimePage::btn_DelRealtimeDatasClick() {
    // fDeleting refuses a second click during a deletion; with no database nothing happens.
    if (fDeleting || !fDatabase) return;
    fDeleting = true;
    btn_DelRealtimeDatas->setEnabled(false);
    // The guard re-enables the button and clears both flags on every exit, an empty grid or a
    // throwing delete included.
    struct Done {
        TRealtimePage *f;
        ~Done() {
            f->fTableBusy = false;
            f->btn_DelRealtimeDatas->setEnabled(true);
            f->fDeleting = false;
        }
    } done{this};
    // A running reload causes one Delay(100); the flag is taken afterwards either way.
    if (fTableBusy) Delay(100);
    fTableBusy = true;
    // The rows shown, by their IDs, in one transaction.
    const std::vector<qint64> ids = fRealtimeModel->RowIds();
    // No rows shown means nothing to delete, and the model is left untouched.
    if (ids.empty()) return;
    fDatabase->DeleteRealtimeRows(ids);
    // The grid is emptied only after the delete returned; a throw keeps its rows shown.
    fRealtimeModel->Clear();
}

void TRealtimePage::DBGrid1DblClick() {
    NewDataFlag = true;
    TicksSinceNewData = 2;
}

void TRealtimePage::lbl_memUsedDblClick() { TrimWorkingSetNow(); }

// Shows the current value of MailThreadCount in a message box.
void TRealtimePage::lbl_dbLinkCountDblClick() { ShowMessageBox(this, QString::number(MailThreadCount.load())); }

void TRealtimePage::RefreshNoDataTime() {
    // Stored so that languageChanged can format the same span again in the new units.
    fNoDataDays = dt::Now() - LatestDataTime.load();
    showNoDataTime();
}

void TRealtimePage::showNoDataTime() {
    // Dereferences fNoDataDays, so both callers make sure it holds a value first.
    fitText(lbl_NoRecevDT, sched::FormatNoDataTime(
                               *fNoDataDays, GetLanguageKeyword("TIMEUNIT_SEC"), GetLanguageKeyword("TIMEUNIT_MIN"),
                               GetLanguageKeyword("TIMEUNIT_HUR"), GetLanguageKeyword("TIMEUNIT_DAY")));
}

bool TRealtimePage::eventFilter(QObject *o, QEvent *e) {
    // Each filtered event is handled through RunHandler and then always passed to the base class.
    // Its result is returned, so the events still reach their widgets.
    RunHandler(this, [&] {
        if (o == panel_RunStatus && e->type() == QEvent::Resize)
            panel_RunStatusResize();
        else if (e->type() == QEvent::MouseButtonDblClick) {
            if (o == DBGrid1->viewport())
                DBGrid1DblClick();
            else if (o == lbl_memUsed)
                lbl_memUsedDblClick();
            else if (o == lbl_dbLinkCount)
                lbl_dbLinkCountDblClick();
        }
    });
    return QWidget::eventFilter(o, e);
}
