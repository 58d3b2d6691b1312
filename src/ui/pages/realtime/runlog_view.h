// The run-log view: shows the lines of the run log in a plain text view on
// the main thread, at most RunLogMaxLines of them, the newest last.
#pragma once

#include <QString>

class QPlainTextEdit;

// Makes view the run-log view (replacing any earlier one) and shows the
// lines written so far that no view has taken. Call on the main thread.
void AttachRunLogView(QPlainTextEdit *view);
// Adds one formatted line to a view, dropping its first line when it holds
// more than RunLogMaxLines - 1 lines before the add.
void AppendRunLogLine(QPlainTextEdit *view, const QString &line);
