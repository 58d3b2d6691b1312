// The main window and its map page: the start-up sequence loads the map when
// the map page is the start page; otherwise the first visit loads it; a map
// that cannot be loaded at start shows message 15 and the start goes on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <sqlite3.h>

#include "acquisition/scheduler.h"
#include "config/config.h"
#include "services/language.h"
#include "services/utils.h"
#include "support/files.h"
#include "ui/form_main.h"
#include "ui/msgbox.h"
#include "ui/pages/map/mappage.h"

namespace {

class MapStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        ASSERT_TRUE(dir.isValid());
        const QString src = qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/";
        WriteFileBytes(dir.filePath("language.xml"), ReadFileBytes(src + "language.xml"));
        QDir(dir.path()).mkdir("img");
        WriteFileBytes(dir.filePath("img/banner.png"), ReadFileBytes(src + "img/banner.png"));
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(dir.filePath("DATA.mdb").toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, ReadFileBytes(src + "schema.sql").constData(), nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        AppDir = dir.path() + "/";
        TimerTicks = 0;
        MainFormClosing = false;
        SetMessageBoxHandler([this](QWidget *, const QString &text, TMsgKind) { boxes << text; });
    }
    void TearDown() override {
        SetMessageBoxHandler(nullptr);
        delete myConfig;
        myConfig = nullptr;
    }

    // config.xml with the start page, and the map page beside it (or not).
    void prepare(int defaultPage, bool withMap) {
        const QString src = qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/";
        QByteArray cfg = ReadFileBytes(src + "config.xml");
        cfg.replace("defaultPage=\"0\"", "defaultPage=\"" + QByteArray::number(defaultPage) + "\"");
        WriteFileBytes(dir.filePath("config.xml"), cfg);
        if (withMap) {
            const QString run = qEnvironmentVariable("VARN_BINARY_DIR") + "/run/";
            ASSERT_TRUE(QFile::copy(run + "map.html", dir.filePath("map.html")));
            ASSERT_TRUE(QFile::link(run + "map", dir.filePath("map")));
        }
        myConfig = new TConfig(AppDir + "config.xml");
    }

    std::unique_ptr<TForm_Main> start() {
        auto f = std::make_unique<TForm_Main>();
        Form_Main = f.get();
        f->closeWaitMs = 2000;
        f->onClosed = [](int) {};
        f->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return f->StartupDone(); }, 5000));
        return f;
    }

    static bool waitLoaded(TMapPage *p) { return QTest::qWaitFor([p] { return p->MapLoaded; }, 30000); }

    QTemporaryDir dir;
    QStringList boxes;
};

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
    QVariant n;
    bool done = false;
    m->WebBrowserMap->page()->runJavaScript("mapState().markers.length", [&](const QVariant &v) {
        n = v;
        done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_EQ(n.toInt(), 1);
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
