// Message boxes of the windows, in one place so that a test (or an
// unattended run) can take them instead of a modal box.
#pragma once

#include <QString>
#include <functional>

class QWidget;

enum class TMsgKind { Information, Warning, Error };

// A note of the start, held until the main window is up and then shown over
// it in a box that waits for nobody.
struct TStartupNote {
    QString text;
    TMsgKind kind = TMsgKind::Information;
};

// Shows text in a modal box (or hands it to the installed handler).
void ShowMessageBox(QWidget *parent, const QString &text, TMsgKind kind = TMsgKind::Information);
// Shows text in a box that waits for nobody: the call returns at once and the
// program goes on (notes of start-up that must not hold up an unattended
// start). With a handler installed the handler takes it, as above.
void ShowNoticeBox(QWidget *parent, const QString &text, TMsgKind kind = TMsgKind::Information);
// Replaces the modal box; an empty handler restores it.
void SetMessageBoxHandler(std::function<void(QWidget *, const QString &, TMsgKind)> handler);
