#include "ui/widgets/handlerguard.h"

#include "ui/msgbox.h"

QString ExceptionText(const std::exception_ptr &ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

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
