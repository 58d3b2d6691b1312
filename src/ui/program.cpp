#include "ui/program.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <unistd.h>

#include "services/procprobe.h"
#include "services/runlog.h"
#include "services/utils.h"
#include "ui/dialogs/dialogs.h"
#include "ui/form_main.h"
#include "ui/msgbox.h"
#include "ui/signals.h"
#include "ui/styles.h"
#include "ui/welcome.h"

namespace {

// Where the messages go apart from the one that gives the start up.
QtMessageHandler gOuterHandler = nullptr;

// Why the window system could not be opened, as far as the environment
// tells.
QString windowSystemFault() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const QString display = qEnvironmentVariable("DISPLAY");
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")))
        return QStringLiteral("the window system \"%1\" (QT_QPA_PLATFORM) could not be opened").arg(platform);
    if (display.isEmpty()) return QStringLiteral("no display could be opened (DISPLAY is not set)");
    return QStringLiteral("the display \"%1\" could not be opened").arg(display);
}

// While the application object is made. Qt gives up with a fatal message
// when no window system can be opened, and would abort: the start ends
// with the reason instead, before it has ended anybody. Qt's own warnings
// (which display, which plugin) go out as ever.
void givingUpHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type != QtFatalMsg) {
        gOuterHandler(type, context, message);
        return;
    }
    const QByteArray text = QStringLiteral(
                                "VARN: %1, so this start cannot show its window and ends here. "
                                "A VARN already running was left alone.\n")
                                .arg(windowSystemFault())
                                .toLocal8Bit();
    const ssize_t written = write(STDERR_FILENO, text.constData(), static_cast<size_t>(text.size()));
    (void)written;
    _exit(kExitNoWindowSystem);
}

}  // namespace

int StartVarn(int &argc, char **argv, const QString &imageName, const std::function<int(QApplication &)> &run) {
    gOuterHandler = qInstallMessageHandler(givingUpHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(gOuterHandler);
    // Only a start that can show its window ends the older instances; it
    // waits for them before the splash reads the configuration, so that
    // what their mail runs save as they quit is read.
    const auto stat = ParseProcStat(ReadProcFile(QStringLiteral("/proc/self/stat")));
    if (ImageNameMatches(imageName, stat ? stat->comm : QString(), ProcessExePath(static_cast<int>(getpid()))))
        KillProcessByName(imageName);
    return run ? run(app) : RunVarn(app);
}

int RunVarn(QApplication &app, const TProgramOptions &options) {
    QApplication::setApplicationName(QStringLiteral("VARN"));
    QApplication::setFont(UiFont(16));
    // The program ends when the main window has closed in order, not when
    // the last window happens to close.
    QApplication::setQuitOnLastWindowClosed(false);
    MainFormClosing = false;

    // What the lower layers tell the operator (a missing config.xml, an
    // unreadable language.xml) waits for nobody: a start goes on unattended,
    // and the run log keeps the line. While the splash shows, the note waits
    // with it and opens over the main window once that is up (a box of its
    // own would lie under the window); afterwards it opens over the window
    // that holds the operator (a dialog open), or else over the main window.
    SetShowMessageHandler([](const QString &text) {
        auto show = [text] {
            WriteRunLog(text);
            if (Form_Welcome) {
                Form_Welcome->HoldNote(text, TMsgKind::Warning);
                return;
            }
            QWidget *over = QApplication::activeModalWidget();
            if (!over) over = Form_Main;
            if (!over) over = QApplication::activeWindow();
            ShowNoticeBox(over, text, TMsgKind::Warning);
        };
        if (QThread::currentThread() == qApp->thread())
            show();
        else
            QMetaObject::invokeMethod(qApp, show, Qt::BlockingQueuedConnection);
    });

    bool quitEarly = false;
    TSignalQuit signalQuit([&quitEarly](int) {
        quitEarly = true;
        // Open boxes first: each ends its own loop, then the window closes.
        for (int i = 0; i < 50; ++i) {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal) break;
            if (auto *d = qobject_cast<QDialog *>(modal))
                d->reject();
            else
                modal->close();
            modal->hide();
        }
        if (Form_Main)
            QTimer::singleShot(0, Form_Main, [] {
                if (Form_Main) Form_Main->close();
            });
    });

    TForm_Welcome::appDirOverride = options.appDir;
    Form_Welcome = new TForm_Welcome;
    Form_Welcome->show();
    Form_Welcome->raise();
    Form_Welcome->repaint();
    Delay(options.splashMs);
    if (quitEarly) {
        delete Form_Welcome.data();
        return 0;
    }

    auto *form = new TForm_Main;
    Form_Main = form;
    if (options.onMainCreated) options.onMainCreated(form);
    Delay(100);
    CreateDialogForms();
    int rc = 0;
    if (!quitEarly) {
        // Without a window manager nothing maximises the window: it takes
        // the screen's available area itself, which a manager then keeps.
        if (QScreen *screen = form->screen()) form->setGeometry(screen->availableGeometry());
        form->showMaximized();
    }
    // A signal while the window was being shown (a box of its first show)
    // has closed it, or closes it now, before the event loop would start.
    if (!quitEarly) {
        rc = app.exec();
    } else {
        form->onClosed = [](int) {};
        form->close();
        rc = form->ExitCode();
    }
    delete form;
    DestroyDialogForms();
    if (Form_Welcome) delete Form_Welcome.data();
    SetShowMessageHandler(nullptr);
    return rc;
}
