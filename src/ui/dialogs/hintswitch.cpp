/*
 * Hides tool tips on a form and its present child widgets: Apply stores the flag and filters them,
 * and while it is off each ToolTip event is swallowed.
 */
#include "ui/dialogs/hintswitch.h"

#include <QEvent>
#include <QWidget>

#include "config/config.h"

TFormHintSwitch::TFormHintSwitch(QWidget *form) : QObject(form), fForm(form) {}

void TFormHintSwitch::Apply(bool show) {
    fShow = show;
    fForm->removeEventFilter(this);
    fForm->installEventFilter(this);
    // Only widgets that exist now are covered.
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
