// A mail's records as rows of the data tables: the value columns that
// data_Original, data_RealTime and data_Physical share, binding a record to
// a statement's parameters in that order, and reading a raw row back.
#pragma once

#include <QStringList>
#include <array>

#include "acquisition/monitordata.h"
#include "services/database.h"

// The values after DateTime and DeviceID: BatVol, ChgVol, SigValue,
// TempValue, then CH01 ... CH32.
inline constexpr int kRowValues = 36;

// "DateTime", "DeviceID", then the names of the 36 value columns.
QStringList DataValueColumns();

// A record's 36 values in column order.
std::array<int, kRowValues> RowValues(const TMonitorDataSource &d);
std::array<double, kRowValues> RowValues(const TMonitorDataPhysical &d);

// Binds DateTime, DeviceID and the 36 values to the parameters from `first`
// on; a physical value as stored, rounded to three decimals (RoundTo3).
void BindDataRow(TDbStatement &st, int first, const TMonitorDataSource &d);
void BindDataRow(TDbStatement &st, int first, const TMonitorDataPhysical &d);

// A raw record from the current row's columns DateTime, DeviceID and the
// 36 values, from column `first` on.
TMonitorDataSource ReadRawDataRow(const TDbStatement &st, int first);

// The raw values unconverted, as the physical record of a device that has
// no configuration.
void CopyRawToPhysical(const TMonitorDataSource &source, TMonitorDataPhysical &physical);
