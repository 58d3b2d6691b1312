// The map page in a real browser engine, offscreen and with no network:
// map.html of the run folder loads, reports LOADED, gets one marker and one
// label per project; real mouse input on the map and on a marker reaches
// the page's handlers through the refused "MAPEVENT" navigations.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "config/config.h"
#include "services/utils.h"
#include "support/files.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/msgbox.h"
#include "ui/pages/map/mappage.h"
#include "ui/pages/map/webmap.h"

namespace {

constexpr int kLoadTimeoutMs = 30000;

QString runMapFile() { return qEnvironmentVariable("VARN_BINARY_DIR") + "/run/map.html"; }

// Records every address the browser requests.
class TRequestLog : public QWebEngineUrlRequestInterceptor {
public:
    void interceptRequest(QWebEngineUrlRequestInfo &info) override { urls << info.requestUrl(); }
    QList<QUrl> urls;
};

// The browser's input widget (mouse events go there).
QWidget *input(QWebEngineView *view) { return view->focusProxy() ? view->focusProxy() : view; }

// Moves the mouse over a widget as the display does: to the native window
// under it, which for the browser is a window of its own.
void moveMouse(QWidget *w, QPoint pos) { QTest::mouseMove(w->window()->windowHandle(), w->mapTo(w->window(), pos)); }

class MapPageTest : public RunFolderTest {
protected:
    static void SetUpTestSuite() {
        // The engine runs without its sandbox (root in CI) and without a GPU.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }

    void SetUp() override {
        ASSERT_TRUE(QFile::exists(runMapFile())) << "build the run folder first: " << runMapFile().toStdString();
        RunFolderTest::SetUp();
        if (HasFatalFailure()) return;
        {
            auto lock = myConfig->Lock();
            TProjects &p = myConfig->Projects();
            p.clear();
            // Blank notes give the name as marker text; names that look like
            // markup or script are shown as they stand.
            p.push_back({"Dam \"North\" </script><img src=x onerror=\"window.pwned=1\">", 116.391, 39.9, "", {}});
            p.push_back({"Bridge B", 116.45, 39.95, "Note of B\nline 2", {}});
            p.push_back({"Pump C", 116.36, 39.88, "   ", {}});
        }
        // The run folder's map.html (AppDir) with the files it loads.
        ASSERT_TRUE(QFile::link(QFileInfo(runMapFile()).absolutePath() + "/map", path("map")));
        page = std::make_unique<TMapPage>();
        page->resize(1000, 700);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }

    void TearDown() override {
        page.reset();
        RunFolderTest::TearDown();
    }

    void loadAndWait() {
        page->LoadMapIfNeeded();
        ASSERT_TRUE(page->WebBrowserMap);
        QElapsedTimer t;
        t.start();
        while (!page->MapLoaded && t.elapsed() < kLoadTimeoutMs) QTest::qWait(20);
        ASSERT_TRUE(page->MapLoaded) << "no LOADED event from map.html";
        // The script calls made on LOADED have run once a later call answers.
        EvalJs(page->WebBrowserMap, "1");
    }

    QVariantMap state() { return EvalJs(page->WebBrowserMap, "mapState()").toMap(); }

    // Waits until more events than before were handled.
    bool waitEvents(int before, int timeoutMs = 5000) {
        QElapsedTimer t;
        t.start();
        while (page->HandledEvents() <= before && t.elapsed() < timeoutMs) QTest::qWait(10);
        return page->HandledEvents() > before;
    }

    // A point on the marker's icon (the icon stands above its position).
    QPoint markerIconPoint(int index) {
        const QVariantMap p = EvalJs(page->WebBrowserMap, QString("markerPoint(%1)").arg(index)).toMap();
        return QPoint(qRound(p["x"].toDouble()), qRound(p["y"].toDouble()) - 20);
    }

    std::unique_ptr<TMapPage> page;
};

}  // namespace

TEST_F(MapPageTest, NoBrowserUntilTheMapIsFirstLoaded) {
    EXPECT_EQ(page->WebBrowserMap, nullptr);
    EXPECT_EQ(page->findChild<QWebEngineView *>(), nullptr);
    EXPECT_EQ(page->objectName(), "TabSheet_Map");
    EXPECT_EQ(page->panel_MapTop->height(), 48);
    for (const char *name : {"lbl_RealtimeMapCoor", "edt_RealtimeLong", "edt_RealtimeLat", "lbl_ClickPickCoor",
                             "edt_ClickLong", "edt_ClickLat", "btn_CopyCoorToClipboard", "pMenu_PrjMarker"})
        EXPECT_NE(page->findChild<QObject *>(name), nullptr) << name;
    EXPECT_NE(page->findChild<QAction *>("menu_PrjDataSearch"), nullptr);
    EXPECT_NE(page->findChild<QAction *>("menu_PrjProperty"), nullptr);
}

TEST_F(MapPageTest, LoadedPagePutsAMarkerAndALabelPerProject) {
    TRequestLog requests;
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(&requests);
    loadAndWait();
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr);
    // Everything the page loaded came from files: it needs no network.
    ASSERT_FALSE(requests.urls.isEmpty());
    for (const QUrl &u : requests.urls) EXPECT_TRUE(u.isLocalFile()) << u.toString().toStdString();
    EXPECT_EQ(page->WebBrowserMap->objectName(), "WebBrowserMap");
    const QVariantMap s = state();
    const QVariantList markers = s["markers"].toList();
    const QVariantList labels = s["labels"].toList();
    ASSERT_EQ(markers.size(), 3);
    ASSERT_EQ(labels.size(), 3);
    const QString dam = "Dam \"North\" </script><img src=x onerror=\"window.pwned=1\">";
    const QString texts[] = {dam, "Note of B\nline 2", "Pump C"};
    const QString names[] = {dam, "Bridge B", "Pump C"};
    const double lngs[] = {116.391, 116.45, 116.36};
    for (int i = 0; i < 3; ++i) {
        const QVariantMap m = markers[i].toMap();
        EXPECT_EQ(m["id"].toString(), QString::number(i));
        EXPECT_EQ(m["text"].toString(), texts[i]);
        EXPECT_DOUBLE_EQ(m["lng"].toDouble(), lngs[i]);
        // The label shows the name as text.
        EXPECT_EQ(labels[i].toMap()["text"].toString(), names[i]);
    }
    EXPECT_FALSE(EvalJs(page->WebBrowserMap, "window.pwned === 1").toBool());
    EXPECT_EQ(EvalJs(page->WebBrowserMap, "document.querySelectorAll('img[src=\"x\"]').length").toInt(), 0);
    // Centred on the default position and zoom.
    EXPECT_NEAR(s["center"].toMap()["lng"].toDouble(), 116.404, 1e-6);
    EXPECT_NEAR(s["center"].toMap()["lat"].toDouble(), 39.915, 1e-6);
    EXPECT_EQ(s["zoom"].toInt(), 12);
    // No tile folder beside the page: the countries' outline is the base.
    EXPECT_TRUE(s["outline"].toBool());
    EXPECT_GT(s["countries"].toInt(), 200);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
    // Shown again, the loaded map stays as it is.
    const int before = page->HandledEvents();
    page->LoadMapIfNeeded();
    EXPECT_FALSE(waitEvents(before, 300)) << "the map loaded again";
    EXPECT_EQ(page->HandledEvents(), before);
    EXPECT_EQ(state()["markers"].toList().size(), 3);
}

TEST_F(MapPageTest, ClicksAndMovesOnTheMapFillThePositionEdits) {
    loadAndWait();
    QWidget *in = input(page->WebBrowserMap);
    QGuiApplication::clipboard()->clear();
    // Far from every marker.
    int before = page->HandledEvents();
    moveMouse(in, QPoint(80, 600));
    moveMouse(in, QPoint(90, 610));
    ASSERT_TRUE(waitEvents(before));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !page->edt_RealtimeLong->text().isEmpty() && !page->edt_RealtimeLat->text().isEmpty(); }, 5000));
    EXPECT_FALSE(page->edt_RealtimeLong->text().isEmpty());
    EXPECT_FALSE(page->edt_RealtimeLat->text().isEmpty());
    bool ok = false;
    EXPECT_LT(page->edt_RealtimeLong->text().toDouble(&ok), 116.404);  // left of the centre
    EXPECT_TRUE(ok) << page->edt_RealtimeLong->text().toStdString();

    before = page->HandledEvents();
    QTest::mouseClick(in, Qt::LeftButton, {}, QPoint(900, 120));
    QElapsedTimer t;
    t.start();
    while (page->edt_ClickLong->text().isEmpty() && t.elapsed() < 5000) QTest::qWait(10);
    const QString lng = page->edt_ClickLong->text(), lat = page->edt_ClickLat->text();
    ASSERT_FALSE(lng.isEmpty());
    EXPECT_GT(lng.toDouble(), 116.404);  // right of the centre
    EXPECT_GT(lat.toDouble(), 39.915);   // above it
    EXPECT_EQ(QGuiApplication::clipboard()->text(), lng + "|" + lat);
    // The copy button joins the click edits the same way.
    page->edt_ClickLong->setText("1.5");
    page->edt_ClickLat->setText("-2");
    page->btn_CopyCoorToClipboard->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "1.5|-2");
    // Clicks on the map open nothing.
    EXPECT_FALSE(page->pMenu_PrjMarker->isVisible());
    EXPECT_EQ(page->MapMarkerIndex, -1);
}

TEST_F(MapPageTest, MarkerClicksOpenThePropertiesOrTheMenu) {
    QStringList edited;
    bool saveEdit = false;
    page->editProject = [&](const QString &name) {
        edited << name;
        if (saveEdit) {
            // The dialog moved the project.
            auto lock = myConfig->Lock();
            myConfig->Projects()[0].longitude = 117.25;
        }
        return saveEdit;
    };
    QStringList searched;
    TDateTime from = 0, to = 0;
    page->searchProject = [&](const QString &name, TDateTime a, TDateTime b) {
        searched << name;
        from = a;
        to = b;
    };
    loadAndWait();
    QWidget *in = input(page->WebBrowserMap);

    // Left click on project 1's marker: its properties.
    QTest::mouseClick(in, Qt::LeftButton, {}, markerIconPoint(1));
    QElapsedTimer t;
    t.start();
    while (edited.isEmpty() && t.elapsed() < 5000) QTest::qWait(10);
    EXPECT_EQ(edited, QStringList{"Bridge B"});
    EXPECT_EQ(page->MapMarkerIndex, 1);
    EXPECT_TRUE(page->MapLoaded);  // not saved: the map stays

    // Right click on project 0's marker: the marker menu.
    QTest::mouseClick(in, Qt::RightButton, {}, markerIconPoint(0));
    t.restart();
    while (!page->pMenu_PrjMarker->isVisible() && t.elapsed() < 5000) QTest::qWait(10);
    EXPECT_TRUE(page->pMenu_PrjMarker->isVisible());
    EXPECT_EQ(page->MapMarkerIndex, 0);
    page->pMenu_PrjMarker->hide();
    EXPECT_TRUE(page->edt_ClickLong->text().isEmpty());  // the marker's click is not the map's

    // The menu's search: the project over yesterday 00:00 to an hour ahead.
    page->menu_PrjDataSearch->trigger();
    ASSERT_EQ(searched.size(), 1);
    EXPECT_EQ(searched[0], myConfig->Projects()[0].name);
    const TDateTime now = dt::Now();
    EXPECT_DOUBLE_EQ(from, dt::DateOf(now) - 1);
    EXPECT_NEAR(to, now + 1.0 / 24, 1.0 / 86400 * 5);

    // The menu's properties, saved with a new position: the map loads again
    // and the marker stands at the new place.
    saveEdit = true;
    page->menu_PrjProperty->trigger();
    EXPECT_EQ(edited.size(), 2);
    EXPECT_EQ(edited.back(), myConfig->Projects()[0].name);
    EXPECT_FALSE(page->MapLoaded);
    t.restart();
    while (!page->MapLoaded && t.elapsed() < kLoadTimeoutMs) QTest::qWait(20);
    ASSERT_TRUE(page->MapLoaded);
    EvalJs(page->WebBrowserMap, "1");
    const QVariantList markers = state()["markers"].toList();
    ASSERT_EQ(markers.size(), 3);
    EXPECT_DOUBLE_EQ(markers[0].toMap()["lng"].toDouble(), 117.25);
}

TEST_F(MapPageTest, MarkerIdsOutsideTheProjectListOpenNothing) {
    int edits = 0, searches = 0;
    page->editProject = [&](const QString &) { return ++edits, false; };
    page->searchProject = [&](const QString &, TDateTime, TDateTime) { ++searches; };
    loadAndWait();
    for (const char *ev : {"MAPEVENT|MARKER|99|ONCLICK|RIGHT", "MAPEVENT|MARKER|-1|ONCLICK|LEFT"}) {
        const int before = page->HandledEvents();
        EvalJs(page->WebBrowserMap, QString("location.href = 'http://mapevent.invalid/%1'").arg(ev));
        ASSERT_TRUE(waitEvents(before)) << ev;
    }
    EXPECT_EQ(page->MapMarkerIndex, -1);
    EXPECT_FALSE(page->pMenu_PrjMarker->isVisible());
    // The menu items check the index too (the list may change after a click).
    page->MapMarkerIndex = 3;
    ASSERT_TRUE(TriggerAction(page.get(), "menu_PrjDataSearch"));
    ASSERT_TRUE(TriggerAction(page.get(), "menu_PrjProperty"));
    EXPECT_EQ(edits, 0);
    EXPECT_EQ(searches, 0);
    EXPECT_TRUE(page->MapLoaded);
}

TEST_F(MapPageTest, MalformedEventsAreShownAndChangeNothing) {
    loadAndWait();
    page->MapMarkerIndex = 2;
    page->edt_ClickLong->setText("keep");
    for (const char *ev :
         {"MAPEVENT|MARKER|abc|ONCLICK|LEFT", "MAPEVENT|MAP|0|ONCLICK|1", "MAPEVENT|MAP|0|LOADED|maybe"}) {
        const int before = page->HandledEvents();
        EvalJs(page->WebBrowserMap, QString("location.href = 'http://mapevent.invalid/%1'").arg(ev));
        ASSERT_TRUE(waitEvents(before)) << ev;
    }
    EXPECT_EQ(boxes.size(), 3) << boxes.join("; ").toStdString();
    EXPECT_EQ(page->MapMarkerIndex, 2);
    EXPECT_EQ(page->edt_ClickLong->text(), "keep");
    EXPECT_TRUE(page->MapLoaded);
    // The refused navigations left the document and its markers in place.
    EXPECT_EQ(state()["markers"].toList().size(), 3);
}

TEST_F(MapPageTest, ProjectChangesLoadTheMapAgain) {
    loadAndWait();
    {
        auto lock = myConfig->Lock();
        myConfig->Projects().push_back({"New D", 10.5, -20.25, "", {}});
    }
    page->ResetMap();  // shown: loads at once
    EXPECT_FALSE(page->MapLoaded);
    QElapsedTimer t;
    t.start();
    while (!page->MapLoaded && t.elapsed() < kLoadTimeoutMs) QTest::qWait(20);
    ASSERT_TRUE(page->MapLoaded);
    EvalJs(page->WebBrowserMap, "1");
    const QVariantList markers = state()["markers"].toList();
    ASSERT_EQ(markers.size(), 4);
    EXPECT_EQ(markers[3].toMap()["text"].toString(), "New D");
    EXPECT_DOUBLE_EQ(markers[3].toMap()["lat"].toDouble(), -20.25);

    // Hidden, the page only forgets; its next visit loads.
    page->hide();
    page->ResetMap();
    EXPECT_FALSE(QTest::qWaitFor([&] { return page->MapLoaded; }, 300)) << "a hidden page loaded the map";
    EXPECT_FALSE(page->MapLoaded);
    page->show();
    page->LoadMapIfNeeded();
    t.restart();
    while (!page->MapLoaded && t.elapsed() < kLoadTimeoutMs) QTest::qWait(20);
    ASSERT_TRUE(page->MapLoaded);

    // A project moved by an edit that did not reset the map: the next visit
    // builds the markers again all the same.
    {
        auto lock = myConfig->Lock();
        myConfig->Projects()[1].lat = 39.5;
    }
    page->LoadMapIfNeeded();
    EXPECT_FALSE(page->MapLoaded);
    t.restart();
    while (!page->MapLoaded && t.elapsed() < kLoadTimeoutMs) QTest::qWait(20);
    ASSERT_TRUE(page->MapLoaded);
    EvalJs(page->WebBrowserMap, "1");
    EXPECT_DOUBLE_EQ(state()["markers"].toList()[1].toMap()["lat"].toDouble(), 39.5);
    // Unchanged projects: a visit keeps the map.
    page->LoadMapIfNeeded();
    EXPECT_TRUE(page->MapLoaded);
}

TEST_F(MapPageTest, NoProjectStillEndsLoaded) {
    {
        auto lock = myConfig->Lock();
        myConfig->Projects().clear();
    }
    loadAndWait();
    const QVariantMap s = state();
    EXPECT_EQ(s["markers"].toList().size(), 0);
    // Not centred on the default position either.
    EXPECT_GT(std::abs(s["center"].toMap()["lng"].toDouble() - 116.404), 1.0);
}

TEST_F(MapPageTest, BridgeCallsNeedTheLoadedMapFile) {
    QWebEngineView *view = nullptr;
    EXPECT_THROW(TWebMap(view, runMapFile()), std::runtime_error);
    QWebEngineView real;
    view = &real;
    EXPECT_THROW(TWebMap(view, dir.filePath("no-such-map.html")), std::runtime_error);
    TWebMap bridge(view, runMapFile());
    // The bridge uses the browser the variable holds at each call.
    view = nullptr;
    EXPECT_THROW(bridge.AddMarker("A", "0", 1, 2), std::runtime_error);
    QWebEngineView other;
    view = &other;  // shows no map file
    EXPECT_THROW(bridge.Addlabel("A", 1, 2), std::runtime_error);
    EXPECT_THROW(bridge.SetCenter(1, 2, 3), std::runtime_error);
    EXPECT_THROW(bridge.SetCenter("China", 3), std::runtime_error);
}

TEST_F(MapPageTest, MissingMapFileIsAClearError) {
    ASSERT_TRUE(QFile::remove(path("map.html")));
    try {
        page->LoadMapIfNeeded();
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(QString(e.what()).indexOf("map.html"), -1) << e.what();
    }
    EXPECT_FALSE(page->MapLoaded);
}

TEST_F(MapPageTest, LocalTilesReplaceTheOutline) {
    // A tiles folder beside map.html.
    QDir(dir.path()).mkpath("tiles/0/0");
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(Qt::darkGreen);
    ASSERT_TRUE(tile.save(dir.filePath("tiles/0/0/0.png")));
    loadAndWait();
    QElapsedTimer t;
    t.start();
    while (state()["outline"].toBool() && t.elapsed() < 5000) QTest::qWait(20);
    EXPECT_FALSE(state()["outline"].toBool());
    EXPECT_EQ(state()["markers"].toList().size(), 3);
}

TEST_F(MapPageTest, LoadedTrueSetsLoadedWithoutMarkers) {
    loadAndWait();
    page->ResetMap();  // reloads: a fresh document
    const int before = page->HandledEvents();
    QElapsedTimer t;
    t.start();
    // The fresh document's own LOADED false comes first; answer it with true
    // from a page that claims its markers.
    while (page->HandledEvents() == before && t.elapsed() < kLoadTimeoutMs) QTest::qWait(10);
    page->MapLoaded = false;
    page->HandleMapEvent("http://mapevent.invalid/MAPEVENT|MAP|0|LOADED|TRUE");
    EXPECT_TRUE(page->MapLoaded);
    const int markers = state()["markers"].toList().size();
    page->HandleMapEvent("http://mapevent.invalid/MAPEVENT|MAP|0|LOADED|1");
    EvalJs(page->WebBrowserMap, "1");
    EXPECT_EQ(state()["markers"].toList().size(), markers);  // nothing added
    // A visit keeps it.
    page->LoadMapIfNeeded();
    EXPECT_TRUE(page->MapLoaded);
}

TEST_F(MapPageTest, EventsInQuickSuccessionAllArriveInOrder) {
    loadAndWait();
    const int before = page->HandledEvents();
    // Five clicks on the map within one script task.
    EvalJs(page->WebBrowserMap, R"(
        var box = document.getElementById('map').getBoundingClientRect();
        for (var i = 0; i < 5; ++i) {
            document.getElementById('map').dispatchEvent(new MouseEvent('click', {
                bubbles: true, cancelable: true, clientX: box.left + 100 + 150 * i, clientY: box.top + 500}));
        }
        1)");
    QElapsedTimer t;
    t.start();
    while (page->HandledEvents() < before + 5 && t.elapsed() < 5000) QTest::qWait(10);
    EXPECT_EQ(page->HandledEvents(), before + 5);
    // The last click is the one shown: the rightmost.
    const QString lastLong = page->edt_ClickLong->text();
    EvalJs(page->WebBrowserMap, R"(
        var box = document.getElementById('map').getBoundingClientRect();
        document.getElementById('map').dispatchEvent(new MouseEvent('click', {
            bubbles: true, cancelable: true, clientX: box.left + 100, clientY: box.top + 500}));
        1)");
    t.restart();
    while (page->HandledEvents() < before + 6 && t.elapsed() < 5000) QTest::qWait(10);
    EXPECT_GT(lastLong.toDouble(), page->edt_ClickLong->text().toDouble());
}
