// The program's start and its run from the splash to the end of the event
// loop, apart from main() so that they can also be driven by tests.
#pragma once

#include <QString>
#include <functional>

class QApplication;
class TForm_Main;

struct TProgramOptions {
    // The program's folder (empty: the folder of the program file).
    QString appDir;
    // How long the splash shows before the main window is created.
    int splashMs = 3000;
    // Called once the main window exists (before it is shown).
    std::function<void(TForm_Main *)> onMainCreated;
};

// Shows the splash, creates and shows the main window and runs the event
// loop until the main window has closed. SIGTERM, SIGINT and SIGHUP close
// the main window as the operator would. Returns the exit code.
int RunVarn(QApplication &app, const TProgramOptions &options = {});

// The exit code of a start that cannot show its window (1 is the restart's).
constexpr int kExitNoWindowSystem = 2;

// What main() does once the process is set up: opens the window system (the
// application object), then, when this process goes by imageName, ends the
// older instances of the program (KillProcessByName), then runs: RunVarn,
// or run where given. A start that cannot open the window system ends
// nobody: it says why on standard error and the process exits with
// kExitNoWindowSystem.
int StartVarn(int &argc, char **argv, const QString &imageName, const std::function<int(QApplication &)> &run = {});
