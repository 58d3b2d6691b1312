// The run log: the operator's record of what the system does. Any thread
// may write a line; the main thread shows it.
#pragma once

#include <QString>

// Appends one line to the run log; returns at once.
void WriteRunLog(const QString &text);
