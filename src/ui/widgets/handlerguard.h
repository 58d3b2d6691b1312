// Handlers of windows and timers never let an exception out: its message is
// shown in a box, one box at a time, and the program goes on.
#pragma once

#include <QString>
#include <functional>

#include "services/utils.h"

class QWidget;

// Shows the message of a failed handler over parent; while one such box is
// open, further ones are dropped, so a failing timer cannot pile them up.
void ShowHandlerError(QWidget *parent, const QString &text);

// Runs fn; an exception shows its message with ShowHandlerError.
void RunHandler(QWidget *parent, const std::function<void()> &fn);
