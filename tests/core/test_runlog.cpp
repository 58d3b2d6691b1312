// The run log's queue: order across threads, write-time stamps, the bound
// of lines that no view has taken.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <chrono>
#include <thread>
#include <vector>

#include "services/datetime.h"
#include "services/runlog.h"

namespace {
// Splits "YYYY/MM/DD HH:MM:SS<TAB>text".
struct Line {
    QString stamp, text;
};
// Splits a log line into stamp and text. A line that does not match is reported, and both parts
// come back empty.
Line Parse(const QString &line) {
    static const QRegularExpression re("^(\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2})\\t(.*)$");
    auto m = re.match(line);
    EXPECT_TRUE(m.hasMatch()) << line.toStdString();
    return {m.captured(1), m.captured(2)};
}
}  // namespace

TEST(RunLog, LinesFromSeveralThreadsKeepTheirOrder) {
    // The log is one shared instance, so lines left by earlier tests are drained first.
    TRunLog::Instance().TakePending();
    constexpr int kThreads = 4, kLines = 25;  // 100 lines: all within the bound
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) WriteRunLog(QString("T%1 #%2").arg(t).arg(i));
        });
    for (auto &th : threads) th.join();

    QStringList lines = TRunLog::Instance().TakePending();
    ASSERT_EQ(lines.size(), kThreads * kLines);
    int next[kThreads] = {};
    QString lastStamp;
    for (const QString &l : lines) {
        Line p = Parse(l);
        // The thread number is the one digit after "T", which holds while there are at most ten
        // threads.
        int t = p.text.mid(1, 1).toInt();
        EXPECT_EQ(p.text, QString("T%1 #%2").arg(t).arg(next[t])) << "out of order";
        ++next[t];
        // Stamps compare as text, and their fixed-width year-first form makes text order the same
        // as time order.
        EXPECT_GE(p.stamp, lastStamp) << "stamps go back";
        lastStamp = p.stamp;
    }
    // Taking the pending lines empties the queue.
    EXPECT_TRUE(TRunLog::Instance().TakePending().isEmpty());
}

TEST(RunLog, StampIsTheTimeOfWriting) {
    TRunLog::Instance().TakePending();
    const QString before = dt::ToText(dt::Now());
    WriteRunLog("early");
    const QString after = dt::ToText(dt::Now());
    // Taken only once the clock has moved past the time of writing.
    while (dt::ToText(dt::Now()) == after) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // value(0) gives an empty string if nothing was pending, and Parse then reports the failure.
    Line p = Parse(TRunLog::Instance().TakePending().value(0));
    EXPECT_EQ(p.text, "early");
    EXPECT_GE(p.stamp, before);
    EXPECT_LE(p.stamp, after);
}

TEST(RunLog, UntakenLinesAreBoundedToTheNewest) {
    TRunLog::Instance().TakePending();
    // Of 150 lines the oldest 49 are dropped, so these assertions together pin the bound at 101
    // lines.
    for (int i = 1; i <= 150; ++i) WriteRunLog(QString("line %1").arg(i));
    QStringList lines = TRunLog::Instance().TakePending();
    ASSERT_EQ(lines.size(), RunLogMaxLines);
    EXPECT_EQ(Parse(lines.first()).text, "line 50");
    EXPECT_EQ(Parse(lines.last()).text, "line 150");
}

TEST(RunLog, SignalsOnceUntilTaken) {
    TRunLog &log = TRunLog::Instance();
    log.TakePending();
    int signals_ = 0;
    auto c = QObject::connect(&log, &TRunLog::linesWritten, [&] { ++signals_; });
    WriteRunLog("a");
    WriteRunLog("b");
    // Two writes before any take raise one signal.
    EXPECT_EQ(signals_, 1);
    EXPECT_EQ(log.TakePending().size(), 2);
    WriteRunLog("c");
    // After a take, the next write signals again.
    EXPECT_EQ(signals_, 2);
    log.TakePending();
    // The instance outlives the test, and the lambda captures a local counter, so the connection
    // must be removed.
    QObject::disconnect(c);
}

TEST(RunLog, TextIsKeptAsWritten) {
    TRunLog::Instance().TakePending();
    // Only the first tab separates stamp from text. Later tabs stay in the text because the
    // pattern's last group takes the rest of the line.
    WriteRunLog("[srv]\tdetail\twith tabs");
    // Empty text still yields a line with its stamp and tab.
    WriteRunLog("");
    QStringList lines = TRunLog::Instance().TakePending();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(Parse(lines[0]).text, "[srv]\tdetail\twith tabs");
    EXPECT_EQ(Parse(lines[1]).text, "");
}
