// Reduction of a chart line to what a view can show: every point of a short
// visible run, the extremes of each pixel column of a long one, the nearest
// point outside either end, x order kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "view/decimate.h"

namespace {
std::vector<double> Seq(int n, double step = 1) {
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) v[i] = i * step;
    return v;
}
}  // namespace

TEST(Decimate, ShortRunsKeepEveryPointPlusTheNeighbours) {
    const std::vector<double> x = Seq(100), y = Seq(100, 2);
    const auto pts = DecimateForView(x, y, 10, 20, 50);
    ASSERT_EQ(pts.size(), 13u);  // 10..20 and 9 and 21
    EXPECT_EQ(pts.front(), QPointF(9, 18));
    EXPECT_EQ(pts.back(), QPointF(21, 42));
    // Whole series in view, no neighbours to add.
    EXPECT_EQ(DecimateForView(x, y, -5, 200, 50).size(), 100u);
    // Nothing in view between two points: just the two around the gap.
    const auto gap = DecimateForView(x, y, 10.2, 10.8, 50);
    ASSERT_EQ(gap.size(), 2u);
    EXPECT_EQ(gap[0].x(), 10);
    EXPECT_EQ(gap[1].x(), 11);
    EXPECT_TRUE(DecimateForView({}, {}, 0, 1, 10).empty());
    EXPECT_TRUE(DecimateForView(x, y, 5, 4, 10).empty());
}

TEST(Decimate, LongRunsKeepTheExtremesOfEveryColumnInOrder) {
    const int n = 100000, buckets = 500;
    std::vector<double> x = Seq(n), y(n);
    for (int i = 0; i < n; ++i) y[i] = std::sin(i * 0.37) * 100 + (i == 54321 ? 5000 : 0) - (i == 777 ? 5000 : 0);
    const auto pts = DecimateForView(x, y, 0, n - 1, buckets);
    EXPECT_LE(pts.size(), size_t(4 * buckets + 2));
    EXPECT_GE(pts.size(), size_t(2 * buckets));
    EXPECT_TRUE(
        std::is_sorted(pts.begin(), pts.end(), [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); }));
    // The spikes survive, and so do the first and the last point.
    auto has = [&](double px) {
        return std::any_of(pts.begin(), pts.end(), [&](const QPointF &p) { return p.x() == px; });
    };
    EXPECT_TRUE(has(54321));
    EXPECT_TRUE(has(777));
    EXPECT_TRUE(has(0));
    EXPECT_TRUE(has(n - 1));
    // Every point drawn is a point of the data.
    for (const QPointF &p : pts) EXPECT_EQ(p.y(), y[size_t(p.x())]);
    // Each column's minimum and maximum are kept.
    const double width = double(n - 1) / buckets;
    for (int b = 0; b < buckets; b += 37) {
        const int lo = int(std::ceil(b * width)), hi = int(std::min<double>(n - 1, std::ceil((b + 1) * width) - 1));
        const double mx = *std::max_element(y.begin() + lo, y.begin() + hi + 1);
        EXPECT_TRUE(std::any_of(pts.begin(), pts.end(), [&](const QPointF &p) {
            return p.y() == mx && p.x() >= lo && p.x() <= hi;
        })) << b;
    }
}
