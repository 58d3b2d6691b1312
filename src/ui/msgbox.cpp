#include "ui/msgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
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

// Where a box lies with its window frame; before the window manager has
// framed it, with a frame estimated from the style's title bar.
QRect withFrame(const QWidget *w) {
    const QRect f = w->frameGeometry();
    if (f != w->geometry()) return f;
    const int title = w->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    return w->geometry().adjusted(-4, -title - 4, 4, 4);
}

// A box that waits for nobody does not cover another open box, whose text
// would be lost under it (two notes of the start open at once over the same
// window): it goes below the box it would cover, or, where the screen has
// no room below, that much lower and to the right that the other's title
// and first line stay in sight.
void placeClearOfOpenBoxes(QMessageBox *box) {
    const QScreen *screen = box->screen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    QRect at = withFrame(box);
    const QRect start = at;
    for (int tries = 0; tries < 16; ++tries) {
        const QWidget *covered = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != box && w->isVisible() && qobject_cast<QMessageBox *>(w) && withFrame(w).intersects(at)) {
                covered = w;
                break;
            }
        if (!covered) break;
        const QRect other = withFrame(covered);
        QRect below = at;
        below.moveTop(other.bottom() + 9);
        if (room.isNull() || room.contains(below)) {
            at = below;
            continue;
        }
        const int title = box->style()->pixelMetric(QStyle::PM_TitleBarHeight);
        at.moveTopLeft(other.topLeft() + QPoint(2 * title, 3 * title));
        break;
    }
    if (at != start) box->move(box->pos() + (at.topLeft() - start.topLeft()));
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
    placeClearOfOpenBoxes(box);
    bringUp(box);
}

void SetMessageBoxHandler(std::function<void(QWidget *, const QString &, TMsgKind)> handler) {
    g_handler = std::move(handler);
}
