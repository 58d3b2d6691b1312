// Figures of the run-status panel: the scale of the count bars and the
// number formats of the process figures.
#pragma once

#include <QString>
#include <optional>

namespace status {

// Rounds to the nearest integer, halves to the even neighbour.
long long RoundHalfEven(double v);
// The common maximum of the three count bars.
int CountBarMaximum(double dailyAverage, int yesterday, int today);
// A value with at least intDigits integer digits (zero-padded) and the given
// decimals, in the locale's number format ("00.0" is FormatPadded(v, 2, 1)).
QString FormatPadded(double value, int intDigits, int decimals);

// One statistics refresh, as far as its queries got: a failing query leaves
// it and every later figure empty.
struct TStatistics {
    std::optional<double> dailyAverage;
    std::optional<int> yesterday;
    std::optional<int> today;
    std::optional<int> total;
};

}  // namespace status
