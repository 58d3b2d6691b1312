/*
 * Turns an exception from a handler into a single error box: RunHandler catches anything fn throws
 * and passes its text to ShowHandlerError.
 */
#include "ui/widgets/handlerguard.h"

#include "ui/msgbox.h"

void ShowHandlerError(QWidget *parent, const QString &text) {
    static bool boxOpen = false;
    if (boxOpen) return;
    boxOpen = true;
    ShowMessageBox(parent, text, TMsgKind::Error);
    boxOpen = false;
}

void RunHandler(QWidget *parent, const std::function<void()> &fn) {
    try {
        fn();
    } catch (...) {
        ShowHandlerError(parent, ExceptionText(std::current_exception()));
    }
}
