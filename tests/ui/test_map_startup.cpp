// The main window and its map page: the start-up sequence loads the map when
// the map page is the start page; otherwise the first visit loads it; a map
// that cannot be loaded at start shows message 15 and the start goes on. On
// an X display with OpenGL the main window stays a plain window after the
// map was shown (the browser is composed in a window of its own).
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QWebEngineView>
#include <QWindow>
#include <unistd.h>

#include "acquisition/scheduler.h"
#include "config/config.h"
#include "services/language.h"
#include "services/utils.h"
#include "support/files.h"
#include "support/private_xserver.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/form_project.h"
#include "ui/form_main.h"
#include "ui/msgbox.h"
#include "ui/pages/map/mappage.h"
#include "ui/pages/search/searchpage.h"

namespace {

class MapStartupTest : public RunFolderTest {
protected:
    void SetUp() override {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        RunFolderTest::SetUp();
    }

    // The start page, and the map's files beside map.html (or no map.html).
    void prepare(int defaultPage, bool withMap) {
        editConfig("defaultPage=\"0\"", "defaultPage=\"" + QByteArray::number(defaultPage) + "\"");
        loadConfig();
        if (withMap) {
            const QString run = qEnvironmentVariable("VARN_BINARY_DIR") + "/run/";
            ASSERT_TRUE(QFile::link(run + "map", path("map")));
        } else {
            ASSERT_TRUE(QFile::remove(path("map.html")));
        }
    }

    std::unique_ptr<TForm_Main> start() {
        std::unique_ptr<TForm_Main> f(makeMainWindow());
        Form_Main = f.get();
        f->closeWaitMs = 2000;
        f->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return f->StartupDone(); }, 5000));
        return f;
    }

    static bool waitLoaded(TMapPage *p) {
        return QTest::qWaitFor([p] { return p->MapLoaded; }, 30000);
    }
};

// Set in the copy of this test program that the test below runs on X.
constexpr char kOnXEnv[] = "VARN_TEST_MAP_ON_X";

}  // namespace

TEST_F(MapStartupTest, MapStartPageLoadsDuringStartup) {
    prepare(1, true);
    auto f = start();
    TMapPage *m = f->mapPage();
    EXPECT_EQ(f->PageControl1->currentWidget(), m);
    EXPECT_TRUE(f->StartupTrace().contains("LoadMap"));
    ASSERT_NE(m->WebBrowserMap, nullptr);
    ASSERT_TRUE(waitLoaded(m));
    EXPECT_FALSE(boxes.contains(GetLanguageMessage(15)));
    // The example's one project has its marker.
    EXPECT_EQ(EvalJs(m->WebBrowserMap, "mapState().markers.length").toInt(), 1);
    f->close();
}

TEST_F(MapStartupTest, OtherStartPageLoadsTheMapOnItsFirstVisit) {
    prepare(0, true);
    auto f = start();
    TMapPage *m = f->mapPage();
    // No browser engine until the map is shown.
    EXPECT_EQ(m->WebBrowserMap, nullptr);
    EXPECT_EQ(f->findChild<QWebEngineView *>(), nullptr);
    f->PageControl1->setCurrentIndex(2);
    EXPECT_EQ(m->WebBrowserMap, nullptr);
    f->PageControl1->setCurrentIndex(1);
    ASSERT_NE(m->WebBrowserMap, nullptr);
    ASSERT_TRUE(waitLoaded(m));
    // Later visits keep the loaded map.
    QWebEngineView *view = m->WebBrowserMap;
    f->PageControl1->setCurrentIndex(0);
    f->PageControl1->setCurrentIndex(1);
    EXPECT_EQ(m->WebBrowserMap, view);
    EXPECT_TRUE(m->MapLoaded);
    f->close();
}

TEST_F(MapStartupTest, MissingMapAtStartShowsMessage15AndTheStartGoesOn) {
    prepare(1, false);
    auto f = start();
    EXPECT_TRUE(boxes.contains(GetLanguageMessage(15))) << boxes.join(" | ").toStdString();
    EXPECT_FALSE(f->mapPage()->MapLoaded);
    // The steps after it ran.
    EXPECT_TRUE(f->StartupTrace().contains("StartTimers"));
    EXPECT_TRUE(f->Timer1->isActive());
    f->close();
}

TEST_F(MapStartupTest, ProjectDialogFromTheMarkerMenuMovesTheMarker) {
    prepare(1, true);
    CreateDialogForms();
    auto f = start();
    TMapPage *m = f->mapPage();
    ASSERT_TRUE(waitLoaded(m));
    QString prjName;
    {
        auto lock = myConfig->Lock();
        ASSERT_FALSE(myConfig->Projects().empty());
        prjName = myConfig->Projects()[0].name;
    }
    m->MapMarkerIndex = 0;
    // The dialog opens for the marker's project; OK with a new longitude.
    QString shownFor;
    QTimer::singleShot(200, [&] {
        shownFor = Form_ProjectProperty->edt_name->text();
        Form_ProjectProperty->edt_Long->setText("100.5");
        Form_ProjectProperty->btn_OK->click();
    });
    m->menu_PrjProperty->trigger();
    EXPECT_EQ(shownFor, prjName);
    EXPECT_TRUE(Form_ProjectProperty->clickOK);
    {
        auto lock = myConfig->Lock();
        EXPECT_DOUBLE_EQ(myConfig->Projects()[0].longitude, 100.5);
    }
    // The saved edit reloaded the map with the marker at the new place.
    ASSERT_TRUE(waitLoaded(m));
    EXPECT_DOUBLE_EQ(EvalJs(m->WebBrowserMap, "mapState().markers[0].lng").toDouble(), 100.5);
    f->close();
    f.reset();
    DestroyDialogForms();
}

TEST_F(MapStartupTest, MarkerDataSearchSearchesAllDevicesOfTheProject) {
    prepare(1, true);
    auto f = start();
    TMapPage *m = f->mapPage();
    TSearchPage *sp = f->searchPage();
    QString prjName;
    {
        auto lock = myConfig->Lock();
        ASSERT_FALSE(myConfig->Projects().empty());
        prjName = myConfig->Projects()[0].name;
    }
    // The search page stood on all projects (device combo disabled).
    sp->cbb_PrjName->setCurrentIndex(sp->cbb_PrjName->count() - 1);
    sp->cbb_PrjNameChange();
    ASSERT_FALSE(sp->cbb_DevName->isEnabled());

    m->MapMarkerIndex = 0;
    m->menu_PrjDataSearch->trigger();
    EXPECT_EQ(f->PageControl1->currentIndex(), 3);
    EXPECT_EQ(sp->cbb_PrjName->currentText(), prjName);
    // Every device of that project, not of every project.
    EXPECT_TRUE(sp->cbb_DevName->isEnabled());
    EXPECT_EQ(sp->cbb_DevName->currentIndex(), sp->cbb_DevName->count() - 1);
    const TSearchRequest request = sp->CurrentRequest(TSearchTable::Original);
    EXPECT_FALSE(request.allDevices);
    EXPECT_EQ(request.devIDs, myConfig->GetDevIDsFromPrjName(prjName));
    // From yesterday 00:00 to an hour from now.
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(sp->dtpckr_startDate->date(), now.date().addDays(-1));
    EXPECT_EQ(sp->tmpckr_startTime->time(), QTime(0, 0));
    const QDateTime end(sp->dtpckr_endDate->date(), sp->tmpckr_endTime->time());
    EXPECT_LE(std::abs(end.secsTo(now.addSecs(3600))), 120);
    sp->WaitIdle();
    EXPECT_TRUE(boxes.isEmpty() || boxes == QStringList{GetLanguageMessage(14)}) << boxes.join(" | ").toStdString();

    // A marker whose project is gone searches nothing.
    f->PageControl1->setCurrentIndex(1);
    m->MapMarkerIndex = 50;
    m->menu_PrjDataSearch->trigger();
    EXPECT_EQ(f->PageControl1->currentIndex(), 1);
    f->close();
}

// Once a window holds a widget that draws into a texture (the browser), Qt
// composes the whole window through OpenGL at every update: the overview's
// countdowns would redraw the main window so every second, on the CPU where
// there is no graphics card. The map shown and left, the main window is
// still the plain window it was. The offscreen platform has no OpenGL, so
// the test runs itself again on a private X server that has it.
TEST_F(MapStartupTest, TheMainWindowIsNotComposedThroughOpenGLAfterTheMap) {
    if (!qEnvironmentVariableIsSet(kOnXEnv)) {
        TPrivateXServer x(QStringLiteral("1366x768x24"));
        ASSERT_FALSE(x.display.isEmpty()) << "Xvfb did not start";
        QProcess p;
        QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
        pe.insert("QT_QPA_PLATFORM", "xcb");
        pe.insert("DISPLAY", x.display);
        pe.insert(kOnXEnv, "1");
        // Mesa's renderer without a JIT: under the sanitizer, the compiler
        // of llvmpipe registering its code's unwind tables allocates inside
        // the unwinder's lock, and the sanitizer's full unwinding of that
        // allocation waits on the same lock for ever.
        pe.insert("GALLIUM_DRIVER", "softpipe");
        // Under the sanitizer: the OpenGL driver leaves its allocations of a
        // window's buffer swap at exit and is unloaded before the leak check,
        // so they cannot be told by library; every other check stays on.
        if (pe.contains("ASAN_OPTIONS")) pe.insert("ASAN_OPTIONS", pe.value("ASAN_OPTIONS") + ":detect_leaks=0");
        p.setProcessEnvironment(pe);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=MapStartupTest.TheMainWindowIsNotComposedThroughOpenGLAfterTheMap"});
        if (!p.waitForFinished(180000)) {
            p.kill();
            p.waitForFinished(5000);
            FAIL() << "the run on X did not end: " << p.readAll().toStdString();
        }
        const QByteArray out = p.readAll();
        EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        return;
    }
    prepare(0, true);
    auto f = start();
    TMapPage *m = f->mapPage();
    QWindow *const window = f->windowHandle();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->surfaceType(), QSurface::RasterSurface);
    f->PageControl1->setCurrentIndex(1);
    ASSERT_TRUE(waitLoaded(m));
    ASSERT_EQ(EvalJs(m->WebBrowserMap, "mapState().markers.length").toInt(), 1);
    // Back on the overview, whose countdowns go on.
    f->PageControl1->setCurrentIndex(0);
    const auto ticks = TimerTicks.load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return TimerTicks.load() > ticks + 1; }, 5000));
    // Neither made anew for OpenGL nor composed through it.
    EXPECT_EQ(f->windowHandle(), window);
    EXPECT_EQ(f->windowHandle()->surfaceType(), QSurface::RasterSurface);
    // Shown again, the map fills its place below the bar, markers and all.
    f->PageControl1->setCurrentIndex(1);
    const QSize place(m->width(), m->height() - m->panel_MapTop->height());
    EXPECT_TRUE(QTest::qWaitFor([&] { return m->WebBrowserMap->size() == place; }, 5000))
        << m->WebBrowserMap->width() << "x" << m->WebBrowserMap->height() << " in " << place.width() << "x"
        << place.height();
    EXPECT_EQ(EvalJs(m->WebBrowserMap, "mapState().markers.length").toInt(), 1);
    EXPECT_EQ(f->windowHandle()->surfaceType(), QSurface::RasterSurface);
    f->close();
}
