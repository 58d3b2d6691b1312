// Conversion of raw data into physical values, clamping and alarm levels,
// and the start-up loads of the channels' run-time fields.
//
// The conversion works on the channel slots of a device (staChs_All4,
// senChs_All32): formula, limits and alarm bands come from the slot of the
// channel number; realtimeValue, alarmLev and firstValue are written there,
// and realtimeValue is copied into the configured lists staChs / senChs.
//
// Formula variables: "[V]" the channel's own raw value (any letter case),
// "[CHnn]" the raw value of sensor channel nn of the same mail, "[F]" the
// channel's reference value (both written in capitals). Negative values go
// into a formula as "(0-n)", since the formula language has no unary minus.
//
// Each channel's formula is parsed once, when it is set on the channel record
// (config/channelformula.h), and the parsed form the slot carries is
// evaluated for every mail; it gives bit for bit what the formula text with
// the numbers written in gives.
//
// Threads: each thread converts with its own evaluator; the slots are read
// and written under the configuration's lock. A slot shows the newest data:
// a mail older than the one a slot shows (realtimeDT) still gives its
// physical row, but leaves realtimeValue and alarmLev alone.
#pragma once

#include <QString>
#include <array>

#include "acquisition/monitordata.h"
#include "config/records.h"

class TConfig;
class TDataConnectionPool;

// The reference value that means "none known yet".
constexpr int kNoFirstValue = -99999;

// One channel formula evaluated with these raw values (the reference value
// firstValue as it stands, unchanged): the parsed form (compiled), or the
// formula text with the numbers written in. Throws what the evaluator throws.
// The conversion uses the parsed form wherever the formula compiles
// (ChannelFormulaCompiles), the text elsewhere. Both parse the text anew on
// every call.
double EvaluateChannelFormula(const QString &calFormula, bool sensor, int raw, const std::array<int, 32> &all,
                              int firstValue, bool compiled);
bool ChannelFormulaCompiles(const QString &calFormula, bool sensor);

// Converts source into physical and updates the slots of every device whose
// id is source.devID (on myConfig, or on cfg). Without a matching device
// physical is a plain copy of source.
void CalcPhysicalData(const TMonitorDataSource &source, TMonitorDataPhysical &physical);
void CalcPhysicalData(TConfig &cfg, const TMonitorDataSource &source, TMonitorDataPhysical &physical);
// Converts source with the slots of dev alone and updates those slots, as the
// above does for each matching device; nothing else is touched. For work on a
// private copy of a device (re-calculation of stored rows).
void CalcPhysicalDataWithDevice(TDevice &dev, const TMonitorDataSource &source, TMonitorDataPhysical &physical);

// Start-up loads, each borrowing one pooled connection for its whole run
// (myConnPool, or pool). A device whose query fails keeps its former values.
// Every slot's firstValue from the device's newest data_Original row
// (kNoFirstValue without one); configured channels copy their slot's value.
void LoadFirstValues();
void LoadFirstValues(TConfig &cfg, TDataConnectionPool *pool);
// Every slot's realtimeValue and alarmLev from the device's newest
// data_Physical row (0 without one).
void RefreshRealtimeFromPhysical();
void RefreshRealtimeFromPhysical(TConfig &cfg, TDataConnectionPool *pool);
// Every device's lastDateDT from its newest data_Original row (2000/01/01
// 00:00:00 without one).
void RefreshDeviceLastDataTime();
void RefreshDeviceLastDataTime(TConfig &cfg, TDataConnectionPool *pool);
