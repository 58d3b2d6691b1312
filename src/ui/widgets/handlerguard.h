// Handlers of windows and timers never let an exception out: its message is
// shown in a box, one box at a time, and the program goes on.
#pragma once

#include <QString>
#include <exception>
#include <functional>

class QWidget;

// The message of an exception ("Unknown error" for one that is no
// std::exception).
QString ExceptionText(const std::exception_ptr &ep);

// Shows the message of a failed handler over parent; while one such box is
// open, further ones are dropped, so a failing timer cannot pile them up.
void ShowHandlerError(QWidget *parent, const QString &text);

// Runs fn; an exception shows its message with ShowHandlerError.
void RunHandler(QWidget *parent, const std::function<void()> &fn);
