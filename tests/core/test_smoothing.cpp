// The chart's trimmed moving mean against a plain reference (sort each
// window, drop its lowest and highest value, average the rest) over random
// series, window sizes from none to larger than the series, and repeated
// values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "services/utils.h"

namespace {

// For each index i the window runs from i-n to i+n, clipped to the series, and a negative n counts
// as 0. Example: y={5,1,9,3}, n=1: at i=1 the window {5,1,9} sorts to {1,5,9} and gives 5; at i=0
// the window {5,1} has only two values and gives their plain mean 3.
TDatas Reference(const TDatas &y, int n) {
    const int m = int(y.size());
    TDatas out(m);
    for (int i = 0; i < m; ++i) {
        TDatas w;
        // With n=2000000000 and i at most 332, i+n is 2000000332, which is still below INT_MAX
        // (2147483647). With n=400 or more on these lengths, every window is the whole series.
        for (int j = std::max(0, i - std::max(n, 0)); j <= std::min(m - 1, i + std::max(n, 0)); ++j) w.push_back(y[j]);
        std::sort(w.begin(), w.end());
        double sum = 0;
        // Only a window of three or more values is trimmed. With one or two values (n<=0, or a
        // series of length 1 or 2), the result is their plain mean. With n=0 the result is y[i]
        // itself.
        if (w.size() >= 3) {
            // Exactly one copy of the lowest value and one of the highest are dropped, even when
            // they repeat. With {1,1,1,4,4} the mean is (1+1+4)/3 = 2.
            for (size_t k = 1; k + 1 < w.size(); ++k) sum += w[k];
            out[i] = sum / double(w.size() - 2);
        } else {
            for (double v : w) sum += v;
            out[i] = sum / double(w.size());
        }
    }
    return out;
}

}  // namespace

TEST(SmoothingReference, MatchesThePlainTrimmedMean) {
    std::mt19937 gen(1234);
    std::uniform_real_distribution<double> noise(-50, 50);
    std::uniform_int_distribution<int> small(0, 4);
    for (int len : {0, 1, 2, 3, 7, 50, 333}) {
        for (int n : {-3, 0, 1, 2, 5, 17, 400, 2000000000}) {
            for (bool repeats : {false, true}) {
                SCOPED_TRACE(testing::Message() << "len " << len << " n " << n << " repeats " << repeats);
                TDatas x(len), y(len);
                for (int i = 0; i < len; ++i) {
                    x[i] = 46000 + i / 1440.0;
                    // In the repeats case the values are small integers from 0 to 4, so windows
                    // hold many ties. The smoothing must still drop only one copy at each end.
                    y[i] = repeats ? small(gen) : 1000 + noise(gen);
                }
                TDatas ox, oy;
                SmoothTrimmedMean(x, y, n, ox, oy);
                // The output has one entry per input point for every n, including len 0 and
                // out-of-range factors, and the x values come back unchanged.
                ASSERT_EQ(oy.size(), size_t(len));
                EXPECT_EQ(ox, x);
                const TDatas want = Reference(y, n);
                for (int i = 0; i < len; ++i)
                    EXPECT_NEAR(oy[i], want[i], 1e-9 * std::max(1.0, std::fabs(want[i]))) << i;
            }
        }
    }
}

TEST(SmoothingReference, ALargeFactorOnALongSeriesIsTheTrimmedMeanOfAll) {
    // A factor far beyond the series makes every window the whole series.
    const int len = 200000;
    TDatas x(len), y(len);
    double sum = 0;
    for (int i = 0; i < len; ++i) {
        x[i] = i;
        // The largest product is 199999*7919 = 1583792081, which fits in an int. The values fall
        // in 0..999 and repeat.
        y[i] = (i * 7919) % 1000;
        sum += y[i];
    }
    const double mn = *std::min_element(y.begin(), y.end()), mx = *std::max_element(y.begin(), y.end());
    TDatas ox, oy;
    SmoothTrimmedMean(x, y, 1000000, ox, oy);
    // The expected value removes one minimum and one maximum from the total of all 200000 values,
    // as the trimmed mean of the whole series.
    const double want = (sum - mn - mx) / (len - 2);
    EXPECT_NEAR(oy.front(), want, 1e-9);
    EXPECT_NEAR(oy[len / 2], want, 1e-9);
    EXPECT_NEAR(oy.back(), want, 1e-9);
}

TEST(SmoothingReference, YShorterThanXLeavesTheRestZero) {
    TDatas x{1, 2, 3, 4}, y{5, 6};
    TDatas ox, oy;
    SmoothTrimmedMean(x, y, 3, ox, oy);
    // The output follows x's length. Both of y's values fall inside the n=3 window, and two values
    // are averaged plainly: (5+6)/2 = 5.5. The positions that have no y value are 0.
    EXPECT_EQ(oy, (TDatas{5.5, 5.5, 0, 0}));
}
