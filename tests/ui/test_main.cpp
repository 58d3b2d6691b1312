// The main window shell: closing stops and awaits running mail runs; the
// layout handlers of the banner and the tree panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sqlite3.h>

#include "acquisition/mailrun.h"
#include "acquisition/scheduler.h"
#include "config/config.h"
#include "query/windowdb.h"
#include "services/language.h"
#include "services/utils.h"
#include "support/db_fixture.h"
#include "support/files.h"
#include "support/scripted_pop3.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/form_main.h"
#include "ui/msgbox.h"
#include "ui/pages/realtime/realtimepage.h"

namespace {

class MainWindowTest : public RunFolderTest {
protected:
    void SetUp() override {
        autoPrepare = false;
        RunFolderTest::SetUp();
    }
    // The installed configuration; its mail server LocalPOP3 points at port.
    void setUpFolder(quint16 port) {
        prepareFolder();
        if (HasFatalFailure()) return;
        editConfig(
            "sevPort=\"110\" SSL=\"False\" autoSSL=\"False\" user=\"varn\" pass=\"varn\"",
            "sevPort=\"" + QByteArray::number(port) + "\" SSL=\"False\" autoSSL=\"False\" user=\"user\" pass=\"pass\"");
        if (HasFatalFailure()) return;
        loadConfig();
    }
    // A main window of 1400 x 900 on the screen, its close not ending the test.
    TForm_Main *shownWindow() { return makeMainWindow(true); }
};

TEST_F(MainWindowTest, ClosingStopsAndAwaitsRunningMailRuns) {
    ScriptedPop3Options o;
    o.stallOn = "STAT";  // the run hangs in the middle of its session
    ScriptedPop3Server srv(o);
    setUpFolder(srv.Port());
    if (HasFatalFailure()) return;
    TWindowDatabase(AppDir + "DATA.mdb").OpenPool();  // a run reads no mail without its database
    auto *f = new TForm_Main;
    int code = -1;
    f->onClosed = [&](int c) { code = c; };
    f->closeWaitMs = 10000;
    f->ReceiveEMailDatasInNewThread("LocalPOP3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return srv.Commands().contains("STAT"); }, 5000));
    EXPECT_TRUE(MailRunActive("LocalPOP3"));
    QElapsedTimer t;
    t.start();
    f->close();
    EXPECT_LT(t.elapsed(), 8000);
    EXPECT_EQ(code, 0);
    // Nothing runs on into what the program frees next.
    EXPECT_FALSE(MailRunActive("LocalPOP3"));
    EXPECT_EQ(MailThreadCount.load(), 0);
    // No run starts any more.
    f->ReceiveEMailDatasInNewThread("LocalPOP3");
    EXPECT_FALSE(MailRunActive("LocalPOP3"));
    delete f;
}

TEST_F(MainWindowTest, BannerAndTreePanelLayout) {
    setUpFolder(1);
    if (HasFatalFailure()) return;
    auto *f = shownWindow();
    // The banner is 6 % of its width high.
    f->panel_Top->resize(1000, f->panel_Top->height());
    f->panel_TopResize();
    EXPECT_EQ(f->panel_Top->height(), 60);
    EXPECT_EQ(f->lbl_contactUs->x() + f->lbl_contactUs->width(), 1000 - 20);

    // A double-click on the header picture collapses the panel to 36 and the
    // next one restores the width it had.
    f->Splitter1->setSizes({250, 1150});
    QTest::mouseDClick(f->Image2, Qt::LeftButton);
    EXPECT_EQ(f->Splitter1->sizes().at(0), 36);
    QTest::mouseDClick(f->Image2, Qt::LeftButton);
    EXPECT_EQ(f->Splitter1->sizes().at(0), 250);
    f->close();
    delete f;
}

TEST_F(MainWindowTest, ScreenWidthSetsTheTreePanel) {
    setUpFolder(1);
    if (HasFatalFailure()) return;
    auto *f = shownWindow();
    struct Case {
        int screen, panel;
        bool note;
    };
    for (const Case c : {Case{1920, 400, false}, Case{2560, 400, false}, Case{1600, 300, false}, Case{1440, 300, false},
                         Case{1366, 300, true}}) {
        SCOPED_TRACE(c.screen);
        boxes.clear();
        f->Splitter1->setSizes({400, 1000});
        f->AdaptToScreenWidth(c.screen);
        EXPECT_EQ(f->Splitter1->sizes().at(0), c.panel);
        EXPECT_EQ(boxes, c.note ? QStringList{GetLanguageMessage(14)} : QStringList{});
    }
    f->close();
    delete f;
}

// The note of a small screen waits for nobody: the call returns at once and
// the box stays open beside the running window.
TEST_F(MainWindowTest, ScreenWidthNoteDoesNotHoldUpTheStart) {
    setUpFolder(1);
    if (HasFatalFailure()) return;
    auto *f = shownWindow();
    SetMessageBoxHandler(nullptr);
    f->AdaptToScreenWidth(800);
    QMessageBox *note = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible()) note = b;
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), GetLanguageMessage(14));
    EXPECT_EQ(note->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    note->close();
    f->close();
    delete f;
}

// A box shown while a window stays on top (the splash) stays on top too.
TEST_F(MainWindowTest, BoxesStayAboveTheSplash) {
    SetMessageBoxHandler(nullptr);
    QWidget splash(nullptr, Qt::SplashScreen | Qt::WindowStaysOnTopHint);
    splash.show();
    bool onTop = false, seen = false;
    QTimer::singleShot(100, [&] {
        if (auto *b = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            seen = true;
            onTop = b->windowFlags() & Qt::WindowStaysOnTopHint;
            b->accept();
        }
    });
    ShowMessageBox(nullptr, "Cannot read config.xml");
    EXPECT_TRUE(seen);
    EXPECT_TRUE(onTop);
    ShowNoticeBox(nullptr, "note");
    QMessageBox *note = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible() && b->text() == "note") note = b;
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->windowFlags() & Qt::WindowStaysOnTopHint);
    note->close();
}

// Ctrl+` on the active window with no window known from before leaves the
// window as it is.
TEST_F(MainWindowTest, GraveKeyWithNoWindowBeforeKeepsTheWindow) {
    setUpFolder(1);
    if (HasFatalFailure()) return;
    auto *f = shownWindow();
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f));
    PrevForegroundWnd = 0;
    f->WMHotKey(0);
    // What the key's handling posted is handled before the look.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(f->isMinimized());
    EXPECT_TRUE(f->isVisible());
    f->close();
    delete f;
}

TEST_F(MainWindowTest, ShellHandlers) {
    setUpFolder(1);
    if (HasFatalFailure()) return;
    // The group captions of config.xml come from the text store on every start.
    editConfig("<PROJECTS caption=\"项目\"", "<PROJECTS caption=\"OldCaption\"");
    if (HasFatalFailure()) return;
    loadConfig();
    ASSERT_TRUE(ReadFileBytes(AppDir + "config.xml").contains("OldCaption"));
    auto *f = makeMainWindow(true);
    ASSERT_TRUE(QTest::qWaitFor([f] { return f->StartupDone(); }, 5000));
    ASSERT_TRUE(myLanguage);
    const QString project = myLanguage->GetLanguageKeywordStr("PROJECT", "strCN");
    EXPECT_FALSE(project.isEmpty());
    EXPECT_EQ(myConfig->Keyword().Project, project);
    EXPECT_TRUE(ReadFileBytes(AppDir + "config.xml").contains("<PROJECTS caption=\"" + project.toUtf8() + "\""));

    // The status bar: five panels, the third twice as wide, with the notice.
    f->StatusBar1->resize(1200, f->StatusBar1->height());
    f->StatusBar1Resize();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f->StatusBarPanels[i]->width(), i == 2 ? 400 : 200) << i;
    EXPECT_FALSE(f->StatusBarPanels[2]->text().isEmpty());

    // A double-click on the connection count shows the number of mail runs.
    boxes.clear();
    MailThreadCount = 3;
    QTest::mouseDClick(f->realtimePage()->lbl_dbLinkCount, Qt::LeftButton);
    MailThreadCount = 0;
    EXPECT_EQ(boxes, QStringList{"3"});

    // Clearing the log empties it.
    f->realtimePage()->mmo_Log->setPlainText("a\nb");
    QTest::mouseClick(f->realtimePage()->btn_ClearLogs, Qt::LeftButton);
    EXPECT_TRUE(f->realtimePage()->mmo_Log->toPlainText().isEmpty());
    f->close();
    delete f;
}

}  // namespace
