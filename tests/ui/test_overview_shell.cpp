// The overview inside the main window: built by the start-up sequence,
// refreshed by the scheduler tick while it is the page shown, rebuilt when
// the configuration changed, its double-clicks reaching the shell, freed on
// close.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include "acquisition/scheduler.h"
#include "config/config.h"
#include "services/language.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/form_pop3.h"
#include "ui/dialogs/form_project.h"
#include "ui/form_main.h"
#include "ui/pages/home/homepage.h"
#include "ui/pages/search/searchpage.h"

namespace {

class OverviewShellTest : public RunFolderTest {
protected:
    TForm_Main *start() {
        auto *f = makeMainWindow(false);
        Form_Main = f;
        f->closeWaitMs = 2000;
        f->show();
        [&] { ASSERT_TRUE(QTest::qWaitFor([f] { return f->StartupDone(); }, 5000)); }();
        return f;
    }
    static QLabel *label(TForm_Main *f, const QString &name) { return f->homePage()->findChild<QLabel *>(name); }
};

TEST_F(OverviewShellTest, StartUpBuildsTheOverviewAndTheTickRefreshesIt) {
    TForm_Main *f = start();
    ASSERT_FALSE(HasFatalFailure());
    THomePage *home = f->homePage();
    ASSERT_EQ(f->PageControl1->currentWidget(), home);
    EXPECT_TRUE(f->StartupTrace().contains("OverviewAndFirstTick"));
    {
        auto lock = myConfig->Lock();
        ASSERT_EQ(home->myEmlsControl.size(), myConfig->EMailServers().size());
        ASSERT_EQ(home->myPrjsControl.size(), myConfig->Projects().size());
        ASSERT_EQ(home->myPrjsControl[0].lbl_DevsName.size(), myConfig->Projects()[0].devs.size());
    }
    EXPECT_TRUE(home->MatchesConfiguration());
    QLabel *inte = label(f, "lbl_Dync_EmlInteSec1");
    ASSERT_NE(inte, nullptr);
    EXPECT_TRUE(inte->isVisible());
    // The first tick already wrote the interval in the current language.
    const QString unit = GetLanguageKeyword("TIMEUNIT_SEC");
    EXPECT_EQ(inte->text(), GetLanguageMessage(10) + "\t300" + unit);
    EXPECT_EQ(label(f, "lbl_Dync_prj1_DevsInteSec1")->text(), GetLanguageMessage(5) + "\t3600" + unit);

    // A device deleted behind the overview's back: the next tick rebuilds
    // before it writes, so nothing is written into the wrong device's row.
    ASSERT_TRUE(myConfig->DelOneDevice(QStringLiteral("示例工程"), QStringLiteral("1号设备")));
    const quint64 gen = home->Generation();
    f->Timer1Timer();
    EXPECT_GT(home->Generation(), gen);
    EXPECT_TRUE(home->MatchesConfiguration());
    EXPECT_EQ(label(f, "lbl_Dync_prj1_DevsName1")->text(), myConfig->Keyword().Device + QStringLiteral("\t2号设备"));
    EXPECT_EQ(label(f, "lbl_Dync_prj1_DevsName2"), nullptr);

    // Another page shown: the tick leaves the overview alone.
    f->PageControl1->setCurrentIndex(2);
    ASSERT_TRUE(myConfig->AddOneEmptyProject("Later"));
    const quint64 gen2 = home->Generation();
    f->Timer1Timer();
    EXPECT_EQ(home->Generation(), gen2);
    f->PageControl1->setCurrentIndex(0);
    f->Timer1Timer();
    EXPECT_GT(home->Generation(), gen2);
    EXPECT_NE(label(f, "lbl_Dync_PrjName2"), nullptr);

    // Closing frees the dynamic controls.
    f->close();
    EXPECT_EQ(label(f, "lbl_Dync_EmlName1"), nullptr);
    EXPECT_TRUE(home->myPrjsControl.empty());
    delete f;
}

TEST_F(OverviewShellTest, DoubleClicksReachTheDialogsAndTheSearchPage) {
    TForm_Main *f = start();
    ASSERT_FALSE(HasFatalFailure());
    QStringList calls;
    f->showMailServerDialog = [&](const QString &s) { calls << "server " + s; };
    f->showDeviceDialog = [&](const QString &p, const QString &d) { calls << "device " + p + "/" + d; };
    f->searchDeviceData = [&](const QString &p, const QString &d, TDateTime a, TDateTime b) {
        calls << "search " + p + "/" + d;
        EXPECT_LT(a, b);
    };
    auto dbl = [&](const char *name) {
        QLabel *l = label(f, name);
        ASSERT_NE(l, nullptr) << name;
        QTest::mouseDClick(l, Qt::LeftButton);
        QCoreApplication::processEvents();
    };
    dbl("lbl_Dync_EmlName1");
    dbl("lbl_Dync_prj1_DevsName2");
    EXPECT_EQ(f->PageControl1->currentIndex(), 0);
    dbl("lbl_Dync_prj1_DevsNextDataTime1");
    EXPECT_EQ(calls, QStringList({"server LocalPOP3", QStringLiteral("device 示例工程/2号设备"),
                                  QStringLiteral("search 示例工程/1号设备")}));
    // The search shows on the search page.
    EXPECT_EQ(f->PageControl1->currentIndex(), 3);
    f->close();
    delete f;
}

TEST_F(OverviewShellTest, DoubleClicksOpenThePropertyDialogsModally) {
    TForm_Main *f = start();
    ASSERT_FALSE(HasFatalFailure());
    CreateDialogForms();
    struct Cleanup {
        ~Cleanup() { DestroyDialogForms(); }
    } cleanup;
    // Closes the dialog that is open modally and records what it edits.
    QStringList shown;
    auto closeWhenShown = [&](QDialog *d, std::function<QString()> what) {
        auto *poll = new QTimer(f);
        QObject::connect(poll, &QTimer::timeout, [&shown, d, what, poll] {
            if (!d->isVisible()) return;
            shown << what();
            d->reject();
            poll->deleteLater();
        });
        poll->start(20);
    };
    auto dbl = [&](const char *name) {
        QLabel *l = label(f, name);
        ASSERT_NE(l, nullptr) << name;
        QTest::mouseDClick(l, Qt::LeftButton);
    };
    closeWhenShown(Form_POP3Property, [] { return "server " + Form_POP3Property->sevName; });
    dbl("lbl_Dync_EmlName1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 1; }, 5000));
    closeWhenShown(Form_DeviceProperty,
                   [] { return "device " + Form_DeviceProperty->prjName + "/" + Form_DeviceProperty->devName; });
    dbl("lbl_Dync_prj1_DevsName2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, 5000));
    EXPECT_EQ(shown, QStringList({"server LocalPOP3", QStringLiteral("device 示例工程/2号设备")}));
    // The scheduler went on ticking meanwhile, and goes on now.
    const auto ticks = TimerTicks.load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return TimerTicks.load() > ticks; }, 3000));
    f->close();
    delete f;
}

TEST_F(OverviewShellTest, ADeviceCountdownSearchesItsRecentData) {
    TForm_Main *f = start();
    ASSERT_FALSE(HasFatalFailure());
    TSearchPage *s = f->searchPage();
    const TDateTime before = dt::Now();
    QTest::mouseDClick(label(f, "lbl_Dync_prj1_DevsNextDataTime2"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f->PageControl1->currentWidget() == s; }, 3000));
    s->WaitIdle();
    EXPECT_EQ(s->cbb_PrjName->currentText(), QStringLiteral("示例工程"));
    EXPECT_EQ(s->cbb_DevName->currentText(), QStringLiteral("2号设备"));
    // Yesterday 00:00:00 to an hour from now.
    const QDateTime yesterday = dt::ToQDateTime(before - 1);
    EXPECT_EQ(s->dtpckr_startDate->date(), yesterday.date());
    EXPECT_EQ(s->tmpckr_startTime->time(), QTime(0, 0, 0));
    const TSearchRequest request = s->CurrentRequest(TSearchTable::Original);
    EXPECT_FALSE(request.allDevices);
    EXPECT_EQ(request.devIDs, QStringList{"VARN0002"});
    EXPECT_NEAR(request.start, dt::DateOf(before - 1), 1e-9);
    EXPECT_NEAR(request.end, before + 1.0 / 24, 5.0 / 86400);
    f->close();
    delete f;
}

TEST_F(OverviewShellTest, ADoubleClickWaitsForTheTickToEnd) {
    TForm_Main *f = start();
    ASSERT_FALSE(HasFatalFailure());
    THomePage *home = f->homePage();
    QStringList calls;
    f->showMailServerDialog = [&](const QString &s) { calls << s; };
    bool tickRunning = true;
    int asked = 0;
    home->busy = [&] {
        ++asked;
        return tickRunning;
    };
    QTest::mouseDClick(label(f, "lbl_Dync_EmlName1"), Qt::LeftButton);
    // The double-click found the tick running, waited, and found it running again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked >= 2; }, 5000));
    EXPECT_TRUE(calls.isEmpty());
    tickRunning = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.isEmpty(); }, 2000));
    EXPECT_EQ(calls, QStringList{"LocalPOP3"});
    f->close();
    delete f;
}

// Showing the window must not run other events while Qt walks the lists of
// children it is showing: an object freed by such an event (an ended
// animation, a timer's work) would be read after it was freed. The overview
// lays itself out again after a resize, which processes events, so that
// layout has to wait until the show is over.
TEST_F(OverviewShellTest, ShowingTheWindowRunsNoOtherEventsMeanwhile) {
    TForm_Main *f = start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(f->homePage()->myEmlsControl.empty());
    f->hide();
    // A new size while hidden reaches the overview only when it is shown.
    f->resize(f->width() + 300, f->height() + 200);

    struct ShowSeen : QObject {
        bool seen = false;
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::Show) seen = true;
            return false;
        }
    } watcher;
    f->installEventFilter(&watcher);
    bool ran = false;
    bool ranWhileChildrenWereShown = false;
    QTimer::singleShot(0, f, [&] {
        ran = true;
        ranWhileChildrenWereShown = !watcher.seen;
    });
    f->show();
    QTRY_VERIFY_WITH_TIMEOUT(ran, 5000);
    EXPECT_FALSE(ranWhileChildrenWereShown);
    // The overview still follows the new size, once the show is over.
    QScrollArea *box = f->homePage()->ScrollBox1;
    QTRY_VERIFY_WITH_TIMEOUT(box->widget()->width() >= box->viewport()->width(), 5000);
    f->removeEventFilter(&watcher);
    f->close();
    delete f;
}

}  // namespace
