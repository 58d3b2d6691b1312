// Global hotkeys: application shortcuts offscreen; key grabs on a real X
// display (a child process of this test on the test script's Xvfb).
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "support/ui/runfolder_fixture.h"
#include "ui/hotkeys.h"

#ifdef VARN_HAVE_X11
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

namespace {

// Each test starts from the shared fixture's reset globals.
class Hotkeys : public EmptyFolderTest {};

// Under the offscreen platform there is no global grab, so the hotkeys become application
// shortcuts. RegisterAll lists the keys it failed to take, and here it fails on none. The signal
// gives the key's index: Ctrl+` is 0 and Ctrl+1 to Ctrl+5 are 1 to 5, so Ctrl+6 is not one.
TEST_F(Hotkeys, OffscreenFallsBackToApplicationShortcuts) {
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) GTEST_SKIP();
    QWidget w;
    w.show();
    // Application shortcuts only reach an active window.
    QApplication::setActiveWindow(&w);
    TGlobalHotkeys hk(&w);
    EXPECT_FALSE(hk.Global());
    EXPECT_TRUE(hk.RegisterAll().isEmpty());
    QSignalSpy spy(&hk, &TGlobalHotkeys::activated);
    QTest::keyClick(&w, Qt::Key_2, Qt::ControlModifier);
    QTest::keyClick(&w, Qt::Key_QuoteLeft, Qt::ControlModifier);
    QTest::keyClick(&w, Qt::Key_6, Qt::ControlModifier);  // not a hotkey
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 2);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 0);
    // Once unregistered, the keys emit nothing.
    hk.UnregisterAll();
    QTest::keyClick(&w, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(Hotkeys, KeySuffixesFollowMessageTwo) {
    // Each suffix begins with a space; index 0 is the backtick key and the others are digits.
    EXPECT_EQ(TGlobalHotkeys::KeySuffix(0), " Ctrl+`");
    EXPECT_EQ(TGlobalHotkeys::KeySuffix(1), " Ctrl+1");
    EXPECT_EQ(TGlobalHotkeys::KeySuffix(5), " Ctrl+5");
}

// Runs the X11 cases in a child process on the test display.
TEST_F(Hotkeys, GrabsOnARealDisplay) {
    // The test script starts a display and requires it (VARN_REQUIRE_DISPLAY=1):
    // then a missing one fails the test instead of skipping it.
    const bool required = qgetenv("VARN_REQUIRE_DISPLAY") == "1";
    // If no test display is named, the test either skips or, when a display is required, fails.
    const QString display = qEnvironmentVariable("VARN_TEST_DISPLAY");
    if (display.isEmpty()) {
        if (required) FAIL() << "VARN_REQUIRE_DISPLAY=1 but there is no test display (VARN_TEST_DISPLAY)";
        GTEST_SKIP() << "no test display (VARN_TEST_DISPLAY)";
    }
#ifndef VARN_HAVE_X11
    if (required) FAIL() << "VARN_REQUIRE_DISPLAY=1 but this build has no X11";
    GTEST_SKIP() << "built without X11";
#endif
    // The child runs this same test binary on the X display, with the xcb platform and only the
    // HotkeysX11Child tests. VARN_HOTKEY_CHILD lets that fixture run instead of skipping.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display);
    env.insert("VARN_HOTKEY_CHILD", "1");
    child.setProcessEnvironment(env);
    // Merged output brings in the child's googletest report, which is checked and also printed on
    // failure.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=HotkeysX11Child.*"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // Skipped tests also exit with 0, so the report must count both child tests as passed.
    EXPECT_TRUE(out.contains("[  PASSED  ] 2 tests")) << out.toStdString();
}

#ifdef VARN_HAVE_X11
// Skipped in ordinary runs; it only runs inside the child process started above.
class HotkeysX11Child : public EmptyFolderTest {
protected:
    void SetUp() override {
        if (qEnvironmentVariable("VARN_HOTKEY_CHILD") != "1") GTEST_SKIP();
        EmptyFolderTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    }
    // Sends real key events through xdotool; --clearmodifiers keeps modifiers already held from
    // changing the combination.
    static bool press(const char *keys) { return QProcess::execute("xdotool", {"key", "--clearmodifiers", keys}) == 0; }
};

// The grabs are global, so no window is given the focus before the keys are sent.
TEST_F(HotkeysX11Child, GrabbedKeysReachTheProgramWhateverHasTheFocus) {
    QWidget w;
    w.resize(200, 100);
    w.show();
    TGlobalHotkeys hk(&w);
    ASSERT_TRUE(hk.Global());
    EXPECT_TRUE(hk.RegisterAll().isEmpty());
    QSignalSpy spy(&hk, &TGlobalHotkeys::activated);
    ASSERT_TRUE(press("ctrl+3"));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.takeFirst().at(0).toInt(), 3);
    ASSERT_TRUE(press("ctrl+grave"));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.takeFirst().at(0).toInt(), 0);
    // Without Ctrl, or with another modifier too, nothing.
    ASSERT_TRUE(press("3"));
    ASSERT_TRUE(press("ctrl+shift+3"));
    EXPECT_FALSE(spy.wait(500));
    hk.UnregisterAll();
    ASSERT_TRUE(press("ctrl+1"));
    EXPECT_FALSE(spy.wait(500));
}

// A second X connection grabs Ctrl+` on the root window first. XSync makes sure the grab is in
// place before the hotkeys register. Only that key is reported as failed, and keys 1 to 5 still
// arrive.
TEST_F(HotkeysX11Child, AKeyHeldByAnotherProgramIsReportedAndTheOthersStillWork) {
    Display *other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode grave = XKeysymToKeycode(other, XK_grave);
    XGrabKey(other, grave, ControlMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    QWidget w;
    w.show();
    TGlobalHotkeys hk(&w);
    EXPECT_EQ(hk.RegisterAll(), QStringList{" Ctrl+`"});
    EXPECT_FALSE(hk.Registered(0));
    for (int k = 1; k <= 5; ++k) EXPECT_TRUE(hk.Registered(k)) << k;
    QSignalSpy spy(&hk, &TGlobalHotkeys::activated);
    ASSERT_TRUE(press("ctrl+5"));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.takeFirst().at(0).toInt(), 5);
    // Closing the other connection releases its grab.
    XCloseDisplay(other);
}
#endif

}  // namespace
