#include "ui/dialogs/formsupport.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "config/config.h"
#include "ui/form_main.h"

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

void CentreOverMainWindow(QWidget *form) {
    QRect area;
    if (Form_Main && Form_Main->isVisible())
        area = Form_Main->frameGeometry();
    else if (QScreen *s = QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    if (!area.isValid()) return;
    const QSize sz = form->size().expandedTo(form->sizeHint());
    form->move(area.center() - QPoint(sz.width() / 2, sz.height() / 2));
}
