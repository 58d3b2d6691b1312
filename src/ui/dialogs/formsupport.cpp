#include "ui/dialogs/formsupport.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>

#include "config/config.h"

TFormHintSwitch::TFormHintSwitch(QWidget *form) : QObject(form), fForm(form) {}

void TFormHintSwitch::Apply(bool show) {
    fShow = show;
    fForm->removeEventFilter(this);
    fForm->installEventFilter(this);
    for (QWidget *w : fForm->findChildren<QWidget *>()) {
        w->removeEventFilter(this);
        w->installEventFilter(this);
    }
}

bool TFormHintSwitch::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::ToolTip && !fShow) return true;
    return QObject::eventFilter(watched, event);
}

bool ConfiguredShowHint() { return !myConfig || myConfig->ShowHint(); }

void CentreOverMainWindow(QWidget *form, QSize size) {
    QRect area;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != form && w->isVisible() && qobject_cast<QMainWindow *>(w)) area = w->frameGeometry();
    if (!area.isValid())
        if (QScreen *s = QGuiApplication::primaryScreen()) area = s->availableGeometry();
    if (!area.isValid()) return;
    form->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}
