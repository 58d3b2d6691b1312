// Fuzz target: any text as a formula. The evaluator either returns a value
// that is never NaN, or raises one of its errors; it never crashes or hangs.
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "services/calculator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static TCalculator calc;
    const QString formula = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        const double v = calc.Calc(formula);
        if (std::isnan(v)) std::abort();
        if (v != 0 && std::fabs(v) <= 1e-10) std::abort();
    } catch (const ECalcError &) {
    }
    return 0;
}
