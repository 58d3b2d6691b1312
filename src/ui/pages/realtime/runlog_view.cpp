#include "ui/pages/realtime/runlog_view.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>

#include "services/runlog.h"

namespace {
QPointer<QPlainTextEdit> g_view;
QMetaObject::Connection g_connection;

int LineCount(QPlainTextEdit *view) {
    QTextDocument *doc = view->document();
    return doc->isEmpty() ? 0 : doc->blockCount();
}

void ShowPending() {
    QStringList lines = TRunLog::Instance().TakePending();
    if (!g_view) return;
    for (const QString &line : lines) AppendRunLogLine(g_view, line);
}
}  // namespace

void AppendRunLogLine(QPlainTextEdit *view, const QString &line) {
    if (!view) return;
    if (LineCount(view) > RunLogMaxLines - 1) {
        QTextCursor c(view->document()->firstBlock());
        c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    view->appendPlainText(line);
}

void AttachRunLogView(QPlainTextEdit *view) {
    TRunLog &log = TRunLog::Instance();
    if (g_connection) QObject::disconnect(g_connection);
    g_view = view;
    if (!view) return;
    // Queued also for lines written on the main thread, so a line never
    // lands in the view in the middle of whatever the main thread is doing.
    g_connection = QObject::connect(
        &log, &TRunLog::linesWritten, view, [] { ShowPending(); }, Qt::QueuedConnection);
    ShowPending();
}
