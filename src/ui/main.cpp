// Program entry: ends older instances, shows the splash (which reads the
// configuration), creates the main window and runs the event loop.
#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include "services/utils.h"
#include "ui/form_main.h"
#include "ui/msgbox.h"
#include "ui/signals.h"
#include "ui/styles.h"
#include "ui/welcome.h"

int main(int argc, char **argv) {
    KillProcessByName(QStringLiteral("VARN"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VARN"));
    QApplication::setFont(UiFont(16));
    // The program ends when the main window has closed in order, not when
    // the last window happens to close.
    QApplication::setQuitOnLastWindowClosed(false);

    SetShowMessageHandler([](const QString &text) {
        auto show = [text] { ShowMessageBox(QApplication::activeWindow(), text); };
        if (QThread::currentThread() == qApp->thread()) show();
        else QMetaObject::invokeMethod(qApp, show, Qt::BlockingQueuedConnection);
    });

    // SIGTERM, SIGINT, SIGHUP close the main window as the operator would.
    bool quitEarly = false;
    TSignalQuit signalQuit([&quitEarly](int) {
        if (Form_Main) Form_Main->close();
        else quitEarly = true;
    });

    Form_Welcome = new TForm_Welcome;
    Form_Welcome->show();
    Form_Welcome->raise();
    Form_Welcome->repaint();
    Delay(3000);
    if (quitEarly) return 0;

    Form_Main = new TForm_Main;
    Delay(100);
    if (quitEarly) {
        Form_Main->close();
        return 0;
    }
    Form_Main->showMaximized();
    const int rc = app.exec();
    delete Form_Main;
    return rc;
}
