// Process-wide state of the main window that its pages and dialogs read.
#pragma once

#include <QtGlobal>
#include <atomic>

// True once the main window has begun to close.
extern std::atomic<bool> MainFormClosing;
// The window that was in front before the main window was brought forward
// (0 when unknown).
extern quint64 PrevForegroundWnd;
