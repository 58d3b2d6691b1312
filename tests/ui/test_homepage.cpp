// The overview page: its dynamic controls' names, captions, hints and keys,
// their layout, the wheel, every double-click path, the tick's refresh under
// a fake clock and the rebuild after the configuration changed.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>
#include <memory>

#include "config/config.h"
#include "services/language.h"
#include "services/utils.h"
#include "support/config_fixture.h"
#include "support/files.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/mainstate.h"
#include "ui/pages/home/homepage.h"

namespace {

// One second expressed as a fraction of a day, since TDateTime counts days; the tests move the
// fake clock and set data times in multiples of it.
constexpr double kSec = 1.0 / 86400.0;

// The configuration is built to hit edge cases. It has two mail servers with intervals of 300 s
// and 60 s. "Bridge" holds two devices (600 s and 3600 s), "Empty" holds none, and "Tunnel" has
// one device whose id 0815 repeats Bridge's first. That lets the tests cover a project without
// devices and a key that matches several devices.
const char *kConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<VARN caption="VARN" appName="VARN" defaultPage="0" web1="3C963C849FA8A1E852FE421BF11C4580C7000E4DC60E49" web2="A725A824F9431676D861E17D956AF853F266A6A377DA77" skin="Windows10" lan="EN" showHint="True" saveMem="False" rightKey="False" defLong="116.4" defLat="39.9" defZoom="12">
  <COMPANY name="ACME" tel="1" email="a@b.c"/>
  <DATABASE name="DATA" dbType="SQLite" dbSource="DATA.mdb" dbUser="" dbPass="" dbPass2="" poor_ConnMin="1" poor_ConnMax="2" poor_FreeTimeOut="60" poor_UsedTimeOut="300" poor_RefreshInte="60" backupInteDay="7" lastBackupDT="2026/12/01 03:00:00"/>
  <DATASERVERS caption="Data servers">
    <EMAIL_SERVERS caption="Mail servers">
      <EML_XXX name="POP-A" sevAddr="127.0.0.1" sevPort="110" SSL="False" autoSSL="False" user="u" pass="p" readCount="10" lastDT="2018/01/01 00:00:00" inteSec="300" firstSec="60"/>
      <EML_XXX name="POP-B" sevAddr="127.0.0.1" sevPort="110" SSL="False" autoSSL="False" user="u" pass="p" readCount="10" lastDT="2018/01/01 00:00:00" inteSec="60" firstSec="60"/>
    </EMAIL_SERVERS>
    <FTP_SERVERS caption="FTP servers"></FTP_SERVERS>
  </DATASERVERS>
  <PROJECTS caption="Projects">
    <PRJ_XXX name="Bridge" long="1" lat="2" note="north pier">
      <DEVICES caption="Devices">
        <DEV_XXX name="Logger 1" id="0815" inteSec="600" sendMode="mail" protocol="STR20" emailSevName="POP-A" ftpSevName=""><STATUS_CHANNELS caption="Status"/><SENSOR_CHANNELS caption="Sensors"/></DEV_XXX>
        <DEV_XXX name="Logger 2" id="0816" inteSec="3600" sendMode="mail" protocol="STR20" emailSevName="POP-A" ftpSevName=""><STATUS_CHANNELS caption="Status"/><SENSOR_CHANNELS caption="Sensors"/></DEV_XXX>
      </DEVICES>
    </PRJ_XXX>
    <PRJ_XXX name="Empty" long="1" lat="2" note="nothing yet"><DEVICES caption="Devices"/></PRJ_XXX>
    <PRJ_XXX name="Tunnel" long="1" lat="2" note="">
      <DEVICES caption="Devices">
        <DEV_XXX name="Portal" id="0815" inteSec="600" sendMode="mail" protocol="STR20" emailSevName="POP-A" ftpSevName=""><STATUS_CHANNELS caption="Status"/><SENSOR_CHANNELS caption="Sensors"/></DEV_XXX>
      </DEVICES>
    </PRJ_XXX>
  </PROJECTS>
</VARN>)";

// Builds a shown overview page over kConfig with no database. The page's clock is replaced by the
// fixture's `clock`, and its editor, poll and search callbacks only record into `calls` and
// `spans`, so every double-click can be checked without dialogs.
class HomePageTest : public RunFolderTest {
protected:
    void SetUp() override {
        // Set before the base SetUp runs, since that is where the run folder is prepared.
        withDatabase = false;
        RunFolderTest::SetUp();
        if (HasFatalFailure()) return;
        loadLanguage("EN");
        useConfig(kConfig);
        if (HasFatalFailure()) return;
        // Replaces the keywords with the test captions, which the expected texts such as "Mail
        // server\tPOP-B" and "Device\tLogger 2" are written against.
        myConfig->SetKeyword(TestCaptions());

        page = std::make_unique<THomePage>();
        // With no pause between rows, a rebuild finishes at once, though it still processes
        // events; the re-entrancy tests below rely on that.
        page->rowPauseMs = 0;
        // The page asks this hook for the current time, so advancing `clock` is all a test needs
        // to do to age data.
        page->now = [this] { return clock; };
        page->editMailServer = [this](const QString &s) { calls << "edit server " + s; };
        page->pollMailServer = [this](const QString &s) { calls << "poll " + s; };
        page->editDevice = [this](const QString &p, const QString &d) { calls << "edit device " + p + "/" + d; };
        // Besides the call text, each search records its from/to times so the span can be checked
        // after the double-clicks.
        page->searchDevice = [this](const QString &p, const QString &d, TDateTime a, TDateTime b) {
            calls << "search " + p + "/" + d;
            spans.push_back({a, b});
        };
        // A fixed size and an exposed window make geometry and isVisible checks meaningful before
        // the first rebuild creates the dynamic controls.
        page->resize(1400, 900);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        page->RebuildOverview();
    }
    void TearDown() override {
        // The page goes first, while the configuration and run folder the base fixture owns still
        // exist.
        page.reset();
        RunFolderTest::TearDown();
    }
    // Returns nullptr when no child has the name; the default type fits most of the dynamic
    // controls, which are labels.
    template <class T = QLabel>
    T *find(const QString &name) {
        return page->findChild<T *>(name);
    }
    // Uses a non-fatal check so the calling test goes on and reports further mismatches; callers
    // still guard against nullptr where they dereference.
    QLabel *label(const QString &name) {
        QLabel *l = find(name);
        EXPECT_NE(l, nullptr) << name.toStdString();
        return l;
    }
    // The ASSERT only leaves this helper, not the test. processEvents lets any queued handling
    // finish before `calls` is compared.
    void doubleClick(const QString &name) {
        QLabel *l = find(name);
        ASSERT_NE(l, nullptr) << name.toStdString();
        QTest::mouseDClick(l, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    std::unique_ptr<THomePage> page;
    TDateTime clock = dt::Encode(2026, 12, 12, 10, 0, 0);
    QStringList calls;
    std::vector<std::pair<TDateTime, TDateTime>> spans;
};

// Object names number servers, projects and devices from 1, and device names carry their project
// as prjN. Help keys have the form TYPE|id|ACTION: a mail server is keyed by name and a device by
// id, and only the name and countdown labels carry one.
TEST_F(HomePageTest, NamesCaptionsHintsAndKeys) {
    EXPECT_EQ(page->objectName(), "TabSheet_HomePage");
    ASSERT_NE(find<QScrollArea>("ScrollBox1"), nullptr);
    QLabel *title = label("lbl_DatasRealtimeOverview");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("监测数据实时概况"));
    EXPECT_EQ(title->font().pixelSize(), 21);

    // Two server rows and three project rows. Bridge has two device rows and Empty has none.
    ASSERT_EQ(page->myEmlsControl.size(), 2u);
    ASSERT_EQ(page->myPrjsControl.size(), 3u);
    EXPECT_EQ(page->myPrjsControl[0].lbl_DevsName.size(), 2u);
    EXPECT_EQ(page->myPrjsControl[1].lbl_DevsName.size(), 0u);

    struct Case {
        const char *name;
        QString caption;
        QString hint;
        QString key;
    };
    // Before any refresh, some labels show captions set at build time and zeroed values. The
    // fake-clock test below shows the refresh rewriting them from the language messages.
    const Case cases[] = {
        {"lbl_Dync_EmlName2", "Mail server\tPOP-B", GetLanguageMessage(16), "EML_XXX|POP-B|NAME"},
        {"lbl_Dync_EmlInteSec2", QStringLiteral("发送周期\t60"), "", ""},
        {"lbl_Dync_EmlNextDataTime1", QStringLiteral("距离下次数据检测还有\t000天00小时00分00秒"),
         GetLanguageMessage(17), "EML_XXX|POP-A|DNCNT"},
        {"lbl_Dync_PrjName3", "Project\tTunnel", "", ""},
        {"lbl_Dync_PrjNode1", "north pier", "", ""},
        {"lbl_Dync_prj1_DevsName2", "Device\tLogger 2", GetLanguageMessage(18), "DEV_XXX|0816|NAME"},
        {"lbl_Dync_prj1_DevsID1", "DeviceID\t0815", "", ""},
        {"lbl_Dync_prj3_DevsInteSec1", QStringLiteral("发送周期\t600"), "", ""},
        {"lbl_Dync_prj1_DevsBatVol1", "Battery\t0.0V", "", ""},
        {"lbl_Dync_prj1_DevsChgVol1", "Charge\t0.0V", "", ""},
        {"lbl_Dync_prj1_DevsSigVal1", "Signal\t0.0%", "", ""},
        {"lbl_Dync_prj1_DevsTmpVal1", "Temperature\t0.0'C", "", ""},
        {"lbl_Dync_prj1_DevsNoDataTime2", GetLanguageMessage(4) + QStringLiteral("\t000天00小时00分00秒"), "", ""},
        {"lbl_Dync_prj3_DevsNextDataTime1", QStringLiteral("下次数据倒计时\t已超时000天00小时00分00秒"),
         GetLanguageMessage(19), "DEV_XXX|0815|DNCNT"},
    };
    for (const auto &c : cases) {
        QLabel *l = find(c.name);
        ASSERT_NE(l, nullptr) << c.name;
        EXPECT_EQ(l->text(), c.caption) << c.name;
        EXPECT_EQ(l->toolTip(), c.hint) << c.name;
        EXPECT_EQ(l->property("HelpKeyword").toString(), c.key) << c.name;
    }
    // Guards against message 16 being a "MSG" placeholder, which would let the hint comparisons
    // pass by matching two placeholders.
    EXPECT_FALSE(GetLanguageMessage(16).startsWith("MSG"));

    // Bars: range of the interval; separators.
    auto *bar = find<QProgressBar>("prg_Dync_EmlNextDataTime1");
    ASSERT_NE(bar, nullptr);
    // A bar's maximum is its owner's interval in seconds: 300 for POP-A and 3600 for Logger 2.
    EXPECT_EQ(bar->maximum(), 300);
    EXPECT_EQ(bar->height(), 24);
    auto *devBar = find<QProgressBar>("prg_Dync_prj1_DevsNextDataTime2");
    ASSERT_NE(devBar, nullptr);
    EXPECT_EQ(devBar->maximum(), 3600);
    ASSERT_NE(find<QWidget>("pan_Dync_Prj3_DevSplit1"), nullptr);
    // Project separators are 2 pixels high and device separators 1 pixel high.
    EXPECT_EQ(find<QWidget>("pan_Dync_PrjSplit2")->height(), 2);
    EXPECT_EQ(find<QWidget>("pan_Dync_Prj1_DevSplit2")->height(), 1);
    // Nothing of a fourth project or a third device.
    EXPECT_EQ(find<QWidget>("lbl_Dync_PrjName4"), nullptr);
    EXPECT_EQ(find<QWidget>("lbl_Dync_prj1_DevsName3"), nullptr);
}

// Indents go up in steps of 32: 24 for server and project rows, 56 for device separators and name
// rows, 88 for device detail rows. The project separator sits at 8.
TEST_F(HomePageTest, LayoutRelations) {
    const int W = page->ScrollBox1->viewport()->width();
    auto geo = [&](const char *n) { return find<QWidget>(n)->geometry(); };
    for (const char *n :
         {"lbl_Dync_EmlName1", "prg_Dync_EmlNextDataTime2", "lbl_Dync_prj3_DevsNextDataTime1", "pan_Dync_PrjSplit2"})
        EXPECT_TRUE(find<QWidget>(n)->isVisible()) << n;
    // Indents.
    EXPECT_EQ(geo("pan_Dync_PrjSplit1").x(), 8);
    EXPECT_EQ(geo("lbl_Dync_EmlName1").x(), 24);
    EXPECT_EQ(geo("lbl_Dync_PrjName1").x(), 24);
    EXPECT_EQ(geo("pan_Dync_Prj1_DevSplit1").x(), 56);
    EXPECT_EQ(geo("lbl_Dync_prj1_DevsName1").x(), 56);
    EXPECT_EQ(geo("lbl_Dync_prj1_DevsBatVol1").x(), 88);
    EXPECT_EQ(geo("lbl_Dync_prj1_DevsNoDataTime1").x(), 88);
    // Rows below the title, servers 32 apart.
    const int titleBottom = page->lbl_DatasRealtimeOverview->geometry().bottom() + 1;
    EXPECT_EQ(geo("lbl_Dync_EmlName1").y(), titleBottom + 32);
    EXPECT_EQ(geo("lbl_Dync_EmlName2").y(), titleBottom + 64);
    // Columns and the right edge.
    EXPECT_EQ(geo("prg_Dync_EmlNextDataTime1").x(), geo("prg_Dync_EmlNextDataTime2").x());
    // A countdown label starts 32 pixels after its bar's exclusive right edge.
    EXPECT_EQ(geo("lbl_Dync_EmlNextDataTime1").x(), geo("prg_Dync_EmlNextDataTime1").right() + 1 + 32);
    EXPECT_EQ(geo("prg_Dync_prj1_DevsNextDataTime1").x(), geo("prg_Dync_prj3_DevsNextDataTime1").x());
    // The rightmost label must end inside the viewport.
    EXPECT_LE(geo("lbl_Dync_prj1_DevsNextDataTime1").right() + 1, W);
    EXPECT_EQ(geo("lbl_Dync_prj1_DevsID1").x(), geo("lbl_Dync_prj1_DevsName1").right() + 1 + 32);
    // Every label as wide as its text: nothing overlaps within a row.
    EXPECT_LT(geo("lbl_Dync_prj1_DevsBatVol1").right(), geo("lbl_Dync_prj1_DevsChgVol1").x());
    // A project without devices: the next separator 32 below its note.
    EXPECT_EQ(geo("pan_Dync_PrjSplit3").y(), geo("lbl_Dync_PrjNode2").bottom() + 1 + 32);
    // Each device block lies below the one before it.
    EXPECT_GT(geo("pan_Dync_Prj1_DevSplit2").y(), geo("lbl_Dync_prj1_DevsNextDataTime1").bottom());
    // The content reaches down to the last row.
    EXPECT_GE(page->ScrollBox1->widget()->height(), geo("lbl_Dync_prj3_DevsNextDataTime1").bottom());

    // A narrower box places the bars again.
    const int before = geo("prg_Dync_prj1_DevsNextDataTime1").width();
    // The resize is applied through events, hence the wait. The full 400-pixel loss goes into the
    // bar width, for example 1000 wide becomes 600, while the labels keep their widths.
    page->resize(1000, 900);
    EXPECT_TRUE(QTest::qWaitFor([&] { return geo("prg_Dync_prj1_DevsNextDataTime1").width() == before - 400; }));
    EXPECT_EQ(geo("prg_Dync_prj1_DevsNextDataTime1").width(), before - 400);
}

// With no server rows, the first project separator moves up to sit 32 below the title.
TEST_F(HomePageTest, NoMailServerPutsTheFirstProjectBelowTheTitle) {
    ASSERT_TRUE(myConfig->DelOneEMailServer("POP-A"));
    ASSERT_TRUE(myConfig->DelOneEMailServer("POP-B"));
    page->RebuildOverview();
    EXPECT_TRUE(page->myEmlsControl.empty());
    EXPECT_EQ(find<QWidget>("lbl_Dync_EmlName1"), nullptr);
    EXPECT_EQ(find<QWidget>("pan_Dync_PrjSplit1")->y(), page->lbl_DatasRealtimeOverview->height() + 32);
}

// The scroll step is 100 pixels. One 120-unit wheel notch scrolls one step, and a negative delta
// scrolls down, which raises the value.
TEST_F(HomePageTest, WheelScrollsOneLinePerNotch) {
    // A small box, so the overview scrolls.
    page->resize(800, 200);
    QScrollBar *bar = page->ScrollBox1->verticalScrollBar();
    // The box must scroll by more than two steps so that the moves below are not clamped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 300; })) << bar->maximum();
    EXPECT_EQ(bar->singleStep(), 100);
    bar->setValue(0);
    auto wheel = [&](int delta) {
        QWidget *target = page->ScrollBox1->viewport();
        const QPointF pos(10, 10);
        // Only the angle delta is set. The pixel delta stays empty, so the page works from
        // notches.
        QWheelEvent e(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &e);
    };
    wheel(-120);  // towards the user
    EXPECT_EQ(bar->value(), 100);
    wheel(-120);
    EXPECT_EQ(bar->value(), 200);
    wheel(120);
    EXPECT_EQ(bar->value(), 100);
    // A fine wheel adds up to a notch.
    wheel(-60);
    EXPECT_EQ(bar->value(), 100);
    wheel(-60);
    EXPECT_EQ(bar->value(), 200);
}

// Logger 1 has a 600 s interval and last sent 620 s ago, so it is 20 s overdue. It stays in the
// normal colour because 20 is within 600/20 = 30 s. The bar shows elapsed time capped at the
// interval, so it reads 600.
TEST_F(HomePageTest, RefreshUnderAFakeClockTurnsTheOverdueLabelRed) {
    {
        auto lock = myConfig->Lock();
        auto &d = myConfig->Projects()[0].devs[0];  // Logger 1, 600 s
        d.lastDateDT = clock - 620 * kSec;
        // Status channels 0 to 3 feed battery, charge, signal and temperature, in that order.
        // 12.46 is shown to one decimal as 12.5, in the default locale's format.
        d.staChs_All4[0].realtimeValue = 12.46;
        d.staChs_All4[3].realtimeValue = 21.0;
        // POP-A polled 100 s ago with a 300 s interval: 200 s remain (000D00H03M20S), and its bar
        // shows the 100 s elapsed.
        myConfig->EMailServers()[0].lastUpdateDT = clock - 100 * kSec;
    }
    page->RefreshOverview();
    QLabel *next = label("lbl_Dync_prj1_DevsNextDataTime1");
    ASSERT_NE(next, nullptr);
    const QColor normal = label("lbl_Dync_prj1_DevsNoDataTime1")->palette().color(QPalette::WindowText);
    EXPECT_EQ(next->text(), GetLanguageMessage(6) + "\t" + GetLanguageMessage(8) + "000D00H00M20S");
    EXPECT_EQ(next->palette().color(QPalette::WindowText), normal);
    EXPECT_EQ(find<QProgressBar>("prg_Dync_prj1_DevsNextDataTime1")->value(), 600);
    EXPECT_EQ(label("lbl_Dync_prj1_DevsBatVol1")->text(), "Battery\t" + QLocale().toString(12.5, 'f', 1) + "V");
    EXPECT_EQ(label("lbl_Dync_prj1_DevsTmpVal1")->text(), "Temperature\t" + QLocale().toString(21.0, 'f', 1) + "'C");
    EXPECT_EQ(label("lbl_Dync_prj1_DevsInteSec1")->text(),
              GetLanguageMessage(5) + "\t600" + GetLanguageKeyword("TIMEUNIT_SEC"));
    EXPECT_EQ(label("lbl_Dync_EmlNextDataTime1")->text(), GetLanguageMessage(9) + "\t000D00H03M20S");
    EXPECT_EQ(label("lbl_Dync_EmlInteSec1")->text(),
              GetLanguageMessage(10) + "\t300" + GetLanguageKeyword("TIMEUNIT_SEC"));
    EXPECT_EQ(find<QProgressBar>("prg_Dync_EmlNextDataTime1")->value(), 100);
    // The label grew with its text: it still holds it whole, and the
    // columns were placed again, so it fits between its bar and the edge.
    EXPECT_GE(next->width(), next->sizeHint().width());
    // The ASSERT inside only leaves the lambda. The checks after it are skipped for that pair, but
    // the test goes on.
    auto fits = [&](const char *labelName, const char *barName) {
        QLabel *l = label(labelName);
        auto *bar = find<QProgressBar>(barName);
        ASSERT_TRUE(l && bar);
        EXPECT_LE(l->geometry().right() + 1, page->ScrollBox1->viewport()->width()) << labelName;
        EXPECT_EQ(l->x(), bar->geometry().right() + 1 + 32) << labelName;
    };
    for (const char *d : {"1", "2"}) {
        const QString n = QString("lbl_Dync_prj1_DevsNextDataTime") + d;
        fits(n.toUtf8().constData(), ("prg_Dync_prj1_DevsNextDataTime" + QByteArray(d)).constData());
    }
    fits("lbl_Dync_EmlNextDataTime1", "prg_Dync_EmlNextDataTime1");

    // At 40 s overdue the limit of 30 s is passed, so the text turns red.
    clock += 20 * kSec;  // 640 s without data: more than 600 div 20 over
    page->RefreshOverview();
    EXPECT_EQ(next->text(), GetLanguageMessage(6) + "\t" + GetLanguageMessage(8) + "000D00H00M40S");
    EXPECT_EQ(next->palette().color(QPalette::WindowText), QColor(Qt::red));

    // New data: back in the page's colours, counting down.
    {
        auto lock = myConfig->Lock();
        // Data 100 s old leaves 500 s, which is 8 min 20 s. Message 7 replaces the overdue message
        // 8, the colour returns to normal, and the bar shows 100.
        myConfig->Projects()[0].devs[0].lastDateDT = clock - 100 * kSec;
    }
    page->RefreshOverview();
    EXPECT_EQ(next->text(), GetLanguageMessage(6) + "\t" + GetLanguageMessage(7) + "000D00H08M20S");
    EXPECT_EQ(next->palette().color(QPalette::WindowText), normal);
    EXPECT_EQ(find<QProgressBar>("prg_Dync_prj1_DevsNextDataTime1")->value(), 100);
}

TEST_F(HomePageTest, DoubleClickPaths) {
    // POP-B's poll time is kept so the test can show that polling POP-A leaves it untouched.
    TDateTime otherPoll = 0;
    {
        auto lock = myConfig->Lock();
        otherPoll = myConfig->EMailServers()[1].lastUpdateDT;
    }
    struct Case {
        const char *label;
        QStringList expected;
    };
    // A device key holds only an id, so it acts on every device with that id in project order.
    // That is why the Tunnel label also searches Bridge/Logger 1 first.
    const Case cases[] = {
        {"lbl_Dync_EmlName2", {"edit server POP-B"}},
        {"lbl_Dync_EmlNextDataTime1", {"poll POP-A"}},
        {"lbl_Dync_prj1_DevsName2", {"edit device Bridge/Logger 2"}},
        // The id 0815 is in two projects: each one, in order.
        {"lbl_Dync_prj1_DevsName1", {"edit device Bridge/Logger 1", "edit device Tunnel/Portal"}},
        {"lbl_Dync_prj3_DevsNextDataTime1", {"search Bridge/Logger 1", "search Tunnel/Portal"}},
        {"lbl_Dync_prj1_DevsNextDataTime2", {"search Bridge/Logger 2"}},
        // Labels without a key do nothing.
        {"lbl_Dync_EmlInteSec1", {}},
        {"lbl_Dync_prj1_DevsID1", {}},
    };
    // `calls` is cleared each time, so every case sees only its own double-click.
    for (const auto &c : cases) {
        calls.clear();
        doubleClick(c.label);
        EXPECT_EQ(calls, c.expected) << c.label;
    }
    // The search covers yesterday 00:00:00 to one hour after now.
    ASSERT_FALSE(spans.empty());
    // The last search runs from midnight of the day before the clock to one hour (1/24 day) after
    // it.
    EXPECT_DOUBLE_EQ(spans.back().first, dt::Encode(2026, 12, 11));
    EXPECT_NEAR(spans.back().second, clock + 1.0 / 24, 1e-9);

    // The poll restarts the server's countdown from the full interval.
    {
        auto lock = myConfig->Lock();
        // The poll sets POP-A's last update to now, so its countdown starts again from the full
        // 300 s.
        EXPECT_DOUBLE_EQ(myConfig->EMailServers()[0].lastUpdateDT, clock);
        EXPECT_DOUBLE_EQ(myConfig->EMailServers()[1].lastUpdateDT, otherPoll);
    }

    // Keys that name nothing, or are malformed, do nothing.
    calls.clear();
    // Each key fails in a different way: an unknown server, an unknown action, an unknown id, a
    // key with no action part, a type with no handler, and the empty string.
    for (const char *k : {"EML_XXX|nobody|NAME", "EML_XXX|POP-A|OTHER", "DEV_XXX|9999|DNCNT", "DEV_XXX|0815",
                          "PRJ_XXX|Bridge|NAME", ""})
        page->RunKey(QString::fromUtf8(k));
    EXPECT_TRUE(calls.isEmpty()) << calls.join(", ").toStdString();
}

// myPrjsControlCaptionInit rewrites texts and keys in place without moving anything. The longer
// server name keeps its old position until the next layout, yet the double-clicks already use the
// new names.
TEST_F(HomePageTest, ARenameRewritesCaptionsAndKeysInPlace) {
    const QRect before = label("lbl_Dync_EmlName1")->geometry();
    ASSERT_TRUE(myConfig->RenameOneEMailServer("POP-A", "POP-Alpha-Long-Name"));
    ASSERT_TRUE(myConfig->RenameOneDevice("Bridge", "Logger 2", "Logger Two"));
    page->myPrjsControlCaptionInit();
    EXPECT_EQ(label("lbl_Dync_EmlName1")->text(), "Mail server\tPOP-Alpha-Long-Name");
    EXPECT_EQ(label("lbl_Dync_EmlName1")->pos(), before.topLeft());  // placed again only at the next layout
    EXPECT_EQ(label("lbl_Dync_prj1_DevsName2")->text(), "Device\tLogger Two");
    calls.clear();
    doubleClick("lbl_Dync_EmlName1");
    doubleClick("lbl_Dync_prj1_DevsName2");
    EXPECT_EQ(calls, QStringList({"edit server POP-Alpha-Long-Name", "edit device Bridge/Logger Two"}));

    // A rename the overview was not told of is picked up by the next refresh.
    ASSERT_TRUE(myConfig->RenameOneProject("Tunnel", "Tube"));
    page->RefreshOverview();
    EXPECT_EQ(label("lbl_Dync_PrjName3")->text(), "Project\tTube");
}

// Removing a server and a device and adding a project breaks the match between controls and
// configuration. The refresh rebuilds first, which raises Generation, and then writes values into
// the new controls.
TEST_F(HomePageTest, ChangedConfigurationIsRebuiltBeforeTheRefresh) {
    const quint64 gen = page->Generation();
    // A device and a server go; a project comes: the controls no longer fit.
    ASSERT_TRUE(myConfig->DelOneDevice("Bridge", "Logger 1"));
    ASSERT_TRUE(myConfig->DelOneEMailServer("POP-A"));
    ASSERT_TRUE(myConfig->AddOneEmptyProject("Dam"));
    EXPECT_FALSE(page->MatchesConfiguration());
    {
        auto lock = myConfig->Lock();
        // Once Logger 1 is gone, Logger 2 is at index 0 in Bridge, so it fills the prj1 device 1
        // row with key 0816 and a 10 s age.
        myConfig->Projects()[0].devs[0].lastDateDT = clock - 10 * kSec;  // Logger 2 now first
    }
    page->RefreshOverview();
    EXPECT_GT(page->Generation(), gen);
    EXPECT_TRUE(page->MatchesConfiguration());
    ASSERT_EQ(page->myEmlsControl.size(), 1u);
    ASSERT_EQ(page->myPrjsControl.size(), 4u);
    ASSERT_EQ(page->myPrjsControl[0].lbl_DevsName.size(), 1u);
    EXPECT_EQ(find<QWidget>("lbl_Dync_EmlName2"), nullptr);
    EXPECT_EQ(find<QWidget>("lbl_Dync_prj1_DevsName2"), nullptr);
    EXPECT_EQ(label("lbl_Dync_EmlName1")->text(), "Mail server\tPOP-B");
    EXPECT_EQ(label("lbl_Dync_prj1_DevsName1")->text(), "Device\tLogger 2");
    EXPECT_EQ(label("lbl_Dync_PrjName4")->text(), "Project\tDam");
    EXPECT_TRUE(label("lbl_Dync_PrjName4")->isVisible());
    // The refresh wrote the device that is there now.
    EXPECT_EQ(label("lbl_Dync_prj1_DevsNoDataTime1")->text(), GetLanguageMessage(4) + "\t000D00H00M10S");
    EXPECT_EQ(label("lbl_Dync_prj1_DevsName1")->property("HelpKeyword").toString(), "DEV_XXX|0816|NAME");
    // Only one set of dynamic controls exists.
    EXPECT_EQ(page->findChildren<QLabel *>("lbl_Dync_EmlName1").size(), 1);

    // All projects gone: the refresh reads nothing that is not there.
    for (const char *p : {"Bridge", "Empty", "Tunnel", "Dam"}) ASSERT_TRUE(myConfig->DelOneProject(p));
    page->RefreshOverview();
    EXPECT_TRUE(page->myPrjsControl.empty());
    EXPECT_EQ(find<QWidget>("lbl_Dync_PrjName1"), nullptr);
}

// The zero-delay timer fires while the refresh processes events. It deletes Bridge and rebuilds,
// so the refresh must not write Bridge's values into the rows that moved up. Only the following
// refresh fills Tunnel's device, now in prj2.
TEST_F(HomePageTest, ConfigurationShrinkingInsideARefreshStopsIt) {
    // Other handlers run while the refresh processes events; one of them
    // deletes the project the refresh is about to write into.
    bool fired = false;
    QTimer::singleShot(0, [&] {
        fired = true;
        ASSERT_TRUE(myConfig->DelOneProject("Bridge"));
        page->RebuildOverview();
    });
    page->RefreshOverview();
    EXPECT_TRUE(fired);
    EXPECT_EQ(page->myPrjsControl.size(), 2u);
    EXPECT_EQ(label("lbl_Dync_PrjName1")->text(), "Project\tEmpty");
    // The next refresh writes the controls as they are now.
    page->RefreshOverview();
    EXPECT_EQ(label("lbl_Dync_prj2_DevsName1")->text(), "Device\tPortal");
}

// A nested Create_myPrjsControl call during a rebuild makes the running one start over. Afterwards
// there must be one set of controls that includes Empty's new device, the global OverviewBuilding
// flag must be cleared, and the scroll box must be visible again.
TEST_F(HomePageTest, ARebuildAskedForDuringARebuildStartsOver) {
    bool fired = false;
    QTimer::singleShot(0, [&] {
        fired = true;
        ASSERT_TRUE(myConfig->AddOneEmptyDevice("Empty", "New one"));
        page->Create_myPrjsControl();  // nested: the running one starts over
    });
    page->RebuildOverview();
    EXPECT_TRUE(fired);
    EXPECT_FALSE(OverviewBuilding.load());
    EXPECT_TRUE(page->ScrollBox1->isVisible());
    ASSERT_EQ(page->myPrjsControl[1].lbl_DevsName.size(), 1u);
    EXPECT_EQ(label("lbl_Dync_prj2_DevsName1")->text(), "Device\tNew one");
    EXPECT_TRUE(label("lbl_Dync_prj2_DevsName1")->isVisible());
    EXPECT_EQ(page->findChildren<QLabel *>("lbl_Dync_prj2_DevsName1").size(), 1);
    EXPECT_TRUE(page->MatchesConfiguration());
}

// The probe posts itself again with zero delay until the first server label exists while
// OverviewBuilding is set. It then resizes the page and asks for a layout; neither may show or
// place the half-built controls.
TEST_F(HomePageTest, ResizeDuringARebuildPlacesNothing) {
    // Once the first new control exists (the rebuild processes events), the
    // box is resized and a layout is asked for.
    bool probed = false, shownEarly = true;
    QPoint placedAt(-1, -1);
    std::function<void()> probe = [&] {
        // Once the build is over, the probe stops posting itself.
        if (!OverviewBuilding) return;
        QWidget *w = find<QWidget>("lbl_Dync_EmlName1");
        if (!w) {
            QTimer::singleShot(0, probe);
            return;
        }
        probed = true;
        page->resize(900, 700);
        page->ScrollBox1Resize();
        page->myPrjsControlPositionInit();
        shownEarly = w->isVisibleTo(w->parentWidget());
        placedAt = w->pos();
    };
    QTimer::singleShot(0, probe);
    page->Create_myPrjsControl();
    ASSERT_TRUE(probed);
    EXPECT_FALSE(shownEarly);
    // During the build the label is not yet at its final place, which is (24, title height + 32).
    EXPECT_NE(placedAt, QPoint(24, page->lbl_DatasRealtimeOverview->height() + 32));
    page->myPrjsControlPositionInit();
    EXPECT_TRUE(label("lbl_Dync_EmlName1")->isVisible());
    EXPECT_EQ(label("lbl_Dync_EmlName1")->pos(), QPoint(24, page->lbl_DatasRealtimeOverview->height() + 32));
}

// Closing is simulated with the global MainFormClosing flag and FreeDynamicControls once the first
// device row exists. The rebuild must stop, clear its flag and leave no "Dync" controls behind.
// With the flag still set, a later refresh builds nothing either.
TEST_F(HomePageTest, ClosingDuringARebuildStopsIt) {
    // The window closes (freeing the controls) while the rebuild processes
    // events after its first device.
    bool closed = false;
    std::function<void()> probe = [&] {
        if (!OverviewBuilding) return;
        if (!find("lbl_Dync_prj1_DevsName1")) {
            QTimer::singleShot(0, probe);
            return;
        }
        closed = true;
        MainFormClosing = true;
        page->FreeDynamicControls();
    };
    QTimer::singleShot(0, probe);
    page->RebuildOverview();
    ASSERT_TRUE(closed);
    EXPECT_FALSE(OverviewBuilding.load());
    for (QWidget *w : page->findChildren<QWidget *>())
        EXPECT_FALSE(w->objectName().contains("Dync")) << w->objectName().toStdString();
    EXPECT_TRUE(page->myPrjsControl.empty());
    EXPECT_TRUE(page->myEmlsControl.empty());
    // Nor does a tick write anything any more.
    page->RefreshOverview();
    EXPECT_TRUE(page->myPrjsControl.empty());
}

TEST_F(HomePageTest, FreedControlsLeaveTheTitle) {
    // Only the dynamic controls go; the static title stays.
    page->FreeDynamicControls();
    for (QWidget *w : page->findChildren<QWidget *>())
        EXPECT_FALSE(w->objectName().contains("Dync")) << w->objectName().toStdString();
    EXPECT_NE(find<QLabel>("lbl_DatasRealtimeOverview"), nullptr);
    EXPECT_TRUE(page->myEmlsControl.empty());
}

}  // namespace

// Texts that grow after the layout (a status value of five digits, a long
// new name) never run into their neighbours: the refresh lays the rows out
// again. The values show without a group separator.
TEST_F(HomePageTest, LabelsThatGrowDoNotOverlapTheirNeighbours) {
    // English (United States) is chosen because by default it groups thousands. The expected
    // "12345.6" and "13600.0" therefore show that the page formats without a group separator. The
    // previous default locale is put back at the end.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    {
        auto lock = myConfig->Lock();
        myConfig->Projects()[0].devs[0].lastDateDT = clock - 100 * kSec;
    }
    // A first refresh settles the columns of the tick's texts.
    page->RefreshOverview();
    clock += kSec;
    {
        auto lock = myConfig->Lock();
        auto &d = myConfig->Projects()[0].devs[0];
        d.staChs_All4[0].realtimeValue = 12345.6;
        d.staChs_All4[1].realtimeValue = 13600;
        d.staChs_All4[2].realtimeValue = 100;
        d.staChs_All4[3].realtimeValue = -1234.5;
    }
    // A long name widens the Name column, so the ID and InteSec labels after it have to move.
    ASSERT_TRUE(myConfig->RenameOneDevice("Bridge", "Logger 2", "Logger 2 at the north pier, upstream side"));
    page->RefreshOverview();
    EXPECT_EQ(label("lbl_Dync_prj1_DevsChgVol1")->text(), "Charge\t13600.0V");
    EXPECT_EQ(label("lbl_Dync_prj1_DevsBatVol1")->text(), "Battery\t12345.6V");
    EXPECT_EQ(label("lbl_Dync_prj1_DevsName2")->text(), "Device\tLogger 2 at the north pier, upstream side");
    auto apart = [&](const QString &a, const QString &b) {
        QLabel *l = label(a), *r = label(b);
        ASSERT_TRUE(l && r);
        EXPECT_TRUE(l->isVisible() && r->isVisible());
        // Each pair must keep at least the 32-pixel gap and stay on the same row.
        EXPECT_LE(l->geometry().right() + 1 + 32, r->x()) << a.toStdString() << " runs into " << b.toStdString();
        EXPECT_EQ(l->y(), r->y());
    };
    for (const QString d : {"1", "2"}) {
        const QString p = "lbl_Dync_prj1_Devs";
        apart(p + "Name" + d, p + "ID" + d);
        apart(p + "ID" + d, p + "InteSec" + d);
        apart(p + "BatVol" + d, p + "ChgVol" + d);
        apart(p + "ChgVol" + d, p + "SigVal" + d);
        apart(p + "SigVal" + d, p + "TmpVal" + d);
    }
    QLocale::setDefault(before);
}
