// The run-log view: shows the lines of the run log in a plain text view on
// the main thread, at most RunLogMaxLines of them, the newest last.
#pragma once

#include <QStringList>

class QPlainTextEdit;

// Makes view the run-log view (replacing any earlier one) and shows the
// lines written so far that no view has taken. Call on the main thread.
void AttachRunLogView(QPlainTextEdit *view);
// Adds formatted lines to a view, oldest first, in one edit; the view then
// keeps its newest RunLogMaxLines lines.
void AppendRunLogLines(QPlainTextEdit *view, const QStringList &lines);
