#include "ui/pages/realtime/runlog_view.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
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
    // The view never holds more than its maximum.
    if (view->maximumBlockCount() != RunLogMaxLines) view->setMaximumBlockCount(RunLogMaxLines);
    // Only the newest lines of a batch can stay.
    const QStringList batch = lines.mid(std::max<qsizetype>(0, lines.size() - RunLogMaxLines));
    QTextDocument *doc = view->document();
    QScrollBar *bar = view->verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    const int held = doc->isEmpty() ? 0 : doc->blockCount();
    const int excess = held + int(batch.size()) - RunLogMaxLines;
    // One edit for the whole batch. The lines that make room go by
    // position, so none of them is laid out on its way out (the view's own
    // bound would lay out every line it drops).
    QTextCursor c(doc);
    c.beginEditBlock();
    if (excess >= held) {
        c.select(QTextCursor::Document);
        c.removeSelectedText();
    } else if (excess > 0) {
        c.setPosition(0);
        c.setPosition(doc->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    c.movePosition(QTextCursor::End);
    if (!doc->isEmpty()) c.insertBlock();
    c.insertText(batch.join(QLatin1Char('\n')));
    c.endEditBlock();
    // The newest line stays in sight when the view showed the end.
    if (atBottom) bar->setValue(bar->maximum());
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
