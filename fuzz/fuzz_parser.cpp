// Fuzz target: any text as a data-mail body and as a date header line.
// Decoding never crashes; a refused body leaves the record reset; the date
// reader either gives a date or raises std::runtime_error.
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "acquisition/mailparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    TMonitorDataSource rec;
    rec.devID = QStringLiteral("stale");
    rec.chValue.fill(7);
    const bool ok = ParseDataMailBody(text, rec);
    if (!ok) {
        if (!rec.devID.isEmpty() || rec.batVol || rec.chgVol || rec.sigValue || rec.temperature) std::abort();
        for (int v : rec.chValue)
            if (v != 0) std::abort();
    }
    for (int v : rec.chValue)
        if (v < 0) std::abort();  // channel values are unsigned runs of digits
    try {
        const TDateTime t = ParseCstDateHeader(text.left(200));
        if (!(t > -700000 && t < 3000000)) std::abort();
    } catch (const std::runtime_error &) {
    }
    return 0;
}
