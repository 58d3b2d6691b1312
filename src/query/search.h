// Searches over the stored rows of data_Original (raw values) and
// data_Physical (converted values): one device, the devices of a project or
// all devices, over a span of time, in time order either way.
//
// The statements are fixed texts with bound parameters: the span's ends, and
// the device ids through a list of placeholders. Column captions (the
// operator's channel names) are never part of the SQL; the result's columns
// are always the table's own, in the table's order, and the grids, the export
// and the chart address them by position.
//
// Rows are read in pages (keyset paging on DateTime and ID), so a grid shows
// the first screen of a long span at once and reads further pages as the
// operator scrolls; each page is one short statement that uses the
// (DeviceID, DateTime) index or, without a device filter, the DateTime index.
// A page index (the key where each page begins, read once per search on a
// worker) lets the grid jump to any page, the last one included.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

#include "services/database.h"
#include "services/datetime.h"

enum class TSearchTable { Original, Physical };

// Result columns by position.
constexpr int kColID = 0;
constexpr int kColDateTime = 1;
constexpr int kColDeviceID = 2;
constexpr int kColFirstStatus = 3;   // BatVol, ChgVol, SigValue, TempValue
constexpr int kColFirstChannel = 7;  // CH01 ... CH32
constexpr int kSearchColumnCount = 39;

struct TSearchRequest {
    TSearchTable table = TSearchTable::Original;
    // No device filter: every row of the span.
    bool allDevices = false;
    // The devices searched (when not allDevices); an empty list finds nothing.
    QStringList devIDs;
    TDateTime start = 0, end = 0;  // both ends included
    bool ascending = false;
};

// The table's name and its columns in result order.
QString SearchTableName(TSearchTable t);
QStringList SearchColumnNames();
// The grid captions of the result columns: "ID", the time caption, the device
// caption followed by "ID", the four status and the 32 channel aliases.
// Missing aliases fall back to the column names.
QStringList SearchCaptions(const QString &timeCaption, const QString &deviceCaption, const QStringList &staAliases,
                           const QStringList &senAliases);

// The WHERE text (without "WHERE") and its parameters for a request.
struct TSqlFilter {
    QString where;
    TDbParams params;
};
TSqlFilter SearchFilter(const TSearchRequest &request);
// The complete statement of one page: the filter, a continuation after (or,
// descending, before) the given row, the order, and a limit.
struct TSearchKey {
    QString dateTime;  // stored text of the row's DateTime
    qint64 id = 0;
};
TSqlFilter SearchPageStatement(const TSearchRequest &request, const std::optional<TSearchKey> &after, int limit);

// One row of a result: the 39 values in column order (ID and raw values as
// qint64, physical values as double, DateTime and DeviceID as text).
using TSearchRow = QVariantList;

// The rows of one page: at most n rows of the result that follow the row
// with key after (from the first row without it). Throws TDbError.
std::vector<TSearchRow> SearchPageRows(TDbConnection &conn, const TSearchRequest &request,
                                       const std::optional<TSearchKey> &after, int n);

// Where each page of a result begins, so that a grid can show any page at
// once: the row count, and the key of the last row of every full page of
// pageRows rows (page k > 0 follows pageEnds[k - 1]). Read in one pass over
// the index (DateTime and ID only), no OFFSET; its size is a key per page.
struct TSearchPageIndex {
    qint64 rows = 0;
    int pageRows = 0;
    std::vector<TSearchKey> pageEnds;
};
// Builds the page index of a request; keepGoing, when set, is asked now and
// then and stops the read (the index is then incomplete: nullopt).
std::optional<TSearchPageIndex> SearchPageIndex(TDbConnection &conn, const TSearchRequest &request, int pageRows,
                                                const std::function<bool()> &keepGoing = {});

// Reads a result page by page on one connection.
class TSearchCursor {
public:
    TSearchCursor(TDbConnection &conn, TSearchRequest request);
    // The next page of at most n rows; empty at the end. Throws TDbError.
    std::vector<TSearchRow> Fetch(int n);
    // True once the last row of the result has been handed out.
    bool AtEnd() const { return fAtEnd; }
    const TSearchRequest &Request() const { return fRequest; }

private:
    TDbConnection &fConn;
    TSearchRequest fRequest;
    std::optional<TSearchKey> fLast;
    bool fAtEnd = false;
};

// The number of rows a request finds.
qint64 SearchCount(TDbConnection &conn, const TSearchRequest &request);
// The IDs a request finds, in the result's order.
std::vector<qint64> SearchIDs(TDbConnection &conn, const TSearchRequest &request);
// Calls f for every row of the result in order until f returns false; returns
// how many rows f saw. Reads in pages, so no statement stays open between
// them.
qint64 SearchForEach(TDbConnection &conn, const TSearchRequest &request,
                     const std::function<bool(const TSearchRow &)> &f, int pageRows = 2000);

// The query plan of the first page of a request, as SQLite describes it (one
// line per step).
QStringList SearchPlan(TDbConnection &conn, const TSearchRequest &request);

// Deletes the rows with these IDs from the table in one transaction; all go
// or none. Returns how many rows went (IDs that no longer exist count for
// nothing). Throws TDbError.
int DeleteRowsByID(TDbConnection &conn, TSearchTable table, const std::vector<qint64> &ids);

// The display text of a stored DateTime: "yyyy/MM/dd HH:mm:ss".
QString SearchTimeText(const QVariant &stored);

// The values of one column of a result against their times, oldest first
// (the chart's x values ascend): x as TDateTime, y as numbers (NULL as 0).
// Only the status and channel columns are numeric series; any other column
// throws TDbError. cancel, when set, stops the read (returns false).
bool SearchSeries(TDbConnection &conn, TSearchRequest request, int column, std::vector<double> &x,
                  std::vector<double> &y, const std::function<bool()> &keepGoing = {});
// Whether a result column holds a numeric series (status and channel columns).
bool IsSeriesColumn(int column);
