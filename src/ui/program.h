// The program's run from the splash to the end of the event loop, apart
// from main() so that it can also be driven inside a test process.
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
