/*
 * Test-fixture routines for a run folder, plus free helpers for widget tests. resetGlobals tears
 * process-wide state down in a fixed order: mail runs are stopped first, then the plain globals
 * are cleared, then realtime trimming is stopped before the pool, language and config are freed,
 * and last the background backup is ended and its outcome collected. SetUp resets, points AppDir
 * at the temporary folder, routes message boxes into boxes and, unless autoPrepare is off, lays
 * the folder out and reads its config. TearDown flushes deferred deletions before the same reset.
 */
#include "support/ui/runfolder_fixture.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "acquisition/dbstore.h"
#include "acquisition/mailrun.h"
#include "acquisition/scheduler.h"
#include "config/config.h"
#include "services/connpool.h"
#include "services/language.h"
#include "services/utils.h"
#include "support/db_fixture.h"
#include "support/files.h"
#include "ui/form_main.h"
#include "ui/mainstate.h"
#include "ui/msgbox.h"

void RunFolderTest::resetGlobals() {
    // Nothing of a previous test runs on into what is freed here.
    StopAllMailRuns(10000);
    // Runs are allowed again only after the stop above has waited for them, so the next test can
    // start its own.
    AllowMailRuns();
    MainFormClosing = false;
    PrevForegroundWnd = 0;
    TimerTicks = 0;
    MailThreadWatchdog = 0;
    MailThreadCount = 0;
    NewDataFlag = false;
    TicksSinceNewData = 0;
    LatestDataTime = 0;
    Form_Main = nullptr;
    // The database and the text store of the previous folder.
    StopRealtimeTrim(5000);
    // Each global is cleared before its object is deleted, so code run from the destructor that
    // reads the global finds null rather than the object being destroyed.
    TDataConnectionPool *pool = myConnPool;
    myConnPool = nullptr;
    delete pool;
    TLanguage *lang = myLanguage;
    myLanguage = nullptr;
    delete lang;
    TConfig *config = myConfig;
    myConfig = nullptr;
    delete config;
    // The database copy a tick of the previous window started ends here, and
    // its outcome goes with it: otherwise the next window's first tick would
    // note it into the next folder's config.xml.
    StopBackgroundBackup(15000);
    CollectBackupAndCheckDue(0);  // with no configuration it only takes the outcome
    // SetUp installs a fresh handler that writes into its own test's boxes.
    SetMessageBoxHandler(nullptr);
}

void RunFolderTest::SetUp() {
    resetGlobals();
    ASSERT_TRUE(dir.isValid());
    // The trailing slash matters because loadConfig appends "config.xml" straight to AppDir.
    AppDir = dir.path() + "/";
    // Boxes are recorded instead of shown, so no dialog blocks the test; onBox lets a test react
    // to each box as it appears.
    SetMessageBoxHandler([this](QWidget *, const QString &text, TMsgKind) {
        boxes << text;
        if (onBox) onBox();
    });
    if (autoPrepare) {
        prepareFolder(withDatabase);
        // An ASSERT inside prepareFolder only returns from that helper, so SetUp checks here
        // before reading a config from a folder that may be incomplete.
        if (HasFatalFailure()) return;
        loadConfig();
    }
}

void RunFolderTest::TearDown() {
    SetMessageBoxHandler(nullptr);
    // Windows closed by the test may still have deferred deletions queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    resetGlobals();
}

void RunFolderTest::prepareFolder(bool withDatabase) { layOutFolder(dir.path(), withDatabase); }

void RunFolderTest::layOutFolder(const QString &folder, bool withDatabase) {
    // With VARN_SOURCE_DIR unset, src is just "/data/" and the reads below fail the emptiness
    // check.
    const QString src = qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/";
    const QDir to(folder);
    ASSERT_TRUE(QDir().mkpath(folder)) << folder.toStdString();
    for (const char *name : {"config.xml", "language.xml", "map.html"}) {
        const QByteArray bytes = ReadFileBytes(src + name);
        // An empty read stops the layout with a fatal failure that names the file.
        ASSERT_FALSE(bytes.isEmpty()) << "missing installed file " << name;
        ASSERT_TRUE(WriteFileBytes(to.filePath(name), bytes));
    }
    to.mkdir("img");
    ASSERT_TRUE(WriteFileBytes(to.filePath("img/banner.png"), ReadFileBytes(src + "img/banner.png")));
    if (withDatabase) {
        ASSERT_NO_THROW(MakeTestDatabase(folder));
    }
}

void RunFolderTest::editConfig(const QByteArray &from, const QByteArray &to) {
    QByteArray cfg = ReadFileBytes(dir.filePath("config.xml"));
    // QByteArray::replace changes every occurrence of from, not only the first.
    ASSERT_TRUE(cfg.contains(from)) << "config.xml does not hold: " << from.toStdString();
    cfg.replace(from, to);
    ASSERT_TRUE(WriteFileBytes(dir.filePath("config.xml"), cfg));
}

void RunFolderTest::loadConfig() {
    // Same pattern as resetGlobals: the global is null while the old config is deleted.
    TConfig *old = myConfig;
    myConfig = nullptr;
    delete old;
    myConfig = new TConfig(AppDir + "config.xml");
}

void RunFolderTest::useConfig(const QString &xml) {
    ASSERT_TRUE(WriteFileBytes(dir.filePath("config.xml"), xml.toUtf8()));
    loadConfig();
    // Checked after loading because a file that fails to parse still yields a TConfig object.
    ASSERT_FALSE(myConfig->LastReadFailed()) << myConfig->LastError().toStdString();
}

void RunFolderTest::loadLanguage(const QString &lan) {
    TLanguage *old = myLanguage;
    myLanguage = nullptr;
    delete old;
    // Read from dir rather than AppDir; SetUp makes the two the same folder.
    myLanguage = new TLanguage(dir.filePath("language.xml"));
    if (!lan.isEmpty()) myLanguage->SetLanStrCNorEN(lan);
}

bool TriggerAction(QObject *owner, const QString &name) {
    auto *action = owner ? owner->findChild<QAction *>(name) : nullptr;
    if (!action) return false;
    // Each menu holding the action receives aboutToShow first, so its slots can enable or disable
    // items by the current selection before the trigger.
    for (QObject *o : action->associatedObjects())
        if (auto *menu = qobject_cast<QMenu *>(o)) emit menu->aboutToShow();
    action->trigger();
    return true;
}

QVariant EvalJs(QWebEngineView *view, const QString &js) {
    QVariant out;
    bool done = false;
    // The callback writes locals by reference; qWaitFor spins the event loop until it has run or
    // 10 s pass. On a timeout out stays an invalid QVariant.
    view->page()->runJavaScript(js, [&](const QVariant &v) {
        out = v;
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000)) << js.toStdString();
    return out;
}

void RunOnScreen(QProcess &p, const QString &folder, int width, int height) {
    const QString screen = QDir(folder).filePath("screen.json");
    // The offscreen platform reads this JSON through its configfile option: one screen at 0,0 of
    // the given size, 96 dpi and a device pixel ratio of 1.
    ASSERT_TRUE(WriteFileBytes(screen, QStringLiteral(R"({"screens":[{"name":"S1","x":0,"y":0,"width":%1,"height":%2,)"
                                                      R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                                           .arg(width)
                                           .arg(height)
                                           .toUtf8()));
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + screen);
    p.setProcessEnvironment(pe);
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
}

TForm_Main *RunFolderTest::makeMainWindow(bool show) {
    auto *f = new TForm_Main;
    // Closing only records the code; exitCode keeps its initial -1 until the window closes, so a
    // test can tell whether it did.
    f->onClosed = [this](int code) { exitCode = code; };
    if (show) {
        // A fixed size gives every test the same layout; waiting for exposure makes sure the first
        // paint has happened before the test goes on.
        f->resize(1400, 900);
        f->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(f));
    }
    return f;
}
