#include "ui/program.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include "services/runlog.h"
#include "services/utils.h"
#include "ui/dialogs/dialogs.h"
#include "ui/form_main.h"
#include "ui/msgbox.h"
#include "ui/signals.h"
#include "ui/styles.h"
#include "ui/welcome.h"

int RunVarn(QApplication &app, const TProgramOptions &options) {
    QApplication::setApplicationName(QStringLiteral("VARN"));
    QApplication::setFont(UiFont(16));
    // The program ends when the main window has closed in order, not when
    // the last window happens to close.
    QApplication::setQuitOnLastWindowClosed(false);
    MainFormClosing = false;

    // What the lower layers tell the operator (a missing config.xml, an
    // unreadable language.xml) waits for nobody: a start goes on unattended,
    // and the run log keeps the line.
    SetShowMessageHandler([](const QString &text) {
        auto show = [text] {
            WriteRunLog(text);
            ShowNoticeBox(QApplication::activeWindow(), text, TMsgKind::Warning);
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
