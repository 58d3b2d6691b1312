#include "view/decimate.h"

#include <algorithm>

std::vector<QPointF> DecimateForView(const std::vector<double> &x, const std::vector<double> &y, double x0, double x1,
                                     int buckets) {
    std::vector<QPointF> out;
    const std::size_t n = std::min(x.size(), y.size());
    if (n == 0 || x1 < x0) return out;
    // The visible run plus one point on either side of it.
    std::size_t lo = std::size_t(std::lower_bound(x.begin(), x.begin() + n, x0) - x.begin());
    std::size_t hi = std::size_t(std::upper_bound(x.begin(), x.begin() + n, x1) - x.begin());  // one past
    if (lo > 0) --lo;
    if (hi < n) ++hi;
    if (buckets < 1 || hi - lo <= std::size_t(buckets) * 4) {
        out.reserve(hi - lo);
        for (std::size_t i = lo; i < hi; ++i) out.emplace_back(x[i], y[i]);
        return out;
    }
    out.reserve(std::size_t(buckets) * 4 + 2);
    const double width = (x1 - x0) / buckets;
    std::size_t i = lo;
    // Points left of x0 and right of x1 (at most one each) pass as they are.
    while (i < hi && x[i] < x0) out.emplace_back(x[i], y[i]), ++i;
    while (i < hi && x[i] <= x1) {
        const int b = std::min(buckets - 1, int((x[i] - x0) / width));
        const double end = x0 + (b + 1) * width;
        const std::size_t first = i;
        std::size_t iMin = i, iMax = i;
        for (++i; i < hi && x[i] <= x1 && (x[i] < end || b == buckets - 1); ++i) {
            if (y[i] < y[iMin]) iMin = i;
            if (y[i] > y[iMax]) iMax = i;
        }
        const std::size_t last = i - 1;
        // In x order, each index once.
        std::size_t picks[4] = {first, std::min(iMin, iMax), std::max(iMin, iMax), last};
        std::size_t prev = std::size_t(-1);
        for (std::size_t p : picks) {
            if (p == prev) continue;
            out.emplace_back(x[p], y[p]);
            prev = p;
        }
    }
    for (; i < hi; ++i) out.emplace_back(x[i], y[i]);
    return out;
}
