// Message boxes of the windows, in one place so that a test (or an
// unattended run) can take them instead of a modal box.
#pragma once

#include <QString>
#include <functional>

class QWidget;

enum class TMsgKind { Information, Warning, Error };

// Shows text in a modal box (or hands it to the installed handler).
void ShowMessageBox(QWidget *parent, const QString &text, TMsgKind kind = TMsgKind::Information);
// Shows text in a box that blocks nothing (start-up goes on behind it).
void ShowMessageBoxNonModal(QWidget *parent, const QString &text, TMsgKind kind = TMsgKind::Warning);
// Replaces the modal box; an empty handler restores it.
void SetMessageBoxHandler(std::function<void(QWidget *, const QString &, TMsgKind)> handler);
