// Test helper: a raw record whose values are easy to recognise in a row.
#pragma once

#include <QString>

#include "acquisition/monitordata.h"

// Device `id` at t: BatVol, ChgVol and SigValue base+1 to base+3, the
// temperature as given, CH01 to CH32 base+100 on.
inline TMonitorDataSource TestRawRecord(const QString &id, TDateTime t, int base, int temperature) {
    TMonitorDataSource d;
    d.datetime = t;
    d.devID = id;
    d.batVol = base + 1;
    d.chgVol = base + 2;
    d.sigValue = base + 3;
    d.temperature = temperature;
    for (size_t k = 0; k < d.chValue.size(); ++k) d.chValue[k] = base + 100 + int(k);
    return d;
}
