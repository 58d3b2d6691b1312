#include "ui/msgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace {
std::function<void(QWidget *, const QString &, TMsgKind)> g_handler;

// A box over parent. While a window that stays on top is shown (the splash),
// the box stays on top too, so that it is never hidden under it, and it
// takes the focus.
QMessageBox *makeBox(QWidget *parent, const QString &text, TMsgKind kind) {
    const QString title = parent && !parent->window()->windowTitle().isEmpty() ? parent->window()->windowTitle()
                                                                               : QApplication::applicationName();
    QMessageBox::Icon icon = QMessageBox::Information;
    if (kind == TMsgKind::Warning)
        icon = QMessageBox::Warning;
    else if (kind == TMsgKind::Error)
        icon = QMessageBox::Critical;
    Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && (w->windowFlags() & Qt::WindowStaysOnTopHint)) flags |= Qt::WindowStaysOnTopHint;
    // Plain text: a message often quotes a name, a file or a server's reply,
    // and markup in them must show as written.
    auto *box = new QMessageBox(icon, title, QString(), QMessageBox::Ok, parent, flags);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    return box;
}

void bringUp(QMessageBox *box) {
    box->raise();
    box->activateWindow();
}

// Hands the box to the installed handler, if any (a copy: the handler may
// replace itself).
bool handledElsewhere(QWidget *parent, const QString &text, TMsgKind kind) {
    if (!g_handler) return false;
    auto h = g_handler;
    h(parent, text, kind);
    return true;
}

}  // namespace

void ShowMessageBox(QWidget *parent, const QString &text, TMsgKind kind) {
    if (handledElsewhere(parent, text, kind)) return;
    QMessageBox *box = makeBox(parent, text, kind);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    QMetaObject::invokeMethod(
        box, [box] { bringUp(box); }, Qt::QueuedConnection);
    box->exec();
    delete box;
}

void ShowNoticeBox(QWidget *parent, const QString &text, TMsgKind kind) {
    if (handledElsewhere(parent, text, kind)) return;
    QMessageBox *box = makeBox(parent, text, kind);
    box->setAttribute(Qt::WA_DeleteOnClose, true);
    const bool onTop = box->windowFlags() & Qt::WindowStaysOnTopHint;
    box->setWindowModality(Qt::NonModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    box->show();
    bringUp(box);
}

void SetMessageBoxHandler(std::function<void(QWidget *, const QString &, TMsgKind)> handler) {
    g_handler = std::move(handler);
}
