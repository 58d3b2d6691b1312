// The real-time page: the grid of the newest rows on a real DATA.mdb, its
// delete button, the status panel's figures and scales (painted with the
// window's next paint, not inside the timers' calls), and the coalesced
// statistics refresh.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <sqlite3.h>
#include <thread>

#include "acquisition/dbstore.h"
#include "acquisition/scheduler.h"
#include "config/config.h"
#include "query/windowdb.h"
#include "services/database.h"
#include "services/language.h"
#include "services/utils.h"
#include "support/db_fixture.h"
#include "support/files.h"
#include "support/ui/paint_counter.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/form_sysproperty.h"
#include "ui/form_main.h"
#include "ui/language/language_form.h"
#include "ui/msgbox.h"
#include "ui/pages/realtime/realtimemodel.h"
#include "ui/pages/realtime/realtimepage.h"
#include "view/statsrefresh.h"
#include "view/statusfigures.h"

namespace {

QString dp() { return QLocale().decimalPoint(); }

TEST(StatusFigures, CountBarScale) {
    struct Case {
        double avg;
        int yesterday, today, max;
    } cases[] = {{7.5, 3, 12, 20},    {150.5, 160, 0, 200}, {0, 0, 1200, 1200},  {2.5, 0, 0, 20}, {0, 0, 0, 20},
                 {18.5, 0, 0, 20},    {19.5, 0, 0, 50},     {49, 0, 0, 50},      {50, 0, 0, 100}, {999.5, 0, 0, 1000},
                 {998.5, 0, 0, 1000}, {1000, 0, 0, 1000},   {1500.4, 0, 0, 1500}};
    for (const auto &c : cases)
        EXPECT_EQ(status::CountBarMaximum(c.avg, c.yesterday, c.today), c.max)
            << c.avg << " " << c.yesterday << " " << c.today;
    EXPECT_EQ(status::RoundHalfEven(2.5), 2);
    EXPECT_EQ(status::RoundHalfEven(3.5), 4);
    EXPECT_EQ(status::RoundHalfEven(7.5), 8);
    EXPECT_EQ(status::RoundHalfEven(2.51), 3);
}

TEST(StatusFigures, PaddedFormats) {
    EXPECT_EQ(status::FormatPadded(1.5, 3, 1), "001" + dp() + "5");
    EXPECT_EQ(status::FormatPadded(5.25, 2, 1), "05" + dp() + "3");
    EXPECT_EQ(status::FormatPadded(50, 2, 1), "50" + dp() + "0");
    EXPECT_EQ(status::FormatPadded(123.45, 2, 1), "123" + dp() + "5");
    EXPECT_EQ(status::FormatPadded(0, 3, 1), "000" + dp() + "0");
}

class RealtimePageTest : public RunFolderTest {
protected:
    void SetUp() override {
        RunFolderTest::SetUp();
        if (HasFatalFailure()) return;
        f = makeMainWindow();
        conn.Open(AppDir + "DATA.mdb");
    }
    void TearDown() override {
        if (f) {
            f->close();
            delete f;
        }
        conn.Close();
        RunFolderTest::TearDown();
    }
    // The data counts as a statistics refresh found them.
    void showStatistics(double avg, int yesterday, int today, int total) {
        f->UpdateRealtimeDatasShow(status::TStatistics{avg, yesterday, today, total});
    }
    // n rows, one a minute, the newest first at t0 + n - 1 minutes.
    void addRows(int n, TDateTime t0, const QString &dev = "VARN0001") {
        for (int i = 0; i < n; ++i) {
            TMonitorDataSource d{};
            d.datetime = t0 + i / 1440.0;
            d.devID = dev;
            d.batVol = 12000 + i;
            ASSERT_TRUE(StoreRealtimeRow(conn, d, "P", "D"));
        }
    }
    qint64 count() { return conn.QueryInt("select count(*) from data_RealTime"); }

    TForm_Main *f = nullptr;
    TDbConnection conn;
};

TEST_F(RealtimePageTest, ReloadShowsTheNewestHundredAndTrimsTheTable) {
    addRows(130, dt::Encode(2026, 12, 1));
    f->ReloadRealtimeGrid();
    TRealtimeGridModel *m = f->RealtimeModel();
    EXPECT_EQ(m->rowCount(), 100);
    // The 30 oldest go on the trim's own thread.
    ASSERT_TRUE(WaitForRealtimeTrim(10000));
    EXPECT_EQ(count(), 100);
    EXPECT_EQ(m->columnCount(), 41);
    // Newest first; captions in the current language.
    EXPECT_EQ(m->data(m->index(0, 1)).toString(), dt::ToDbText(dt::Encode(2026, 12, 1) + 129 / 1440.0));
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), GetLanguageKeyword("TIMESTR"));
    EXPECT_EQ(m->headerData(9, Qt::Horizontal).toString(), GetLanguageKeyword("CHANNELSTR") + "01");
    EXPECT_FALSE(f->realtimePage()->TableBusy());
    // Project and device columns get their fixed widths; every other column
    // shows its caption whole.
    EXPECT_EQ(f->realtimePage()->DBGrid1->columnWidth(2), 500);
    EXPECT_EQ(f->realtimePage()->DBGrid1->columnWidth(3), 300);
    TKeyword kw = myConfig->Keyword();
    kw.Status_Vol = "Battery voltage of the logger";
    myConfig->SetKeyword(kw);
    f->ReloadRealtimeGrid();
    ASSERT_EQ(m->headerData(5, Qt::Horizontal).toString(), kw.Status_Vol);
    const QFontMetrics fm(f->realtimePage()->DBGrid1->horizontalHeader()->font());
    for (int c : {1, 4, 5, 8, 40})
        EXPECT_GE(f->realtimePage()->DBGrid1->columnWidth(c),
                  fm.horizontalAdvance(m->headerData(c, Qt::Horizontal).toString()))
            << c;
}

TEST_F(RealtimePageTest, ReloadShowsTheRowsWhileTheTableIsLockedForWriting) {
    addRows(130, dt::Encode(2026, 12, 1));
    {
        // A writer (or a step of the trim) holds the table: the grid still
        // shows the newest rows at once, and the trim follows later.
        TDbTransaction tx(conn);
        addRows(1, dt::Encode(2026, 12, 2), "VARN0002");
        f->ReloadRealtimeGrid();
        EXPECT_EQ(f->RealtimeModel()->rowCount(), 100);
        EXPECT_EQ(f->RealtimeModel()->data(f->RealtimeModel()->index(0, 1)).toString(),
                  dt::ToDbText(dt::Encode(2026, 12, 1) + 129 / 1440.0))
            << "the uncommitted row is not shown";
        tx.Commit();
    }
    ASSERT_TRUE(WaitForRealtimeTrim(20000));
    f->ReloadRealtimeGrid();
    ASSERT_TRUE(WaitForRealtimeTrim(20000));
    EXPECT_EQ(count(), 100);
    EXPECT_EQ(f->RealtimeModel()->data(f->RealtimeModel()->index(0, 4)).toString(), "VARN0002");
}

TEST_F(RealtimePageTest, DeleteRemovesTheRowsShownByTheirIds) {
    addRows(5, dt::Encode(2026, 12, 1));
    f->ReloadRealtimeGrid();
    ASSERT_EQ(f->RealtimeModel()->rowCount(), 5);
    QStringList captions;
    for (int c = 0; c < f->RealtimeModel()->columnCount(); ++c)
        captions << f->RealtimeModel()->headerData(c, Qt::Horizontal).toString();
    ASSERT_GT(captions.join("").size(), 10);
    // A row stored after the grid loaded is not shown, so it stays.
    addRows(1, dt::Encode(2026, 12, 2), "VARN0002");
    f->realtimePage()->btn_DelRealtimeDatasClick();
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(conn.QueryText("select DeviceID from data_RealTime").value_or(""), "VARN0002");
    EXPECT_EQ(f->RealtimeModel()->rowCount(), 0);
    // The grid keeps its column captions.
    QStringList after;
    for (int c = 0; c < f->RealtimeModel()->columnCount(); ++c)
        after << f->RealtimeModel()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(after, captions);
    EXPECT_TRUE(f->realtimePage()->btn_DelRealtimeDatas->isEnabled());
    EXPECT_FALSE(f->realtimePage()->TableBusy());
    // An empty grid deletes nothing.
    f->realtimePage()->btn_DelRealtimeDatasClick();
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(f->realtimePage()->btn_DelRealtimeDatas->isEnabled());
}

TEST_F(RealtimePageTest, DoubleClickMakesTheNextTickReload) {
    TimerTicks = 10;  // past the reload of tick 2
    NewDataFlag = false;
    addRows(3, dt::Encode(2026, 12, 1));
    f->Timer1Timer();
    EXPECT_EQ(f->RealtimeModel()->rowCount(), 0);
    f->realtimePage()->DBGrid1DblClick();
    EXPECT_TRUE(NewDataFlag.load());
    EXPECT_EQ(TicksSinceNewData.load(), 2);
    f->Timer1Timer();
    EXPECT_EQ(f->RealtimeModel()->rowCount(), 3);
    EXPECT_FALSE(NewDataFlag.load());

    // On the empty grid too: a double-click below the last row reloads.
    f->realtimePage()->btn_DelRealtimeDatasClick();
    ASSERT_EQ(f->RealtimeModel()->rowCount(), 0);
    addRows(2, dt::Encode(2026, 12, 2));
    f->resize(1400, 900);
    f->show();
    QWidget *viewport = f->realtimePage()->DBGrid1->viewport();
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(viewport->width() / 2, viewport->height() - 5));
    EXPECT_TRUE(NewDataFlag.load());
    f->Timer1Timer();
    EXPECT_EQ(f->RealtimeModel()->rowCount(), 2);
}

TEST_F(RealtimePageTest, TickShowsTheTimeWithoutNewData) {
    f->PageControl1->setCurrentIndex(2);
    loadLanguage("EN");
    LatestDataTime = dt::Now() - 90.0 / 86400.0;
    f->Timer1Timer();
    EXPECT_EQ(f->realtimePage()->lbl_NoRecevDT->text(), "1" + dp() + "50" + GetLanguageKeyword("TIMEUNIT_MIN"));
    LatestDataTime = dt::Now() - 30.0 / 86400.0;
    f->Timer1Timer();
    EXPECT_EQ(f->realtimePage()->lbl_NoRecevDT->text(), "30" + GetLanguageKeyword("TIMEUNIT_SEC"));
    LatestDataTime = dt::Now() - 3.0;
    f->Timer1Timer();
    EXPECT_EQ(f->realtimePage()->lbl_NoRecevDT->text(), "3" + dp() + "00" + GetLanguageKeyword("TIMEUNIT_DAY"));
}

TEST_F(RealtimePageTest, ProcessFiguresShowWhatWasMeasured) {
    f->ShowProcessFigures(50.1, 1.5 * 1024 * 1024, 12, 3, 10);
    EXPECT_EQ(f->realtimePage()->lbl_cpuUsed->text(), "50" + dp() + "1%");
    EXPECT_EQ(f->realtimePage()->pgbar_cpuUsed->value(), 50);
    EXPECT_EQ(f->realtimePage()->lbl_memUsed->text(), "001" + dp() + "5MB");
    EXPECT_EQ(f->realtimePage()->pgbar_memUsed->maximum(), 1024);
    EXPECT_EQ(f->realtimePage()->pgbar_memUsed->value(), 2);
    EXPECT_EQ(f->realtimePage()->lbl_threadCount->text(), "12");
    EXPECT_EQ(f->realtimePage()->pgbar_threadCount->value(), 12);
    EXPECT_EQ(f->realtimePage()->lbl_dbLinkCount->text(), "3");
    EXPECT_EQ(f->realtimePage()->pgbar_dbLinkCount->maximum(), 10);
    EXPECT_EQ(f->realtimePage()->pgbar_dbLinkCount->value(), 3);
    // Above the scale: a full bar, the figure as measured.
    f->ShowProcessFigures(150, 2048.0 * 1024 * 1024, 250, 12, 10);
    EXPECT_EQ(f->realtimePage()->lbl_cpuUsed->text(), "150" + dp() + "0%");
    EXPECT_EQ(f->realtimePage()->pgbar_cpuUsed->value(), 100);
    EXPECT_EQ(f->realtimePage()->pgbar_memUsed->value(), 1024);
    EXPECT_EQ(f->realtimePage()->pgbar_threadCount->value(), 100);
    EXPECT_EQ(f->realtimePage()->pgbar_dbLinkCount->value(), 10);
    // The timer's own probes give sane figures for this process.
    f->tmr_UpdateCpuAndMemTimer();
    EXPECT_GT(f->realtimePage()->lbl_threadCount->text().toInt(), 0);
}

TEST_F(RealtimePageTest, StatisticsRefreshSetsCountsBarsAndConfigurationSize) {
    showStatistics(7.5, 3, 12, 42);
    EXPECT_EQ(f->realtimePage()->pgbar_DailyCount->maximum(), 20);
    EXPECT_EQ(f->realtimePage()->pgbar_TodayCount->maximum(), 20);
    EXPECT_EQ(f->realtimePage()->pgbar_DailyCount->value(), 8);
    EXPECT_EQ(f->realtimePage()->pgbar_YesterdayCount->value(), 3);
    EXPECT_EQ(f->realtimePage()->lbl_TotalCount->text(), "42");
    EXPECT_EQ(f->realtimePage()->lbl_DailyCount->text(), "7" + dp() + "50");
    EXPECT_EQ(f->realtimePage()->lbl_TodayCount->text(), "12");
    int servers = 0, projects = 0, devices = 0, sensors = 0;
    {
        auto lock = myConfig->Lock();
        servers = int(myConfig->EMailServers().size() + myConfig->FtpServers().size());
        projects = int(myConfig->Projects().size());
        for (const auto &p : myConfig->Projects()) {
            devices += int(p.devs.size());
            for (const auto &d : p.devs) sensors += int(d.senChs.size());
        }
    }
    EXPECT_EQ(f->realtimePage()->lbl_dataSevsCount->text(), QString::number(servers));
    EXPECT_EQ(f->realtimePage()->lbl_prjsCount->text(), QString::number(projects));
    EXPECT_EQ(f->realtimePage()->lbl_devsCount->text(), QString::number(devices));
    EXPECT_EQ(f->realtimePage()->lbl_sensCount->text(), QString::number(sensors));

    // A refresh whose first query failed changes nothing.
    status::TStatistics none;
    f->UpdateRealtimeDatasShow(none);
    EXPECT_EQ(f->realtimePage()->lbl_TotalCount->text(), "42");
    EXPECT_EQ(f->realtimePage()->pgbar_DailyCount->maximum(), 20);
}

TEST_F(RealtimePageTest, StatusPanelPlacement) {
    f->realtimePage()->panel_RunStatus->resize(1200, 120);
    f->realtimePage()->panel_RunStatusResize();
    auto right = [](QWidget *w) { return w->x() + w->width(); };
    const int w1 = std::max(
        {f->realtimePage()->lbl_dataSevsCount_caption->width(), f->realtimePage()->lbl_prjsCount_caption->width(),
         f->realtimePage()->lbl_devsCount_caption->width(), f->realtimePage()->lbl_sensCount_caption->width()});
    for (QLabel *l : {f->realtimePage()->lbl_dataSevsCount, f->realtimePage()->lbl_prjsCount,
                      f->realtimePage()->lbl_devsCount, f->realtimePage()->lbl_sensCount})
        EXPECT_EQ(l->x(), f->realtimePage()->lbl_prjsCount_caption->x() + w1 + 10);
    const int c = right(f->realtimePage()->lbl_DailyCount_caption);
    for (QLabel *l : {f->realtimePage()->lbl_YesterdayCount_caption, f->realtimePage()->lbl_TodayCount_caption,
                      f->realtimePage()->lbl_TotalCount_caption})
        EXPECT_EQ(right(l), c);
    EXPECT_EQ(f->realtimePage()->pgbar_DailyCount->x(), c + 20);
    EXPECT_EQ(f->realtimePage()->lbl_TotalCount->x(), c + 20);
    for (QProgressBar *b : {f->realtimePage()->pgbar_YesterdayCount, f->realtimePage()->pgbar_TodayCount}) {
        EXPECT_EQ(b->x(), f->realtimePage()->pgbar_DailyCount->x());
        EXPECT_EQ(b->width(), f->realtimePage()->pgbar_DailyCount->width());
    }
    EXPECT_EQ(f->realtimePage()->lbl_DailyCount->x(), right(f->realtimePage()->pgbar_DailyCount) + 10);
    EXPECT_EQ(f->realtimePage()->lbl_NoRecevDT->x(), right(f->realtimePage()->lbl_NoRecevDT_caption) + 10);
    for (QLabel *l : {f->realtimePage()->lbl_memUsed_caption, f->realtimePage()->lbl_threadCount_caption,
                      f->realtimePage()->lbl_dbLinkCount_caption})
        EXPECT_EQ(right(l), right(f->realtimePage()->lbl_cpuUsed_caption));
    EXPECT_EQ(f->realtimePage()->pgbar_cpuUsed->x(), right(f->realtimePage()->lbl_cpuUsed_caption) + 20);
    EXPECT_EQ(right(f->realtimePage()->pgbar_cpuUsed), 1200 - f->realtimePage()->lbl_cpuUsed->width() - 40);
    for (QLabel *l : {f->realtimePage()->lbl_cpuUsed, f->realtimePage()->lbl_memUsed,
                      f->realtimePage()->lbl_threadCount, f->realtimePage()->lbl_dbLinkCount})
        EXPECT_EQ(l->x(), right(f->realtimePage()->pgbar_cpuUsed) + 10);
    // Tops stay: four rows.
    EXPECT_EQ(f->realtimePage()->lbl_cpuUsed->y(), 6);
    EXPECT_EQ(f->realtimePage()->lbl_dbLinkCount->y(), 87);
}

TEST_F(RealtimePageTest, CaptionsFitTheirTextsAfterAChangeOfLanguage) {
    // Longer texts, as the English ones are, are shown whole.
    f->realtimePage()->lbl_DailyCount_caption->setText("Daily average of the stored rows:");
    f->realtimePage()->lbl_NoRecevDT_caption->setText("No new data for a long time:");
    f->realtimePage()->lbl_dbLinkCount_caption->setText("Pooled database connections:");
    f->realtimePage()->panel_RunStatus->resize(1600, 120);
    f->realtimePage()->panel_RunStatusResize();
    for (QLabel *l : {f->realtimePage()->lbl_DailyCount_caption, f->realtimePage()->lbl_NoRecevDT_caption,
                      f->realtimePage()->lbl_dbLinkCount_caption}) {
        EXPECT_GE(l->width(), l->sizeHint().width()) << l->objectName().toStdString();
        EXPECT_GE(l->x(), 0) << l->objectName().toStdString();
    }
    // The other captions of the column line up with the widest one.
    EXPECT_EQ(f->realtimePage()->lbl_TodayCount_caption->x() + f->realtimePage()->lbl_TodayCount_caption->width(),
              f->realtimePage()->lbl_DailyCount_caption->x() + f->realtimePage()->lbl_DailyCount_caption->width());
}

TEST_F(RealtimePageTest, EmptyTableKeepsThePlaceholders) {
    // The window's refresh: the real queries on pooled connections and an
    // empty data_Original. The total shows only when every query answered.
    TWindowDatabase(AppDir + "DATA.mdb").OpenPool();
    f->StatisticsRefresher()->Request();
    ASSERT_TRUE(f->StatisticsRefresher()->WaitIdle(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f->realtimePage()->lbl_TotalCount->text() == "0"; }, 5000))
        << f->realtimePage()->lbl_TotalCount->text().toStdString();
    EXPECT_EQ(f->realtimePage()->lbl_DailyCount->text(), QLocale().toString(0.0, 'f', 2));
    EXPECT_EQ(f->realtimePage()->lbl_TodayCount->text(), "0");
}

// The window as the operator has it: the text store applied in the
// configured language, the status panel as wide as beside the tree on a
// 1920-pixel screen, and the system settings dialog to switch languages in.
class StatusPanelLanguageTest : public RealtimePageTest {
protected:
    void TearDown() override {
        DestroyDialogForms();
        RealtimePageTest::TearDown();
    }
    void startIn(const QString &lan) {
        myConfig->SetLanguage(lan);
        f->FormShow();
        ASSERT_NE(myLanguage, nullptr);
        ASSERT_EQ(myLanguage->LanStrCNorEN(), lan);
        CreateDialogForms();
        p = f->realtimePage();
        p->panel_RunStatus->resize(1500, 120);
        p->panel_RunStatusResize();
    }
    // Picks the language in the system settings dialog.
    void pickLanguage(const QString &lan) {
        const int index = lan == "CN" ? 0 : 1;
        Form_SysProperty->cbb_Language->setCurrentIndex(index);
        emit Form_SysProperty->cbb_Language->activated(index);
        ASSERT_EQ(myConfig->Language(), lan);
    }
    QList<QLabel *> panelLabels() const {
        return p->panel_RunStatus->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    }
    // Figures unlike any placeholder of the form: the data counts (1000010
    // rows in all, 3.25 a day, 5 yesterday, 8 today) and the program's own
    // (12.5 % CPU, 300 MB, 27 threads, 3 of 10 connections).
    void showDataFigures() { showStatistics(3.25, 5, 8, 1000010); }
    void showProcessFigures() { f->ShowProcessFigures(12.5, 300.0 * 1024 * 1024, 27, 3, 10); }
    TRealtimePage *p = nullptr;
};

TEST_F(StatusPanelLanguageTest, FiguresStayThroughALanguageSwitchBothWays) {
    startIn("CN");
    showDataFigures();
    showProcessFigures();
    LatestDataTime = dt::Now() - 90.0 / 86400.0;
    p->RefreshNoDataTime();
    const QString servers = "2", projects = "1", devices = "2", sensors = "6";  // the example configuration
    const std::vector<std::pair<QLabel *, QString>> figures = {
        {p->lbl_dataSevsCount, servers},      {p->lbl_prjsCount, projects},
        {p->lbl_devsCount, devices},          {p->lbl_sensCount, sensors},
        {p->lbl_TotalCount, "1000010"},       {p->lbl_DailyCount, "3" + dp() + "25"},
        {p->lbl_YesterdayCount, "5"},         {p->lbl_TodayCount, "8"},
        {p->lbl_cpuUsed, "12" + dp() + "5%"}, {p->lbl_memUsed, "300" + dp() + "0MB"},
        {p->lbl_threadCount, "27"},           {p->lbl_dbLinkCount, "3"},
    };
    for (const auto &[label, text] : figures)
        ASSERT_EQ(label->text().toStdString(), text.toStdString()) << label->objectName().toStdString();
    const int barMax = p->pgbar_DailyCount->maximum(), today = p->pgbar_TodayCount->value();

    for (const QString lan : {"EN", "CN"}) {
        SCOPED_TRACE(lan.toStdString());
        pickLanguage(lan);
        // The captions are in the new language ...
        EXPECT_EQ(p->lbl_TotalCount_caption->text(),
                  myLanguage->GetLanguageAttributesStr("Form_Main", "lbl_TotalCount_caption", "caption" + lan));
        // ... and every figure is as it was.
        for (const auto &[label, text] : figures) {
            EXPECT_EQ(label->text().toStdString(), text.toStdString()) << label->objectName().toStdString();
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
        }
        EXPECT_EQ(p->pgbar_DailyCount->maximum(), barMax);
        EXPECT_EQ(p->pgbar_TodayCount->value(), today);
        // The time without new data keeps its figure, in the new units.
        EXPECT_EQ(p->lbl_NoRecevDT->text().toStdString(),
                  ("1" + dp() + "50" + GetLanguageKeyword("TIMEUNIT_MIN")).toStdString());
        EXPECT_EQ(GetLanguageKeyword("TIMEUNIT_MIN"),
                  myLanguage->GetLanguageKeywordStr("TIMEUNIT_MIN", lan == "CN" ? "strCN" : "strEN"));
    }
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

TEST_F(StatusPanelLanguageTest, CaptionsAreWholeAndPlacedAfterALanguageSwitch) {
    struct Case {
        const char *from, *to;
    } cases[] = {{"EN", "CN"}, {"CN", "EN"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        startIn(c.from);
        if (HasFatalFailure()) return;
        showProcessFigures();
        pickLanguage(c.to);
        ASSERT_EQ(p->lbl_cpuUsed_caption->text(),
                  myLanguage->GetLanguageAttributesStr("Form_Main", "lbl_cpuUsed_caption", QString("caption") + c.to));
        auto box = [](const QWidget *w) {
            const QRect r = w->geometry();
            return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
        };
        QMap<QString, std::string> placed;
        for (QLabel *l : panelLabels()) {
            const std::string name = l->objectName().toStdString();
            // Each text shown whole: the label as wide as its text needs,
            // and inside the panel.
            EXPECT_GE(l->width(), l->sizeHint().width()) << name << " " << l->text().toStdString();
            EXPECT_GE(l->x(), 0) << name;
            placed.insert(l->objectName(), box(l));
        }
        // Laid out for the new texts: placing the panel again moves nothing.
        p->panel_RunStatusResize();
        for (QLabel *l : panelLabels())
            EXPECT_EQ(box(l), placed.value(l->objectName())) << l->objectName().toStdString();
        // The right column's captions share one right edge, as at a start.
        const int edge = p->lbl_cpuUsed_caption->x() + p->lbl_cpuUsed_caption->width();
        for (QLabel *l : {p->lbl_memUsed_caption, p->lbl_threadCount_caption, p->lbl_dbLinkCount_caption})
            EXPECT_EQ(l->x() + l->width(), edge) << l->objectName().toStdString();
        DestroyDialogForms();
    }
}

// The figures the timers set on the status panel are painted with the
// window's next ordinary paint, never inside the call: a synchronous paint
// of one bar flushes every paint pending in the window, the run log's with
// its text layout, and holds the window's thread for all of them.
TEST_F(RealtimePageTest, TimerFiguresArePaintedLaterNotInsideTheCall) {
    TRealtimePage *p = f->realtimePage();
    f->resize(1366, 768);
    f->show();
    f->PageControl1->setCurrentIndex(2);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    // Only the steps below set figures: the window's own statistics refresh
    // is ended, and what it found so far is shown first.
    f->StatisticsRefresher()->Stop();
    ASSERT_TRUE(f->StatisticsRefresher()->WaitIdle(10000));
    QCoreApplication::processEvents();
    const QList<QProgressBar *> bars = {p->pgbar_DailyCount, p->pgbar_YesterdayCount, p->pgbar_TodayCount,
                                        p->pgbar_cpuUsed,    p->pgbar_memUsed,        p->pgbar_threadCount,
                                        p->pgbar_dbLinkCount};
    QList<QWidget *> watched(bars.begin(), bars.end());
    watched << p->mmo_Log->viewport();
    for (QWidget *w : watched) ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
    TPaintCounter counter(watched);
    struct Shown {
        QProgressBar *bar;
        int value, maximum;
    };
    struct Step {
        const char *what;
        std::function<void()> set;
        std::vector<Shown> shown;
    } steps[] = {
        {"statistics",
         [&] { showStatistics(150.5, 160, 0, 900); },
         {{p->pgbar_DailyCount, 150, 200}, {p->pgbar_YesterdayCount, 160, 200}, {p->pgbar_TodayCount, 0, 200}}},
        // The values lie above the new scale: setting it resets the bars.
        {"statistics on a smaller scale",
         [&] { showStatistics(7.5, 3, 12, 922); },
         {{p->pgbar_DailyCount, 8, 20}, {p->pgbar_YesterdayCount, 3, 20}, {p->pgbar_TodayCount, 12, 20}}},
        {"process figures",
         [&] { f->ShowProcessFigures(50.1, 300.0 * 1024 * 1024, 27, 3, 10); },
         {{p->pgbar_cpuUsed, 50, 100},
          {p->pgbar_memUsed, 300, 1024},
          {p->pgbar_threadCount, 27, 100},
          {p->pgbar_dbLinkCount, 3, 10}}},
        // Fewer connections allowed than are open: the scale resets the bar.
        {"process figures over their scales",
         [&] { f->ShowProcessFigures(12.5, 2048.0 * 1024 * 1024, 250, 3, 2); },
         {{p->pgbar_cpuUsed, 12, 100},
          {p->pgbar_memUsed, 1024, 1024},
          {p->pgbar_threadCount, 100, 100},
          {p->pgbar_dbLinkCount, 2, 2}}},
        // The status-panel timer's own probe (figures as measured).
        {"the status-panel timer", [&] { f->tmr_UpdateCpuAndMemTimer(); }, {}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // The run log has a line waiting to be painted, as during a mail run.
        p->mmo_Log->appendPlainText(QStringLiteral("a line of the run log"));
        counter.Reset();
        step.set();
        for (QWidget *w : watched)
            EXPECT_EQ(counter.Paints(w), 0) << "painted inside the call: " << w->objectName().toStdString();
        // The next ordinary paint shows the new figures.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (counter.Paints(p->mmo_Log->viewport()) == 0) return false;
                for (const Shown &s : step.shown)
                    if (counter.Paints(s.bar) == 0) return false;
                return true;
            },
            5000));
        for (const Shown &s : step.shown) {
            const std::string name = s.bar->objectName().toStdString();
            EXPECT_EQ(s.bar->value(), s.value) << name;
            EXPECT_EQ(s.bar->maximum(), s.maximum) << name;
            EXPECT_EQ(counter.Painted(s.bar), std::make_pair(s.value, s.maximum)) << name;
            EXPECT_EQ(counter.Paints(s.bar), 1) << name;
        }
    }
}

TEST(StatisticsRefresher, RequestsCoalesceAndRunOffTheMainThread) {
    std::atomic<int> running{0}, maxRunning{0}, onMain{0};
    int shown = 0;
    QThread *mainThread = QThread::currentThread();
    TStatisticsRefresher r(
        [&] {
            const int now = ++running;
            maxRunning = std::max(maxRunning.load(), now);
            if (QThread::currentThread() == mainThread) ++onMain;
            QThread::msleep(150);
            --running;
            status::TStatistics st;
            st.total = 1;
            return st;
        },
        [&](const status::TStatistics &) {
            EXPECT_EQ(QThread::currentThread(), mainThread);
            ++shown;
        });
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&r] {
            for (int i = 0; i < 10; ++i) r.Request();
        });
    for (auto &t : ts) t.join();
    ASSERT_TRUE(r.WaitIdle(5000));
    EXPECT_EQ(maxRunning.load(), 1);
    EXPECT_EQ(onMain.load(), 0);
    EXPECT_GE(r.Rounds(), 1);
    EXPECT_LE(r.Rounds(), 2);  // 40 requests: one round and at most one waiting
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == r.Rounds(); }, 2000));
    // A request after the rounds ended starts a new one.
    r.Request();
    ASSERT_TRUE(r.WaitIdle(5000));
    EXPECT_EQ(r.Rounds(), shown + 1);
    r.Stop();
    r.Request();
    EXPECT_TRUE(r.WaitIdle(1000));
}

}  // namespace

// A text edited through the translator popup is put on every form again,
// as a language switch does: the panel's figures stay what they were.
TEST_F(StatusPanelLanguageTest, FiguresStayWhenTheTranslatorPutsTheTextsOnAgain) {
    startIn("EN");
    showDataFigures();
    ASSERT_EQ(p->lbl_TotalCount->text(), "1000010");
    ASSERT_EQ(p->lbl_prjsCount->text(), "1");
    // The popup opens (and the first time texts every form) and is answered
    // with an edited caption.
    bool answered = false;
    QTimer::singleShot(0, [&] {
        (void)QTest::qWaitFor([] { return Form_LanguageNodeSetting && Form_LanguageNodeSetting->isVisible(); }, 3000);
        if (!Form_LanguageNodeSetting || !Form_LanguageNodeSetting->isVisible()) return;
        Form_LanguageNodeSetting->edt_captionEN->setText("Rows in all:");
        answered = true;
        Form_LanguageNodeSetting->btn_OKClick();
    });
    myLanguage->LangPopupMenuPopup(p->lbl_TotalCount_caption);
    ASSERT_TRUE(answered);
    EXPECT_EQ(p->lbl_TotalCount_caption->text(), "Rows in all:");
    EXPECT_EQ(p->lbl_TotalCount->text(), "1000010");
    EXPECT_EQ(p->lbl_TodayCount->text(), "8");
    EXPECT_EQ(p->lbl_prjsCount->text(), "1");
    EXPECT_GE(p->lbl_TotalCount_caption->width(), p->lbl_TotalCount_caption->sizeHint().width());
}
