/*
 * Turns mail records into rows of the data tables and back. It builds the column list, lays a
 * record's 36 values out in column order and binds them to statement parameters after DateTime and
 * DeviceID. It also reads a raw row back from consecutive columns.
 */
#include "acquisition/datarows.h"

#include <algorithm>

#include "acquisition/dbstore.h"

QStringList DataValueColumns() {
    QStringList c{QStringLiteral("DateTime"), QStringLiteral("DeviceID")};
    c << StatusColumnNames() << ChannelColumnNames();
    return c;
}

namespace {
template <class T, class Record>
std::array<T, kRowValues> rowValues(const Record &d) {
    // The four status values fill slots 0 to 3, and channel k lands in slot 4 + k, so CH01 is slot
    // 4.
    std::array<T, kRowValues> v{d.batVol, d.chgVol, d.sigValue, d.temperature};
    for (size_t k = 0; k < d.chValue.size(); ++k) v[4 + k] = d.chValue[k];
    return v;
}
}  // namespace

std::array<int, kRowValues> RowValues(const TMonitorDataSource &d) { return rowValues<int>(d); }
std::array<double, kRowValues> RowValues(const TMonitorDataPhysical &d) { return rowValues<double>(d); }

void BindDataRow(TDbStatement &st, int first, const TMonitorDataSource &d) {
    // first++ moves to the next parameter after each bind, so a call starting at 1 fills
    // parameters 1 to 38.
    st.Bind(first++, DbDate(d.datetime));
    st.Bind(first++, d.devID);
    for (int v : RowValues(d)) st.Bind(first++, v);
}

void BindDataRow(TDbStatement &st, int first, const TMonitorDataPhysical &d) {
    st.Bind(first++, DbDate(d.datetime));
    st.Bind(first++, d.devID);
    for (double v : RowValues(d)) st.Bind(first++, RoundTo3(v));
}

TMonitorDataSource ReadRawDataRow(const TDbStatement &st, int first) {
    TMonitorDataSource d;
    d.datetime = st.AsDateTime(first);
    d.devID = st.AsText(first + 1);
    d.batVol = int(st.AsInteger(first + 2));
    d.chgVol = int(st.AsInteger(first + 3));
    d.sigValue = int(st.AsInteger(first + 4));
    d.temperature = int(st.AsInteger(first + 5));
    // Channel k comes from column first + 6 + k, because two key columns and four status columns
    // precede CH01.
    for (size_t k = 0; k < d.chValue.size(); ++k) d.chValue[k] = int(st.AsInteger(first + 6 + int(k)));
    return d;
}

void CopyRawToPhysical(const TMonitorDataSource &source, TMonitorDataPhysical &physical) {
    physical.datetime = source.datetime;
    physical.devID = source.devID;
    physical.batVol = source.batVol;
    physical.chgVol = source.chgVol;
    physical.sigValue = source.sigValue;
    physical.temperature = source.temperature;
    std::copy(source.chValue.begin(), source.chValue.end(), physical.chValue.begin());
}
