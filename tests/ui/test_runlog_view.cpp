// The run-log view: the bound of 101 lines, order across threads, the
// time of writing, and clearing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <chrono>
#include <thread>
#include <vector>

#include "services/datetime.h"
#include "services/runlog.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/pages/realtime/runlog_view.h"

namespace {
// An empty document gives an empty list; splitting its empty text would give one empty string
// instead.
QStringList Lines(QPlainTextEdit &v) {
    if (v.document()->isEmpty()) return {};
    return v.toPlainText().split('\n');
}
// A shown line is the stamp, a tab, then the text; taking from field 1 onward keeps any later tabs
// inside the text.
QString TextOf(const QString &line) { return line.section('\t', 1); }
QString StampOf(const QString &line) { return line.section('\t', 0, 0); }
// Several rounds, so deliveries posted while an earlier round runs also reach the view.
void Pump() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

struct RunLogView : EmptyFolderTest {
    QPlainTextEdit view;
    void SetUp() override {
        EmptyFolderTest::SetUp();
        if (HasFatalFailure()) return;
        // Attaching shows lines written while no view was attached (see the last test), so lines
        // left over from earlier tests are taken first.
        TRunLog::Instance().TakePending();
        AttachRunLogView(&view);
    }
    void TearDown() override {
        // The view is a member that is destroyed after TearDown returns, so it is detached first.
        AttachRunLogView(nullptr);
        EmptyFolderTest::TearDown();
    }
};
}  // namespace

TEST_F(RunLogView, HoldsTheNewest101Lines) {
    for (int i = 1; i <= 150; ++i) WriteRunLog(QString("line %1").arg(i));
    Pump();
    QStringList lines = Lines(view);
    ASSERT_EQ(lines.size(), 101);
    EXPECT_EQ(TextOf(lines.first()), "line 50");
    EXPECT_EQ(TextOf(lines.last()), "line 150");

    // Lines arriving one at a time are bounded the same way.
    for (int i = 151; i <= 160; ++i) {
        WriteRunLog(QString("line %1").arg(i));
        Pump();
    }
    lines = Lines(view);
    ASSERT_EQ(lines.size(), 101);
    EXPECT_EQ(TextOf(lines.first()), "line 60");
}

TEST_F(RunLogView, ABatchOfLinesIsOneEditAndTheViewKeepsItsBound) {
    // Many lines waiting at once go in together: one change of the text,
    // one layout, however many lines wait.
    EXPECT_EQ(view.maximumBlockCount(), RunLogMaxLines);
    for (int i = 1; i <= 60; ++i) WriteRunLog(QString("first %1").arg(i));
    Pump();
    int changes = 0;
    // Counted only from here, so the first 60 lines do not add to the count; the 101 new lines
    // push all of them out.
    QObject::connect(view.document(), &QTextDocument::contentsChange, [&](int, int, int) { ++changes; });
    for (int i = 1; i <= 101; ++i) WriteRunLog(QString("second %1").arg(i));
    Pump();
    EXPECT_LE(changes, 5) << "a few changes for the whole batch, not some for every line";
    const QStringList lines = Lines(view);
    ASSERT_EQ(lines.size(), 101);
    // The line count equals the block count, so each written line is one block, as trimming by
    // maximumBlockCount needs.
    EXPECT_EQ(view.document()->blockCount(), 101) << "one line a block";
    EXPECT_EQ(TextOf(lines.first()), "second 1");
    EXPECT_EQ(TextOf(lines.last()), "second 101");
}

TEST_F(RunLogView, ClearingStartsTheCountAgain) {
    for (int i = 1; i <= 120; ++i) WriteRunLog(QString("old %1").arg(i));
    Pump();
    // After clearing, the next line is counted from zero, not from the 101 held before.
    view.clear();
    WriteRunLog("fresh");
    Pump();
    QStringList lines = Lines(view);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(TextOf(lines[0]), "fresh");
}

TEST_F(RunLogView, LinesFromThreadsArriveInWritingOrder) {
    constexpr int kThreads = 4, kLines = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) WriteRunLog(QString("T%1 #%2").arg(t).arg(i));
        });
    // The main thread shows lines while the writers run.
    QElapsedTimer clock;
    clock.start();
    for (auto &th : threads) {
        while (clock.elapsed() < 50) QApplication::processEvents();
        th.join();
    }
    Pump();
    QStringList lines = Lines(view);
    ASSERT_EQ(lines.size(), kThreads * kLines);
    int next[kThreads] = {};
    QString last;
    for (const QString &l : lines) {
        QString text = TextOf(l);
        // With 4 threads the thread number is the single digit after "T".
        int t = text.mid(1, 1).toInt();
        EXPECT_EQ(text, QString("T%1 #%2").arg(t).arg(next[t]));
        ++next[t];
        // Stamps are compared as text, so writing order must show as text order.
        EXPECT_GE(StampOf(l), last);
        last = StampOf(l);
    }
}

TEST_F(RunLogView, ALineWrittenWhileTheMainThreadIsBusyKeepsItsTime) {
    QString before, after;
    std::thread writer([&] {
        // The two times bracket the moment of writing.
        before = dt::ToText(dt::Now());
        WriteRunLog("while busy");
        after = dt::ToText(dt::Now());
    });
    writer.join();
    // The main thread is busy until the clock has moved past the time of writing.
    while (dt::ToText(dt::Now()) == after) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // No events have run yet, so the line is still queued.
    EXPECT_TRUE(Lines(view).isEmpty()) << "lines reach the view through the main thread's queue";
    Pump();
    QStringList lines = Lines(view);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(TextOf(lines[0]), "while busy");
    EXPECT_GE(StampOf(lines[0]), before);
    EXPECT_LE(StampOf(lines[0]), after);  // the time of writing, not the time shown
}

TEST_F(RunLogView, LinesWrittenBeforeTheViewExistsAreShownWhenAttached) {
    // Detaches the fixture's view so these lines wait unshown.
    AttachRunLogView(nullptr);
    WriteRunLog("early 1");
    WriteRunLog("early 2");
    QPlainTextEdit later;
    AttachRunLogView(&later);
    // No Pump here: waiting lines are shown by the attach itself.
    QStringList lines = Lines(later);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(TextOf(lines[0]), "early 1");
    WriteRunLog("after");
    Pump();
    EXPECT_EQ(Lines(later).size(), 3);
    // The detached fixture view gets none of them.
    EXPECT_TRUE(Lines(view).isEmpty());
}
