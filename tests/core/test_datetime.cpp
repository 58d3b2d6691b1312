#include <gtest/gtest.h>

#include "services/datetime.h"

TEST(DateTime, EpochAndKnownDays) {
    EXPECT_DOUBLE_EQ(dt::Encode(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(dt::Encode(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(dt::Encode(2018, 12, 1), 43435.0);
    EXPECT_DOUBLE_EQ(dt::Encode(2000, 1, 1, 12), 36526.5);
}

TEST(DateTime, TextRoundTrip) {
    TDateTime t = dt::Encode(2026, 3, 4, 5, 6, 7);
    EXPECT_EQ(dt::ToText(t), "2026/03/04 05:06:07");
    EXPECT_EQ(dt::ToDbText(t), "2026-03-04 05:06:07");
    EXPECT_EQ(dt::ToFileStamp(t), "20260304050607");
    auto back = dt::FromText("2026/03/04 05:06:07");
    ASSERT_TRUE(back.has_value());
    EXPECT_NEAR(*back, t, 1e-9);
    EXPECT_EQ(dt::ToText(*dt::FromText("2026-3-4 5:06:07")), "2026/03/04 05:06:07");
}

TEST(DateTime, BadTextIsRejected) {
    for (const char *s : {"", "abc", "2026/13/01 00:00:00", "2026/02/30 00:00:00", "2026/01/01 24:00:00"})
        EXPECT_FALSE(dt::FromText(s).has_value()) << s;
}

TEST(DateTime, SecondsDoNotDriftDown) {
    // 23:59:59 must not print as 23:59:58 after the double round trip.
    TDateTime t = dt::Encode(2024, 2, 29, 23, 59, 59);
    EXPECT_EQ(dt::ToText(t), "2024/02/29 23:59:59");
    EXPECT_EQ(dt::ToText(0), "1899/12/30 00:00:00");
}
