// The main window's start-up: the order of its sequence, that it runs once,
// what it leaves behind, and the orderly close; and which start ends the
// instance already running.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <csignal>
#include <cstring>
#include <functional>
#include <sqlite3.h>
#include <unistd.h>

#include "acquisition/dbstore.h"
#include "acquisition/scheduler.h"
#include "config/config.h"
#include "services/connpool.h"
#include "services/language.h"
#include "services/procprobe.h"
#include "services/runlog.h"
#include "services/utils.h"
#include "support/files.h"
#include "support/mail_fixture.h"
#include "support/scripted_pop3.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/dialogs/dialogs.h"
#include "ui/form_main.h"
#include "ui/msgbox.h"
#include "ui/pages/map/glshare.h"
#include "ui/pages/realtime/realtimemodel.h"
#include "ui/pages/realtime/realtimepage.h"
#include "ui/program.h"
#include "ui/restart.h"
#include "ui/styles.h"
#include "ui/welcome.h"
#include "ui/widgets/activityindicator.h"

namespace {

// Helper processes of the start tests: this test program, started through a
// link under a made-up image name unique to the run (never the real
// program's name: other instances on the machine must not be touched). An
// environment variable selects what a helper does; it acts before main()
// and never runs the tests.
void say(const char *s) {
    const ssize_t r = write(1, s, std::strlen(s));
    (void)r;
}

int RunAsStartHelper() {
    const QByteArray mode = qgetenv("VARN_START_HELPER");
    if (mode.isEmpty()) return 0;
    alarm(30);  // never outlive a broken test
    if (mode == "start") {
        // What main() does, under the image name of the link; the run itself
        // only tells that it was reached.
        static int argc = 1;
        static char arg0[] = "start-helper";
        static char *argv[] = {arg0, nullptr};
        DeferBrowserGlContext();
        _exit(StartVarn(argc, argv, qEnvironmentVariable("VARN_START_IMAGE"), [](QApplication &) {
            say("running\n");
            return 0;
        }));
    }
    // The instance already running: it tells of a request to quit, and quits.
    signal(SIGTERM, [](int) {
        say("SIGTERM\n");
        _exit(0);
    });
    say("ready\n");
    for (;;) pause();
}

const int kStartHelper = RunAsStartHelper();

// A run folder: the installed config.xml (with a known skin), language.xml
// and an empty DATA.mdb made from the schema.
class StartupTest : public RunFolderTest {
protected:
    // Shows the window and waits for its start-up sequence (longer where
    // the start waits for a locked database).
    TForm_Main *start(int waitMs = 5000) {
        auto *f = new TForm_Main;
        Form_Main = f;
        f->closeWaitMs = 2000;
        f->onClosed = [this](int code) { exitCode = code; };
        // Ticks of the timer, told from the one the sequence runs itself: a
        // slow machine may see the timer's first tick before the start ends.
        QObject::connect(f->Timer1, &QTimer::timeout, [this] { ++timerTimeouts; });
        f->show();
        [&] { ASSERT_TRUE(QTest::qWaitFor([f] { return f->StartupDone(); }, waitMs)); }();
        return f;
    }
    int timerTimeouts = 0;
};

// The splash reads the configuration beside the program: the folder holds
// only what a test writes.
class SplashTest : public RunFolderTest {
protected:
    void SetUp() override {
        autoPrepare = false;
        RunFolderTest::SetUp();
    }
    void TearDown() override {
        TForm_Welcome::appDirOverride.clear();
        RunFolderTest::TearDown();
    }
    // The whole program from folder (a short splash) until atEnd, asked
    // every 50 ms while the main window is up, says it has what it wanted;
    // then, or after 30 s, the main window closes. The application's font
    // stays as it was.
    static void runWholeStart(const QString &folder, const std::function<bool(TForm_Main *)> &atEnd) {
        TForm_Main *form = nullptr;
        bool ended = false;
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!form || ended || !atEnd(form)) return;
            ended = true;
            form->close();
        });
        poll.start();
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, [&] {
            if (form) form->close();
        });
        giveUp.start(30000);
        const QFont appFont = QApplication::font();
        TProgramOptions opt;
        opt.appDir = folder;
        opt.splashMs = 50;
        opt.onMainCreated = [&](TForm_Main *f) { form = f; };
        RunVarn(*qApp, opt);
        QApplication::setFont(appFont);
    }
};

// The texts of the notes the splash holds for the main window.
QStringList noteTexts(const QList<TStartupNote> &notes) {
    QStringList texts;
    for (const TStartupNote &n : notes) texts << n.text;
    return texts;
}

TEST_F(StartupTest, SequenceRunsItsStepsInOrder) {
    TForm_Main *f = start();
    const QStringList expected{"AddRestartSysMenuItem",
                               "BringToFront",
                               "ContactFormReady",
                               "CompactDatabase",
                               "OpenMainConnection",
                               "CreateConnectionPool",
                               "LoadFirstValues",
                               "MarkNewData",
                               "OverviewAndFirstTick",
                               "StartRealtimeShowUpdate",
                               "StartTimers",
                               "RegisterHotkeys",
                               "CloseSplash"};
    QStringList steps;
    for (const auto &s : f->StartupTrace())
        if (expected.contains(s)) steps << s;
    EXPECT_EQ(steps, expected) << f->StartupTrace().join(", ").toStdString();
    // Only the notice of the small (offscreen) screen.
    EXPECT_EQ(boxes, QStringList{GetLanguageMessage(14)}) << boxes.join(" | ").toStdString();

    // The caption: program name, version of the build, the program file's time.
    EXPECT_TRUE(f->windowTitle().startsWith(myConfig->AppName() + QStringLiteral("   版本：") +
                                            GetFileVersionText(QCoreApplication::applicationFilePath())))
        << f->windowTitle().toStdString();
    EXPECT_TRUE(f->windowTitle().contains(QStringLiteral("  最后编译于：")));
    // The sequence ran one tick itself, the timers run, the pool exists.
    EXPECT_EQ(TimerTicks.load(), 1 + timerTimeouts);
    EXPECT_TRUE(f->Timer1->isActive());
    EXPECT_TRUE(f->tmr_UpdateCpuAndMem->isActive());
    EXPECT_NE(myConnPool, nullptr);
    EXPECT_NE(myLanguage, nullptr);
    // The tree shows the configuration, root selected.
    ASSERT_EQ(f->tv_Projects->topLevelItemCount(), 1);
    EXPECT_EQ(f->tv_Projects->currentItem(), f->tv_Projects->topLevelItem(0));
    // The restart item is in the window menu, once, in the configured language.
    QStringList restart;
    for (QAction *a : f->menu_Window->actions())
        if (a->data().toInt() == 100) restart << a->text();
    EXPECT_EQ(restart, QStringList{myLanguage->GetLanguageKeywordStr("MENU_RESTART", "strCN")});
    f->AddRestartSysMenuItem();  // a second time changes nothing
    int items = 0;
    for (QAction *a : f->menu_Window->actions())
        if (a->data().toInt() == 100) ++items;
    EXPECT_EQ(items, 1);
    // The keyword captions were stored into config.xml.
    EXPECT_EQ(myConfig->Keyword().Project, myLanguage->GetLanguageKeywordStr("PROJECT", "strCN"));
    EXPECT_TRUE(ReadFileBytes(AppDir + "config.xml").contains(myConfig->Keyword().DataServer.toUtf8()));
    // The first run-log line is message 1.
    ASSERT_TRUE(QTest::qWaitFor(
        [f] { return f->realtimePage()->mmo_Log->toPlainText().contains(GetLanguageMessage(1)); }, 3000))
        << f->realtimePage()->mmo_Log->toPlainText().toStdString();

    // The scheduler keeps ticking once a second.
    ASSERT_TRUE(QTest::qWaitFor([] { return TimerTicks.load() >= 3; }, 4000));
    f->close();
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(MainFormClosing.load());
    EXPECT_FALSE(f->Timer1->isActive());
    // No tick follows: watched for longer than the one-second interval.
    const auto ticks = TimerTicks.load();
    EXPECT_FALSE(QTest::qWaitFor([&] { return TimerTicks.load() != ticks; }, 1300));
    EXPECT_EQ(TimerTicks.load(), ticks);
    delete f;
}

// The shipped language.xml holds an entry for every control of the main
// window: a start adds nothing, so nothing rewrites the file.
TEST_F(StartupTest, ShippedTextsNeedNoAdditions) {
    const QByteArray shipped = ReadFileBytes(qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/language.xml");
    ASSERT_EQ(ReadFileBytes(path("language.xml")), shipped);
    TForm_Main *f = start();
    EXPECT_EQ(ReadFileBytes(path("language.xml")), shipped);
    f->close();
    delete f;
}

TEST_F(StartupTest, SequenceRunsOnceAlsoWhenAMessageBoxReactivatesTheWindow) {
    QFile::remove(dir.filePath("DATA.mdb"));  // opening the database fails: a box
    TForm_Main *f = nullptr;
    int reentered = 0;
    onBox = [&] {
        if (!f) return;
        ++reentered;
        f->FormActivate();  // what re-activation by the box does
        f->tmr_ShowedTimer();
    };
    f = new TForm_Main;
    Form_Main = f;
    f->onClosed = [](int) {};
    f->show();
    ASSERT_TRUE(QTest::qWaitFor([f] { return f->StartupDone(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return reentered > 0; }, 5000));
    EXPECT_EQ(f->StartupTrace().count("AddRestartSysMenuItem"), 1);
    EXPECT_EQ(f->StartupTrace().count("OverviewAndFirstTick"), 1);
    EXPECT_EQ(f->StartupTrace().count("CloseSplash"), 1);
    // The failing steps showed their messages and the sequence went on.
    EXPECT_FALSE(boxes.isEmpty());
    EXPECT_TRUE(f->StartupTrace().contains("RegisterHotkeys"));
    EXPECT_GE(TimerTicks.load(), 1);
    f->close();
    delete f;
}

TEST_F(StartupTest, RestartStartsTheProgramAgainAndEndsWithCodeOne) {
    TForm_Main *f = start();
    // The restart item starts the command again in the program's folder and
    // ends the window in order with exit code 1.
    QAction *restart = nullptr;
    for (QAction *a : f->menu_Window->actions())
        if (a->data().toInt() == 100) restart = a;
    ASSERT_NE(restart, nullptr);
    const QString marker = dir.filePath("restarted");
    SetSelfCommand("/bin/sh", {"-c", "pwd > restarted"});
    restart->trigger();
    SetSelfCommand({}, {});
    EXPECT_EQ(exitCode, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker) && QFile(marker).size() > 0; }, 5000));
    EXPECT_EQ(QString::fromUtf8(ReadFileBytes(marker)).trimmed(), QDir(dir.path()).canonicalPath());
    EXPECT_TRUE(MainFormClosing.load());
    delete f;
}

TEST_F(StartupTest, CtrlDigitPollsThatServerNow) {
    TForm_Main *f = start();
    TDateTime before = 0;
    {
        auto lock = myConfig->Lock();
        ASSERT_GE(myConfig->EMailServers().size(), 1u);
        before = myConfig->EMailServers()[0].lastUpdateDT;
    }
    const TDateTime t0 = dt::Now();
    f->WMHotKey(1);
    {
        auto lock = myConfig->Lock();
        EXPECT_GE(myConfig->EMailServers()[0].lastUpdateDT, t0);
        EXPECT_NE(myConfig->EMailServers()[0].lastUpdateDT, before);
    }
    EXPECT_NO_THROW(f->WMHotKey(4));  // more than the servers: only focuses
    f->close();
    delete f;
}

// The splash reads the configuration beside the program, applies the skin
// and sets the first poll times.
TEST_F(SplashTest, ReadsTheConfigurationAndPreparesTheFirstPolls) {
    const QString src = qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/";
    QByteArray cfg = ReadFileBytes(src + "config.xml");
    ASSERT_TRUE(WriteFileBytes(dir.filePath("config.xml"), cfg));
    editConfig("skin=\"Windows10\"", "skin=\"No Such Skin\"");
    editConfig("lan=\"CN\"", "lan=\"EN\"");
    if (HasFatalFailure()) return;
    TForm_Welcome::appDirOverride = dir.path();
    TimerTicks = 5;
    const TDateTime before = dt::Now();
    auto *w = new TForm_Welcome;
    const TDateTime after = dt::Now();

    EXPECT_EQ(AppDir, dir.path() + "/");
    ASSERT_NE(myConfig, nullptr);
    EXPECT_EQ(TimerTicks.load(), 0);
    EXPECT_EQ(w->Label1->text(), "Varnstead VARN Starting...");
    // An unknown skin is reported and start-up goes on: the note waits for
    // the main window, no box goes down with the splash.
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    EXPECT_EQ(noteTexts(w->TakeNotes()), QStringList{"Style 'No Such Skin' not found"});
    {
        auto lock = myConfig->Lock();
        ASSERT_FALSE(myConfig->EMailServers().empty());
        for (const auto &s : myConfig->EMailServers()) {
            const double shift = (s.firstSec - s.inteSec) / 86400.0;
            EXPECT_GE(s.lastUpdateDT, before + shift - 1e-9);
            EXPECT_LE(s.lastUpdateDT, after + shift + 1e-9);
        }
        for (const auto &s : myConfig->FtpServers())
            EXPECT_LE(s.lastUpdateDT, after + (s.firstSec - s.inteSec) / 86400.0 + 1e-9);
    }
    EXPECT_TRUE(w->ActivityIndicator1->Animate());
    EXPECT_TRUE(w->Timer1->isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w->Timer1->isActive(); }, 5000));  // it stops itself
    delete w;
}

// An empty skin name (what the settings dialog stores for a name it does not
// know) starts with the default look and no box.
TEST_F(SplashTest, EmptySkinNameStartsSilently) {
    const QString src = qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/";
    ASSERT_TRUE(WriteFileBytes(dir.filePath("config.xml"), ReadFileBytes(src + "config.xml")));
    editConfig("skin=\"Windows10\"", "skin=\"\"");
    if (HasFatalFailure()) return;
    TForm_Welcome::appDirOverride = dir.path();
    auto *w = new TForm_Welcome;
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    EXPECT_TRUE(w->TakeNotes().isEmpty());
    EXPECT_EQ(CurrentSkin(), "");
    EXPECT_TRUE(w->Timer1->isActive());
    delete w;
}

// A broken config.xml is reported with its file name, once, and left
// untouched: a fault of the parse names the file itself, one in what the file
// holds gets the name in front.
TEST_F(SplashTest, BrokenConfigurationIsReportedAndKept) {
    const QString file = dir.filePath("config.xml");
    const struct {
        QByteArray xml;
        QString start;
    } cases[] = {
        {"<VARN caption=\"VARN\"><DATASERVERS caption=", "Cannot parse " + file + ": "},
        {"<CONFIG caption=\"VARN\"/>", "Cannot read " + file + ": "},
    };
    TForm_Welcome::appDirOverride = dir.path();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.xml.toStdString());
        delete myConfig;
        myConfig = nullptr;
        ASSERT_TRUE(WriteFileBytes(file, c.xml));
        auto *w = new TForm_Welcome;
        ASSERT_NE(myConfig, nullptr);
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
        const QStringList notes = noteTexts(w->TakeNotes());
        ASSERT_EQ(notes.size(), 1) << notes.join('\n').toStdString();
        EXPECT_TRUE(notes.first().startsWith(c.start)) << notes.first().toStdString();
        EXPECT_EQ(notes.first().count(file), 1) << notes.first().toStdString();
        // Start-up went on, and nothing overwrites the file.
        EXPECT_TRUE(w->Timer1->isActive());
        EXPECT_FALSE(myConfig->WriteConfigFileFromVars(false));
        EXPECT_EQ(ReadFileBytes(file), c.xml);
        delete w;
    }
}

}  // namespace

// A DATA.mdb that cannot serve is named with its own fault at start, not as
// a compaction that failed.
TEST_F(StartupTest, BrokenDatabaseIsNamedWithItsCause) {
    struct Case {
        const char *name;
        bool missing;
        QByteArray content;
        const char *cause;
    };
    for (const Case &c : {Case{"missing", true, {}, "not found"}, Case{"empty", false, {}, "empty"},
                          Case{"not SQLite", false, QByteArray(8192, 'j'), "not an SQLite database"}}) {
        SCOPED_TRACE(c.name);
        // A fresh run folder for each case.
        RunFolderTest::TearDown();
        RunFolderTest::SetUp();
        if (HasFatalFailure()) return;
        boxes.clear();
        QFile::remove(AppDir + "DATA.mdb");
        if (!c.missing) {
            ASSERT_TRUE(WriteFileBytes(AppDir + "DATA.mdb", c.content));
        }
        TForm_Main *f = start();
        ASSERT_GE(boxes.size(), 1);
        EXPECT_TRUE(boxes.first().contains(c.cause)) << boxes.join(" | ").toStdString();
        EXPECT_TRUE(boxes.filter("Cannot compact").isEmpty()) << boxes.join(" | ").toStdString();
        f->close();
        delete f;
    }
}

namespace {

// A connection of another program to DATA.mdb that holds it locked, readers
// included (a rollback journal and an exclusive transaction), until released.
class ForeignLock {
public:
    explicit ForeignLock(const QString &path) {
        if (sqlite3_open_v2(path.toUtf8().constData(), &fDb, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return;
        fHeld =
            exec("PRAGMA journal_mode=DELETE") && exec("BEGIN EXCLUSIVE") && exec("SELECT count(*) FROM data_Original");
    }
    ~ForeignLock() {
        Release();
        sqlite3_close(fDb);
    }
    bool Held() const { return fHeld; }
    void Release() {
        if (fHeld) exec("COMMIT");
        fHeld = false;
    }

private:
    bool exec(const char *sql) { return sqlite3_exec(fDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    sqlite3 *fDb = nullptr;
    bool fHeld = false;
};

qint64 countOriginalRows(const QString &db) {
    TDbConnection c(db, 2000);
    return c.QueryInt("SELECT count(*) FROM data_Original");
}

// Watches for boxes that would hold the program: any modal box is noted and
// closed (a box nobody clicks would otherwise hold the test too).
class ModalBoxWatch : public QObject {
public:
    ModalBoxWatch() {
        fTimer.setInterval(50);
        QObject::connect(&fTimer, &QTimer::timeout, [this] {
            if (QWidget *w = QApplication::activeModalWidget()) {
                if (auto *b = qobject_cast<QMessageBox *>(w)) modalTexts << b->text();
                w->close();
            }
        });
        fTimer.start();
    }
    QStringList modalTexts;

private:
    QTimer fTimer;
};

// The boxes now open on the screen, closed on the way.
QStringList takeOpenBoxes() {
    QStringList texts;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible()) {
            texts << b->text();
            b->close();
        }
    return texts;
}

}  // namespace

// Another program holds DATA.mdb locked through the whole start: the start
// shows why in boxes that wait for nobody, polls nothing that it could not
// store, and once the lock ends the next tick opens the database and the
// due server is polled and its mail stored, without anybody clicking.
TEST_F(StartupTest, LockedDatabaseAtStartIsOpenedAndPolledOnceFree) {
    const TDateTime mailTime = dt::Now() - 10 * dt::kOneSecond;
    ScriptedPop3Options o;
    o.messages = {"From: logger@example.com\r\nSubject: VARN0001 data\r\nDate: " + MailDateHeader(mailTime) +
                  "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nDevice ID\tVARN0001\r\n"
                  "BATV\tCHGV\tSIG\tTEMP\r\n3600\t13\t14\t25\r\nTIME\tCH01\tCH02\r\n2019-01-29 12:00:00\t100\t200\r\n"};
    ScriptedPop3Server srv(o);
    editConfig("sevPort=\"110\" SSL=\"False\" autoSSL=\"False\" user=\"varn\" pass=\"varn\"",
               "sevPort=\"" + QByteArray::number(srv.Port()) +
                   "\" SSL=\"False\" autoSSL=\"False\" user=\"user\" pass=\"pass\"");
    editConfig("inteSec=\"300\" firstSec=\"60\"", "inteSec=\"300\" firstSec=\"1\"");
    if (HasFatalFailure()) return;
    loadConfig();
    {
        auto lock = myConfig->Lock();
        sched::ApplyFirstPollTimes(myConfig->EMailServers(), dt::Now());
    }
    const QString db = path("DATA.mdb");
    ForeignLock foreign(db);
    ASSERT_TRUE(foreign.Held());

    // The real boxes, not the test's capture: none may be modal.
    SetMessageBoxHandler(nullptr);
    ModalBoxWatch watch;
    TForm_Main *f = start(30000);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(f->Timer1->isActive());
    EXPECT_TRUE(f->DatabaseDeferred());
    EXPECT_TRUE(f->StartupTrace().contains("DatabaseDeferred")) << f->StartupTrace().join(", ").toStdString();
    const QStringList shown = takeOpenBoxes();
    EXPECT_FALSE(shown.filter("locked").isEmpty()) << shown.join(" | ").toStdString();
    // The run log keeps the reason too.
    ASSERT_TRUE(QTest::qWaitFor([f] { return f->realtimePage()->mmo_Log->toPlainText().contains("locked"); }, 5000));

    // Ticks go on while the file stays locked; the due server is not polled
    // into a database that could store nothing.
    const auto ticks = TimerTicks.load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return TimerTicks.load() >= ticks + 2; }, 10000));
    EXPECT_TRUE(srv.Commands().isEmpty()) << srv.Commands().join(", ").toStdString();
    EXPECT_TRUE(f->DatabaseDeferred());

    foreign.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return countOriginalRows(db) >= 1; }, 20000))
        << f->realtimePage()->mmo_Log->toPlainText().toStdString();
    EXPECT_FALSE(f->DatabaseDeferred());
    EXPECT_TRUE(f->realtimePage()->mmo_Log->toPlainText().contains(GetLanguageMessage(46)));
    EXPECT_TRUE(watch.modalTexts.isEmpty()) << watch.modalTexts.join(" | ").toStdString();
    takeOpenBoxes();
    f->close();
    delete f;
}

// While DATA.mdb stays locked after the start, a tick's attempt to open it
// waits for the lock on a worker: the tick returns with its attempt still at
// work, and the window goes on ticking. Once the lock ends, the database,
// the pool and the work that waited for them follow, and the next tick
// shows the real-time rows.
TEST_F(StartupTest, LockedDatabaseIsTriedOnAWorkerWhileTheTicksGoOn) {
    const QString db = path("DATA.mdb");
    {
        TDbConnection c(db, 2000);
        TMonitorDataSource d{};
        d.datetime = dt::Encode(2026, 12, 1);
        d.devID = "VARN0001";
        ASSERT_TRUE(StoreRealtimeRow(c, d, "P", "D"));
    }
    ForeignLock foreign(db);
    ASSERT_TRUE(foreign.Held());
    TForm_Main *f = start(30000);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(f->DatabaseDeferred());
    // Ticks by hand from here, on a page whose refresh and on ticks whose
    // steps process no events, so that nothing can hand an outcome over
    // inside a tick.
    f->Timer1->stop();
    f->PageControl1->setCurrentWidget(f->realtimePage());
    ASSERT_TRUE(QTest::qWaitFor([f] { return !f->DatabaseOpening(); }, 10000));
    TimerTicks = 100;
    for (int tick = 101; tick <= 102; ++tick) {
        f->Timer1Timer();
        EXPECT_EQ(TimerTicks.load(), tick);
        EXPECT_TRUE(f->DatabaseOpening()) << "the tick waited for its attempt";
        EXPECT_TRUE(f->DatabaseDeferred());
    }
    ASSERT_TRUE(QTest::qWaitFor([f] { return !f->DatabaseOpening(); }, 10000));
    EXPECT_TRUE(f->DatabaseDeferred()) << "opened while locked";
    EXPECT_EQ(myConnPool, nullptr);

    foreign.Release();
    f->Timer1Timer();
    ASSERT_TRUE(QTest::qWaitFor([f] { return !f->DatabaseDeferred(); }, 10000));
    EXPECT_TRUE(f->StartupTrace().contains("DatabaseOpened")) << f->StartupTrace().join(", ").toStdString();
    EXPECT_NE(myConnPool, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [f] { return f->realtimePage()->mmo_Log->toPlainText().contains(GetLanguageMessage(46)); }, 5000));
    EXPECT_EQ(f->RealtimeModel()->rowCount(), 0);
    f->Timer1Timer();
    EXPECT_EQ(f->RealtimeModel()->rowCount(), 1);
    takeOpenBoxes();
    f->close();
    delete f;
}

// Every start used to print "QFont::setPointSizeF: Point size <= 0": a size
// computed from the point size of a font that is set in pixels.
TEST_F(StartupTest, CreatingTheWindowsSetsNoFontSizeBelowOne) {
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
            if (m.contains("QFont")) warnings << m;
        });
    // The program's font is set in pixels, as at every start.
    const QFont appFont = QApplication::font();
    QApplication::setFont(UiFont(16));
    auto *f = new TForm_Main;
    CreateDialogForms();
    qInstallMessageHandler(previous);
    QApplication::setFont(appFont);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    DestroyDialogForms();
    f->onClosed = [](int) {};
    f->close();
    delete f;
}

// A folder without config.xml: what the configuration reports reaches the
// operator in a box that waits for nobody, and the start runs to its end.
TEST_F(SplashTest, MissingConfigurationDoesNotHoldTheStart) {
    SetMessageBoxHandler(nullptr);
    ModalBoxWatch watch;
    bool started = false;
    QStringList shown;
    runWholeStart(dir.path(), [&](TForm_Main *form) {
        // The sequence has run to its end: the splash is gone.
        if (!form->StartupDone() || Form_Welcome) return false;
        started = true;
        shown = takeOpenBoxes();
        return true;
    });
    EXPECT_TRUE(started);
    EXPECT_TRUE(watch.modalTexts.isEmpty()) << watch.modalTexts.join(" | ").toStdString();
    EXPECT_FALSE(shown.filter("Config does not exist:").isEmpty()) << shown.join(" | ").toStdString();
    takeOpenBoxes();
}

// A start without a usable config.xml (none, or one cut off) tells the cause
// once: in the box left in front of the main window when the start has run,
// clear of the other notes, and in one run-log line. The tree stays empty
// without a fault of its own, and the file stays as it was (or absent).
TEST_F(SplashTest, UnusableConfigurationIsToldOnceInTheBoxLeftInFront) {
    const QByteArray example = ReadFileBytes(qEnvironmentVariable("VARN_SOURCE_DIR") + "/data/config.xml");
    // Cut off inside an attribute, as a copy that broke off.
    const qsizetype cutAt = example.indexOf("<FTP_SERVERS caption=\"") + 22;
    ASSERT_GT(cutAt, 22);
    const QByteArray cut = example.left(cutAt);
    const struct {
        const char *what;
        bool missing;
    } cases[] = {{"missing", true}, {"cut off", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        resetGlobals();  // real boxes, a fresh configuration
        const QString folder = dir.filePath(c.missing ? "missing" : "cut");
        layOutFolder(folder);
        if (HasFatalFailure()) return;
        const QString file = folder + "/config.xml";
        if (c.missing) {
            ASSERT_TRUE(QFile::remove(file));
        } else {
            ASSERT_TRUE(WriteFileBytes(file, cut));
        }
        TRunLog::Instance().TakePending();  // lines of earlier tests

        struct Box {
            QString text;
            bool overMain, inFront, clear;
        };
        QList<Box> shown;
        QString log;
        int treeNodes = -1;
        ModalBoxWatch watch;
        QElapsedTimer sinceStart;
        runWholeStart(folder, [&](TForm_Main *form) {
            if (!form->StartupDone()) return false;
            // The splash gone and the box raised last in front.
            if (!sinceStart.isValid()) sinceStart.start();
            if (sinceStart.elapsed() < 500 || Form_Welcome) return false;
            QList<QMessageBox *> open;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible()) open << b;
            for (QMessageBox *b : open) {
                bool clear = true;
                for (QMessageBox *o : open)
                    if (o != b && o->geometry().intersects(b->geometry())) clear = false;
                shown << Box{b->text(), b->parentWidget() && b->parentWidget()->window() == form,
                             QApplication::activeWindow() == b, clear};
            }
            log = form->realtimePage()->mmo_Log->toPlainText();
            treeNodes = form->tv_Projects->topLevelItemCount();
            takeOpenBoxes();
            return true;
        });

        ASSERT_EQ(treeNodes, 0) << "the start did not run to its end, or the tree is not empty";
        EXPECT_TRUE(watch.modalTexts.isEmpty()) << watch.modalTexts.join(" | ").toStdString();
        QStringList texts;
        for (const Box &b : shown) texts << b.text;
        const QString all = texts.join(" | ");
        const QStringList told = texts.filter(file);
        ASSERT_EQ(told.size(), 1) << all.toStdString();
        const QString cause = told.first();
        if (c.missing) {
            EXPECT_EQ(cause, "Config does not exist:" + file);
        } else {
            EXPECT_TRUE(cause.startsWith("Cannot parse " + file + ": ")) << cause.toStdString();
            EXPECT_TRUE(cause.contains(QStringLiteral("at line %1, column ").arg(cut.count('\n') + 1)))
                << cause.toStdString();
            EXPECT_TRUE(cause.endsWith("(the file ends on that line)")) << cause.toStdString();
            EXPECT_EQ(cause.count(file), 1) << cause.toStdString();
        }
        for (const Box &b : shown)
            if (b.text == cause) {
                EXPECT_TRUE(b.overMain) << "the box belongs to the main window";
                EXPECT_TRUE(b.inFront) << all.toStdString();
                EXPECT_TRUE(b.clear) << "it overlaps another box: " << all.toStdString();
            }
        // One run-log line, the cause; no fault of the tree or of a missing root.
        const QStringList lines = log.split('\n');
        const QStringList logged = lines.filter(file);
        ASSERT_EQ(logged.size(), 1) << log.toStdString();
        EXPECT_TRUE(logged.first().endsWith(cause)) << log.toStdString();
        for (const char *fault : {"has no attribute to name its node", "no root element"}) {
            EXPECT_TRUE(texts.filter(fault).isEmpty()) << all.toStdString();
            EXPECT_TRUE(lines.filter(fault).isEmpty()) << log.toStdString();
        }
        if (c.missing) {
            EXPECT_FALSE(QFile::exists(file));
        } else {
            EXPECT_EQ(ReadFileBytes(file), cut);
        }
    }
}

namespace {

// Starts of the program beside an instance of it that is already running.
class StartBesideRunningTest : public EmptyFolderTest {
protected:
    // Starts a helper (RunAsStartHelper) through the link with env.
    void startHelper(QProcess &p, QProcessEnvironment env, const char *mode) {
        env.insert("VARN_START_HELPER", mode);
        env.insert("VARN_START_IMAGE", image);
        p.setProcessEnvironment(env);
        p.start(dir.filePath(image), {});
        ASSERT_TRUE(p.waitForStarted(10000)) << mode;
    }
    // The image name of the instances: short, the kernel keeps 15 characters.
    const QString image = QStringLiteral("VARNs%1").arg(getpid());
};

}  // namespace

// Only a start that can show its window ends the running instance: one that
// cannot (started from a remote shell without a display, say) leaves it
// alone, says why and ends with an error of its own, not with an abort.
TEST_F(StartBesideRunningTest, OnlyAStartThatCanShowItsWindowEndsTheRunningInstance) {
    ASSERT_TRUE(QFile::link(QFile::symLinkTarget("/proc/self/exe"), dir.filePath(image)));
    int unserved = 990;  // a display number nobody serves
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unserved)) ||
           QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(unserved)))
        ++unserved;
    struct Case {
        const char *what;
        QStringList env;  // NAME=value
        bool canShow;
        QString why;  // what a start that cannot show its window says
    };
    std::vector<Case> cases = {
        {"no display (a remote shell)", {}, false, "no display could be opened (DISPLAY is not set)"},
        {"a display nobody serves",
         {"QT_QPA_PLATFORM=xcb", QStringLiteral("DISPLAY=:%1").arg(unserved)},
         false,
         QStringLiteral("the display \":%1\" could not be opened").arg(unserved)},
        {"the offscreen platform", {"QT_QPA_PLATFORM=offscreen"}, true, {}},
    };
    const QString display = qEnvironmentVariable("VARN_TEST_DISPLAY");
    if (!display.isEmpty())
        cases.push_back({"the test display", {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display}, true, {}});
    else if (qgetenv("VARN_REQUIRE_DISPLAY") == "1")
        ADD_FAILURE() << "VARN_REQUIRE_DISPLAY=1 but there is no test display (VARN_TEST_DISPLAY)";

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) env.remove(name);
        // A runtime folder without a Wayland server.
        env.insert("XDG_RUNTIME_DIR", dir.path());
        QProcess running;
        startHelper(running, env, "running");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(QTest::qWaitFor([&] { return running.canReadLine(); }, 10000));
        ASSERT_EQ(running.readLine(), "ready\n");
        // The new start is the younger one by the system's clock.
        QTest::qSleep(static_cast<int>(2 * 1000 / ProcClockTicks()) + 5);

        for (const QString &setting : c.env) env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        QProcess start;
        startHelper(start, env, "start");
        if (HasFatalFailure()) return;
        const bool ended = start.waitForFinished(30000);
        if (!ended) start.kill();
        ASSERT_TRUE(ended);
        const QString out = QString::fromLocal8Bit(start.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(start.readAllStandardError());
        EXPECT_EQ(start.exitStatus(), QProcess::NormalExit) << "no abort: " << err.toStdString();
        if (c.canShow) {
            EXPECT_EQ(start.exitCode(), 0) << err.toStdString();
            EXPECT_EQ(out, "running\n") << err.toStdString();
            EXPECT_TRUE(running.waitForFinished(5000)) << "the running instance must end";
            EXPECT_EQ(running.readAllStandardOutput(), "SIGTERM\n");
        } else {
            EXPECT_EQ(start.exitCode(), kExitNoWindowSystem) << err.toStdString();
            EXPECT_EQ(out, "");
            EXPECT_TRUE(err.contains(c.why)) << err.toStdString();
            EXPECT_TRUE(err.contains("A VARN already running was left alone.")) << err.toStdString();
            EXPECT_FALSE(running.waitForFinished(300)) << "the running instance must survive";
            EXPECT_EQ(running.readAllStandardOutput(), "");
        }
        if (running.state() != QProcess::NotRunning) {
            running.kill();
            running.waitForFinished(5000);
        }
    }
}
