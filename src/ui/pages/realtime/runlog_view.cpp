#include "ui/pages/realtime/runlog_view.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <algorithm>

#include "services/runlog.h"

namespace {
QPointer<QPlainTextEdit> g_view;
QMetaObject::Connection g_connection;

void ShowPending() {
    const QStringList lines = TRunLog::Instance().TakePending();
    if (g_view) AppendRunLogLines(g_view, lines);
}
}  // namespace

void AppendRunLogLines(QPlainTextEdit *view, const QStringList &lines) {
    if (!view || lines.isEmpty()) return;
    // The view drops its oldest lines itself; a batch is one edit, so a run
    // that writes many lines costs one layout, not one per line.
    if (view->maximumBlockCount() != RunLogMaxLines) view->setMaximumBlockCount(RunLogMaxLines);
    // Only the newest lines of a batch can stay.
    const qsizetype first = std::max<qsizetype>(0, lines.size() - RunLogMaxLines);
    view->appendPlainText(lines.mid(first).join(QLatin1Char('\n')));
}

void AttachRunLogView(QPlainTextEdit *view) {
    TRunLog &log = TRunLog::Instance();
    if (g_connection) QObject::disconnect(g_connection);
    g_view = view;
    if (!view) return;
    view->setMaximumBlockCount(RunLogMaxLines);
    // Queued also for lines written on the main thread, so a line never
    // lands in the view in the middle of whatever the main thread is doing.
    // The lines queued meanwhile are taken together and shown as one edit.
    g_connection = QObject::connect(
        &log, &TRunLog::linesWritten, view, [] { ShowPending(); }, Qt::QueuedConnection);
    ShowPending();
}
