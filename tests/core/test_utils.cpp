// Text, number, series, file and waiting routines.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "buildinfo.h"
#include "services/utils.h"

// ---------------------------------------------------------------------------
// GetNthPos

struct NthPosCase {
    const char *sub, *text;
    int n, expected;
};

TEST(GetNthPos, Table) {
    const NthPosCase cases[] = {
        {"aa", "aaaa", 1, 1},
        {"aa", "aaaa", 2, 2},
        {"aa", "aaaa", 3, 3},  // overlapping occurrences
        {"aa", "aaaa", 4, 0},
        {"aa", "aaaa", 0, 1},
        {"aa", "aaaa", -3, 1},  // n <= 1: the first
        {"CH", "BATV CHG\tCH01\tCH02", 2, 10},
        {"CH", "BATV CHG\tCH01\tCH02", 3, 15},
        {"CH", "BATV CHG\tCH01", 3, 0},
        {"x", "", 1, 0},
        {"", "abc", 1, 0},
        {"b", "abcb", 2, 4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetNthPos(QString::fromUtf8(c.sub), QString::fromUtf8(c.text), c.n), c.expected)
            << c.sub << " in " << c.text << " n=" << c.n;
}

// ---------------------------------------------------------------------------
// SplitToList

TEST(SplitToList, Table) {
    struct Case {
        QString text, delim;
        QStringList expected;
    };
    const Case cases[] = {
        {"a,b", ",", {"a", "b"}},
        {"a,", ",", {"a", ""}},
        {"", ",", {""}},
        {"x|y||", "|", {"x", "y", "", ""}},
        {"|x", "|", {"", "x"}},
        {"a\r\nb\r\n", "\n", {"a\r", "b\r", ""}},  // lines keep their CR
        {"a<>b<>c", "<>", {"a", "b", "c"}},        // several-character delimiter
        {"abc", "", {"abc"}},                      // empty delimiter: no split, no hang
    };
    for (const auto &c : cases) {
        QStringList list{"stale"};
        SplitToList(c.text, c.delim, list);
        EXPECT_EQ(list, c.expected) << c.text.toStdString();
    }
}

// ---------------------------------------------------------------------------
// GetStrBetween

TEST(GetStrBetween, Table) {
    struct Case {
        QString start, end, text, expected;
    };
    const Case cases[] = {
        {"\t", "\r", "ab\tcd\r", "cd"},
        {"\t", "\r", "ab\rcd\t", ""},  // end mark before start mark
        {"\t", "\r", "Device ID\tA01\r\n", "A01"},
        {"\t", "\r", "Device ID A01\r\n", "Device ID A01"},  // no start mark: from the start
        {"\t", "\r", "Device ID\tA01", ""},                  // no end mark
        {"\t", "\r", "\t\r", ""},                            // nothing between
        {"\t", "\r", "", ""},
        {"[", "]", "x[ab]y]", "ab"},  // first end mark
    };
    for (const auto &c : cases) EXPECT_EQ(GetStrBetween(c.start, c.end, c.text), c.expected) << c.text.toStdString();
}

// ---------------------------------------------------------------------------
// GetDigitRuns: as the data-mail parser needs it

TEST(GetDigitRuns, Table) {
    struct Case {
        QString text;
        QStringList expected;
    };
    const Case cases[] = {
        {"T=12,H=034;", {"12", "034"}},  // leading zeros kept as text
        {"T=12,H=034", {"12"}},          // a run at the very end is not collected
        {"2019-01-29 12:00:00\t100\t-5\t7.25\r", {"2019", "01", "29", "12", "00", "00", "100", "5", "7", "25"}},
        {"2019-01-29 12:00:00\t100\t200", {"2019", "01", "29", "12", "00", "00", "100"}},
        {"Date: Tue, 29 Jan 2019 12:34:56 +0800 (CST)\r", {"29", "2019", "12", "34", "56", "0800"}},
        {"", {}},
        {"abc", {}},
        {"\xEF\xBC\x91"
         "5x",
         {"5"}},  // only ASCII digits count
    };
    for (const auto &c : cases) {
        QStringList list;
        GetDigitRuns(c.text, list);
        EXPECT_EQ(list, c.expected) << c.text.toStdString();
    }
}

TEST(GetDigitRuns, AppendsWithoutClearing) {
    QStringList list{"old"};
    GetDigitRuns("1 2 ", list);
    EXPECT_EQ(list, (QStringList{"old", "1", "2"}));
}

// ---------------------------------------------------------------------------
// RangesOverlap

TEST(RangesOverlap, Table) {
    struct Case {
        double a0, a1, b0, b1;
        bool expected;
    };
    const Case cases[] = {
        {0, 10, 5, 15, true},   {0, 10, 10, 20, false},  // touching
        {0, 10, 0, 5, false},                            // equal minima
        {0, 10, 2, 8, true},    {0, 10, -5, 20, true},   // B inside A, A inside B
        {0, 10, -5, 5, true},   {0, 10, -5, 0, false},   // touching from below
        {0, 10, 20, 30, false}, {0, 10, 5, 10, false},   // equal maxima, B above A's min: not caught
    };
    for (const auto &c : cases)
        EXPECT_EQ(RangesOverlap(c.a0, c.a1, c.b0, c.b1), c.expected)
            << c.a0 << ".." << c.a1 << " vs " << c.b0 << ".." << c.b1;
}

// ---------------------------------------------------------------------------
// ZeroPadInt and durations

TEST(ZeroPadInt, Table) {
    EXPECT_EQ(ZeroPadInt(7, 3), "007");
    EXPECT_EQ(ZeroPadInt(1234, 3), "1234");
    EXPECT_EQ(ZeroPadInt(-5, 3), "0-5");
    EXPECT_EQ(ZeroPadInt(-50, 3), "-50");
    EXPECT_EQ(ZeroPadInt(0, 0), "0");
    EXPECT_EQ(ZeroPadInt(5, -2), "5");
}

TEST(FormatDuration, Boundaries) {
    const double sec = 1.0 / 86400.0;
    struct Case {
        double days;
        const char *expected;
    };
    const Case cases[] = {
        {0, "000天00小时00分00秒"},           {1.5, "001天12小时00分00秒"},
        {1000.25, "999天06小时00分00秒"},     {999, "999天00小时00分00秒"},
        {998.999, "998天23小时58分33秒"},     {1.0 / 24.0, "000天01小时00分00秒"},  // exactly one hour, not 59:59
        {59 * sec, "000天00小时00分59秒"},    {3599 * sec, "000天00小时59分59秒"},
        {86399 * sec, "000天23小时59分59秒"}, {0.4 * sec, "000天00小时00分00秒"},  // parts of a second are cut
        {-0.5, "000天00小时00分00秒"},                                             // a negative span shows as zero
    };
    for (const auto &c : cases) EXPECT_EQ(FormatDurationCN(c.days), QString::fromUtf8(c.expected)) << c.days;
    EXPECT_EQ(FormatDuration(2 + 3.0 / 24 + 4.0 / 1440 + 5 * sec, "D", "H", "M", "S"), "002D03H04M05S");
    EXPECT_EQ(FormatDuration(NAN, "D", "H", "M", "S"), "000D00H00M00S");
}

// ---------------------------------------------------------------------------
// Sorting and smoothing

TEST(BubbleSortDoubles, Table) {
    struct Case {
        TDatas values;
        int count;
        TDatas expected;
    };
    const Case cases[] = {
        {{5, 3, 4, 1, 0}, 3, {3, 4, 5, 1, 0}},  // only the first count; the rest stay
        {{5, 3, 4, 1, 0}, 5, {0, 1, 3, 4, 5}},
        {{5, 3, 4, 1, 0}, 99, {0, 1, 3, 4, 5}},  // more than there are: all
        {{5, 3, 4, 1, 0}, 0, {5, 3, 4, 1, 0}},
        {{5, 3, 4, 1, 0}, -2, {5, 3, 4, 1, 0}},
        {{2, 1}, 1, {2, 1}},
        {{}, 3, {}},
        {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1}, 11, {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // reversed
        {{2, -0.5, 2, 1e300, -1e300, 2, 0}, 7, {-1e300, -0.5, 0, 2, 2, 2, 1e300}},     // repeats, extremes
        {{1, 2, 3, 0}, 3, {1, 2, 3, 0}},                                               // already in order
        {{4, 3, 2, 1}, 4, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        TDatas v = c.values;
        BubbleSortDoubles(v, c.count);
        EXPECT_EQ(v, c.expected) << "count " << c.count << ", " << c.values.size() << " values";
    }
}

TEST(BubbleSortDoubles, AgreesWithASortOfThePrefix) {
    quint32 seed = 77;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int len = 0; len <= 40; ++len) {
        for (int count : {0, 1, len / 2, len - 1, len, len + 3}) {
            TDatas v(len);
            for (double &d : v) d = static_cast<double>(next() % 21) - 10.0 + (next() % 4) / 4.0;
            TDatas want = v;
            const int k = std::clamp(count, 0, len);
            std::sort(want.begin(), want.begin() + k);
            BubbleSortDoubles(v, count);
            EXPECT_EQ(v, want) << "len " << len << " count " << count;
        }
    }
}

// Smoothing

TEST(SmoothTrimmedMean, InteriorPointDropsLowestAndHighest) {
    // n = 5: an interior point averages the middle 9 of 11 values.
    TDatas x, y;
    for (int i = 0; i < 11; ++i) {
        x.push_back(i);
        y.push_back(i);
    }
    y[0] = -1000;  // lowest and highest of the window are dropped
    y[10] = 1000;
    TDatas ox, oy;
    SmoothTrimmedMean(x, y, 5, ox, oy);
    ASSERT_EQ(oy.size(), 11u);
    EXPECT_EQ(ox, x);
    EXPECT_DOUBLE_EQ(oy[5], (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9) / 9.0);
    // Index 0: window y0, y1..y5 -> drop -1000 and 5, mean of 1..4.
    EXPECT_DOUBLE_EQ(oy[0], 2.5);
}

TEST(SmoothTrimmedMean, SmallWindows) {
    TDatas x{0, 1, 2, 3}, y{10, 20, 30, 100};
    TDatas ox, oy;
    // n = 1: ends have windows of two values -> their plain mean.
    SmoothTrimmedMean(x, y, 1, ox, oy);
    EXPECT_EQ(oy, (TDatas{15, 20, 30, 65}));
    // n = 0 (and below): each point stays as it is.
    SmoothTrimmedMean(x, y, 0, ox, oy);
    EXPECT_EQ(oy, y);
    SmoothTrimmedMean(x, y, -2, ox, oy);
    EXPECT_EQ(oy, y);
    // A series of one and of none.
    SmoothTrimmedMean(TDatas{7}, TDatas{3}, 5, ox, oy);
    EXPECT_EQ(oy, (TDatas{3}));
    SmoothTrimmedMean(TDatas{}, TDatas{}, 5, ox, oy);
    EXPECT_TRUE(oy.empty());
    // Outputs take the length of x whatever they held before.
    TDatas bigX(10, 1.0), bigY(10, 1.0);
    SmoothTrimmedMean(TDatas{1, 2, 3}, TDatas{1, 2, 3}, 2, bigX, bigY);
    EXPECT_EQ(bigX.size(), 3u);
    EXPECT_EQ(bigY.size(), 3u);
}

// ---------------------------------------------------------------------------
// Delay

TEST(Delay, PumpsEventsOnTheMainThreadAlsoForZero) {
    int fired = 0;
    QTimer::singleShot(0, [&] { ++fired; });
    Delay(0);
    EXPECT_EQ(fired, 1);

    // Posted events and timers run during the wait, and the wait lasts.
    int ticks = 0;
    QTimer t;
    QObject::connect(&t, &QTimer::timeout, [&] { ++ticks; });
    t.start(10);
    QElapsedTimer clock;
    clock.start();
    Delay(120);
    const qint64 elapsed = clock.elapsed();
    t.stop();
    EXPECT_GE(elapsed, 120);
    EXPECT_GE(ticks, 3);
}

TEST(Delay, OnAWorkerThreadOnlySleeps) {
    // An event for the main thread must not run while the worker waits; the
    // worker's wait must still take its time.
    std::atomic<bool> mainEventRan{false};
    QTimer::singleShot(0, [&] { mainEventRan = true; });
    std::atomic<qint64> elapsed{0};
    std::atomic<bool> ranOnMain{false};
    QThread *worker = QThread::create([&] {
        QElapsedTimer clock;
        clock.start();
        Delay(60);
        elapsed = clock.elapsed();
        ranOnMain = mainEventRan.load();
    });
    worker->start();
    worker->wait();  // the main thread does not pump meanwhile
    delete worker;
    EXPECT_GE(elapsed.load(), 60);
    EXPECT_FALSE(ranOnMain.load());
    QCoreApplication::processEvents();
    EXPECT_TRUE(mainEventRan.load());
}

// ---------------------------------------------------------------------------
// Files and folders

TEST(GetFileVersionText, ProgramAndOtherFiles) {
    QString expected = QStringLiteral(VARN_VERSION_TEXT);
    while (expected.count('.') < 3) expected += ".0";
    EXPECT_EQ(GetFileVersionText(QCoreApplication::applicationFilePath()), expected);
    EXPECT_EQ(expected.split('.').size(), 4);
    EXPECT_EQ(GetFileVersionText("/bin/sh"), "0.0.0.0");
    EXPECT_EQ(GetFileVersionText("/no/such/file"), "0.0.0.0");
    EXPECT_EQ(GetFileVersionText(""), "0.0.0.0");
}

TEST(GetFileDateTime, LastWriteEvenSecondsAndMissingFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("f.txt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.flush();
    ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890)), QFileDevice::FileModificationTime));
    f.close();
    EXPECT_DOUBLE_EQ(GetFileDateTime(path, 1), dt::Encode(2026, 3, 4, 5, 6, 6));
    // Creation and access times are real times near now or before.
    EXPECT_GT(GetFileDateTime(path, 0), 0);
    EXPECT_GT(GetFileDateTime(path, 2), 0);
    EXPECT_EQ(GetFileDateTime(dir.filePath("missing"), 1), 0);
    EXPECT_EQ(GetFileDateTime(path, 7), 0);
}

TEST(GetShellFolderPath, KnownAndUnknownNames) {
    EXPECT_FALSE(GetShellFolderPath("Desktop").isEmpty());
    EXPECT_FALSE(GetShellFolderPath("Personal").isEmpty());
    EXPECT_FALSE(GetShellFolderPath("AppData").isEmpty());
    EXPECT_EQ(GetShellFolderPath("desktop"), GetShellFolderPath("Desktop"));
    EXPECT_FALSE(GetShellFolderPath("Desktop").endsWith('/'));
    EXPECT_TRUE(GetShellFolderPath("No Such Folder").isEmpty());
    EXPECT_TRUE(GetShellFolderPath("").isEmpty());
}
