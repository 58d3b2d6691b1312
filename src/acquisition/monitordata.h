// One decoded data mail (raw) and its converted form (physical).
#pragma once

#include <QString>
#include <array>

#include "services/datetime.h"

struct TMonitorDataSource {
    TDateTime datetime = 0;
    QString devID;
    int batVol = 0, chgVol = 0, sigValue = 0, temperature = 0;
    std::array<int, 32> chValue{};
};

struct TMonitorDataPhysical {
    TDateTime datetime = 0;
    QString devID;
    double batVol = 0, chgVol = 0, sigValue = 0, temperature = 0;
    std::array<double, 32> chValue{};
};
