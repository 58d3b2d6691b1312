// The shared fixture of the widget tests: a run folder in a temporary
// directory (config.xml, language.xml, map.html, the banner and an empty
// DATA.mdb, as the build lays them out) and every process-wide variable of
// the program reset, so that a test passes whether it runs alone or after
// others in one process.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

class QProcess;
class QWebEngineView;
class TForm_Main;

class RunFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The installed files copied into the folder; withDatabase makes
    // DATA.mdb from the schema. Called by SetUp unless autoPrepare is false.
    void prepareFolder(bool withDatabase = true);
    // The same layout in another folder (made if missing), for a test that
    // starts copies of the program in folders of their own.
    void layOutFolder(const QString &folder, bool withDatabase = true);
    // Replaces from by to in the folder's config.xml; fails the test when
    // from is not in the file (an edit that matches nothing tests nothing).
    void editConfig(const QByteArray &from, const QByteArray &to);
    // Reads the folder's config.xml into a fresh myConfig (the previous one
    // is freed).
    void loadConfig();
    // Replaces the folder's config.xml by xml and reads it (loadConfig);
    // fails the test when the configuration cannot be read.
    void useConfig(const QString &xml);
    // Reads the folder's language.xml into a fresh myLanguage (freed by the
    // fixture), in the given language ("CN" or "EN") unless empty.
    void loadLanguage(const QString &lan = {});
    // A main window whose close does not end the test; shown when asked.
    TForm_Main *makeMainWindow(bool show = false);
    QString path(const QString &name) const { return dir.filePath(name); }

    // Resets every process-wide variable the program keeps.
    static void resetGlobals();

    QTemporaryDir dir;
    // Texts of the message boxes shown meanwhile (none is modal).
    QStringList boxes;
    // Runs after each box, if set.
    std::function<void()> onBox;
    // Whether SetUp lays out the folder and reads the configuration, and
    // whether that folder has a DATA.mdb.
    bool autoPrepare = true;
    bool withDatabase = true;
    int exitCode = -1;
};

// Presses the menu item (QAction) of that object name below owner as the
// operator does: its menus open first, so that they enable their items by
// what is selected, then the item is triggered (a disabled item does
// nothing). False when owner has no such item.
bool TriggerAction(QObject *owner, const QString &name);

// Makes p run a program in folder on an offscreen screen of that size (its
// description written into the folder), the output merged; the caller
// starts it.
void RunOnScreen(QProcess &p, const QString &folder, int width, int height);

// Runs a script in the page of a browser and waits for its result; fails
// the test when none comes.
QVariant EvalJs(QWebEngineView *view, const QString &js);

// The same fixture for widget tests that need no files of a run folder:
// every process-wide variable reset, AppDir an empty temporary folder.
class EmptyFolderTest : public RunFolderTest {
protected:
    EmptyFolderTest() { autoPrepare = false; }
};
