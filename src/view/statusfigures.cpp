/*
 * Computes the status panel's figures: half-to-even rounding with the rounding mode set to nearest
 * and then restored, a bar maximum raised to a fixed step, and locale-formatted numbers
 * zero-padded to a minimum integer width.
 */
#include "view/statusfigures.h"

#include <QLocale>
#include <cfenv>
#include <cmath>

namespace status {

long long RoundHalfEven(double v) {
    const int old = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(v);
    std::fesetround(old);
    return static_cast<long long>(r);
}

int CountBarMaximum(double dailyAverage, int yesterday, int today) {
    long long m = RoundHalfEven(dailyAverage);
    if (m < 10) m = 10;
    if (yesterday > m) m = yesterday;
    if (today > m) m = today;
    // Example: average 12.5 rounds to 12, yesterday 30 raises it to 30, and 50 is returned; a
    // maximum of 1000 or more is returned unchanged.
    for (int step : {20, 50, 100, 200, 500, 1000})
        if (m < step) return step;
    return static_cast<int>(m);
}

QString FormatPadded(double value, int intDigits, int decimals) {
    const QLocale loc;
    QString s = loc.toString(std::fabs(value), 'f', decimals);
    const QString dec = loc.decimalPoint();
    int intLen = decimals > 0 ? s.indexOf(dec) : s.size();
    if (intLen < 0) intLen = s.size();
    // Example: FormatPadded(3.14, 2, 1) under a point locale gives "3.1", whose integer part has
    // length 1, padded to "03.1".
    if (intLen < intDigits) s.prepend(QString(intDigits - intLen, loc.zeroDigit().at(0)));
    if (value < 0 && std::fabs(value) > 0) s.prepend(loc.negativeSign());
    return s;
}

}  // namespace status
