/*
 * Tests the dt date service: Encode turns calendar parts into a day count with 1899-12-30 as zero
 * and the time of day as a fraction. The three text forms (slash, database dash and compact stamp)
 * are checked against their parts, and the texts are parsed back. Invalid dates and times must be
 * rejected, and seconds must survive the double round trip.
 */
#include <gtest/gtest.h>

#include "services/datetime.h"

TEST(DateTime, EpochAndKnownDays) {
    EXPECT_DOUBLE_EQ(dt::Encode(1899, 12, 30), 0.0);
    // 1900-01-01 is two days after the zero day.
    EXPECT_DOUBLE_EQ(dt::Encode(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(dt::Encode(2018, 12, 1), 43435.0);
    // Noon adds half a day: 36526 + 0.5.
    EXPECT_DOUBLE_EQ(dt::Encode(2000, 1, 1, 12), 36526.5);
}

TEST(DateTime, TextRoundTrip) {
    TDateTime t = dt::Encode(2026, 3, 4, 5, 6, 7);
    EXPECT_EQ(dt::ToText(t), "2026/03/04 05:06:07");
    EXPECT_EQ(dt::ToDbText(t), "2026-03-04 05:06:07");
    EXPECT_EQ(dt::ToFileStamp(t), "20260304050607");
    auto back = dt::FromText("2026/03/04 05:06:07");
    ASSERT_TRUE(back.has_value());
    // Compared with a tolerance because the parsed value is a double.
    EXPECT_NEAR(*back, t, 1e-9);
    // The parser also accepts dashes and unpadded month, day and hour.
    EXPECT_EQ(dt::ToText(*dt::FromText("2026-3-4 5:06:07")), "2026/03/04 05:06:07");
}

TEST(DateTime, BadTextIsRejected) {
    // Month 13, February 30 and hour 24 are all out of range.
    for (const char *s : {"", "abc", "2026/13/01 00:00:00", "2026/02/30 00:00:00", "2026/01/01 24:00:00"})
        EXPECT_FALSE(dt::FromText(s).has_value()) << s;
}

TEST(DateTime, SecondsDoNotDriftDown) {
    // 23:59:59 must not print as 23:59:58 after the double round trip.
    TDateTime t = dt::Encode(2024, 2, 29, 23, 59, 59);
    EXPECT_EQ(dt::ToText(t), "2024/02/29 23:59:59");
    // Zero prints as the epoch itself.
    EXPECT_EQ(dt::ToText(0), "1899/12/30 00:00:00");
}

TEST(DateTime, TextsWriteEveryPartWithItsZeros) {
    // Each text against the parts it was made of, over years with one to
    // four digits and every hour, minute and second of a day's corners.
    struct Case {
        int y, mo, d, h, mi, s;
    };
    // The 2400 case is a leap day, since 2400 is divisible by 400.
    const Case cases[] = {{1, 1, 1, 0, 0, 0},        {9, 2, 3, 4, 5, 6},        {99, 10, 11, 12, 13, 14},
                          {999, 12, 31, 23, 59, 59}, {1000, 1, 9, 9, 9, 9},     {1899, 12, 30, 0, 0, 1},
                          {2018, 12, 1, 0, 0, 0},    {2026, 2, 28, 23, 59, 58}, {2400, 2, 29, 12, 30, 45},
                          {9999, 12, 31, 23, 59, 59}};
    auto two = [](int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
    for (const Case &c : cases) {
        const TDateTime t = dt::Encode(c.y, c.mo, c.d, c.h, c.mi, c.s);
        // Years are zero-padded to four digits, so year 1 prints as 0001.
        const QString y = QString::number(c.y).rightJustified(4, QLatin1Char('0'));
        const QString date = two(c.mo) + QLatin1Char('-') + two(c.d);
        const QString time = two(c.h) + QLatin1Char(':') + two(c.mi) + QLatin1Char(':') + two(c.s);
        EXPECT_EQ(dt::ToDbText(t), y + QLatin1Char('-') + date + QLatin1Char(' ') + time);
        EXPECT_EQ(dt::ToText(t),
                  y + QLatin1Char('/') + two(c.mo) + QLatin1Char('/') + two(c.d) + QLatin1Char(' ') + time);
        EXPECT_EQ(dt::ToFileStamp(t), y + two(c.mo) + two(c.d) + two(c.h) + two(c.mi) + two(c.s));
        const auto back = dt::FromDbText(dt::ToDbText(t));
        ASSERT_TRUE(back.has_value()) << dt::ToDbText(t).toStdString();
        // The database texts are compared rather than the doubles, so any tiny rounding in the
        // parse cannot fail the check.
        EXPECT_EQ(dt::ToDbText(*back), dt::ToDbText(t));
    }
}
