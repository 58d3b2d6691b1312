// Fuzz target: any text as a data-mail body and as a date header line.
// Decoding never crashes; a refused body leaves the record reset and says
// why; an accepted one has a device id; the date reader either gives a date
// or raises std::runtime_error.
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
    TBodyRefusal why;
    QList<TValueTooLarge> tooLarge;
    const bool ok = ParseDataMailBody(text, rec, &why, &tooLarge);
    if (!ok) {
        if (!rec.devID.isEmpty() || rec.batVol || rec.chgVol || rec.sigValue || rec.temperature) std::abort();
        for (int v : rec.chValue)
            if (v != 0) std::abort();
        if (why.kind == TBodyRefusal::None) std::abort();
        if (why.kind == TBodyRefusal::BadNumber && (why.line < 1 || why.field.isEmpty())) std::abort();
        if (!tooLarge.isEmpty()) std::abort();
    } else {
        if (why.kind != TBodyRefusal::None || rec.devID.trimmed().isEmpty()) std::abort();
        // A value too large for 32 bits leaves its channel at 0.
        for (const TValueTooLarge &v : tooLarge) {
            const int ch = v.field.mid(2).toInt();
            if (v.line < 1 || ch < 1 || ch > 32 || rec.chValue[size_t(ch - 1)] != 0) std::abort();
        }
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
