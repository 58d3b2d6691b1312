/*
 * Builds and runs the SQL for searches over the raw and physical tables. SearchFilter produces the
 * span and device condition that the count, ID, series and page-index queries share.
 * SearchPageStatement adds a keyset continuation and a limit, and SearchPageRows runs that
 * statement. TSearchCursor and SearchForEach chain pages together by remembering the last row's
 * DateTime and ID. SearchPageIndex walks only the keys, once, to record where each page ends.
 */
#include "query/search.h"

#include "acquisition/datarows.h"
#include "acquisition/dbstore.h"

QString SearchTableName(TSearchTable t) {
    return QString::fromLatin1(t == TSearchTable::Original ? kTableOriginal : kTablePhysical);
}

QStringList SearchColumnNames() { return QStringList{QStringLiteral("ID")} + DataValueColumns(); }

QStringList SearchCaptions(const QString &timeCaption, const QString &deviceCaption, const QStringList &staAliases,
                           const QStringList &senAliases) {
    // The first three captions are fixed. Each alias replaces a column name by position, so two
    // status aliases leave the last two status columns under their own names.
    QStringList c{QStringLiteral("ID"), timeCaption, deviceCaption + QStringLiteral("ID")};
    const QStringList sta = StatusColumnNames();
    const QStringList sen = ChannelColumnNames();
    for (int k = 0; k < sta.size(); ++k) c += k < staAliases.size() ? staAliases[k] : sta[k];
    for (int k = 0; k < sen.size(); ++k) c += k < senAliases.size() ? senAliases[k] : sen[k];
    return c;
}

namespace {

const QString &selectList() {
    // The column list is joined once, on first use, and reused for every page statement.
    static const QString s = SearchColumnNames().join(QLatin1Char(','));
    return s;
}

// The device part of a filter, appended to where with its parameters.
void addDeviceFilter(const TSearchRequest &request, QString &where, TDbParams &params) {
    // allDevices adds neither a condition nor a parameter.
    if (request.allDevices) return;
    // An empty list appends a condition that is always false, so the query still runs and simply
    // finds nothing.
    if (request.devIDs.isEmpty()) {
        where += QStringLiteral(" AND 0");
    } else if (request.devIDs.size() == 1) {
        where += QStringLiteral(" AND DeviceID=?");
        params.emplace_back(request.devIDs.front());
    } else {
        // One placeholder and one parameter are added per id, in the same order.
        QStringList marks;
        for (const QString &id : request.devIDs) {
            marks += QStringLiteral("?");
            params.emplace_back(id);
        }
        where += QStringLiteral(" AND DeviceID IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
    }
}

QString orderBy(bool ascending) {
    // ID breaks ties between rows with equal DateTime, so the order is total and a continuation
    // key marks exactly one place.
    return ascending ? QStringLiteral(" ORDER BY DateTime, ID") : QStringLiteral(" ORDER BY DateTime DESC, ID DESC");
}

}  // namespace

TSqlFilter SearchFilter(const TSearchRequest &request) {
    TSqlFilter f;
    // Both ends of the span are included.
    f.where = QStringLiteral("DateTime>=? AND DateTime<=?");
    f.params = {DbDate(request.start), DbDate(request.end)};
    addDeviceFilter(request, f.where, f.params);
    return f;
}

TSqlFilter SearchPageStatement(const TSearchRequest &request, const std::optional<TSearchKey> &after, int limit) {
    // A continuation narrows the span to the last row's time, so that every
    // page starts where the index range starts instead of skipping the rows
    // already read.
    TSqlFilter f;
    QString where = QStringLiteral("DateTime>=? AND DateTime<=?");
    // Without a continuation the whole span is used. With one, the bound on the reading side moves
    // to the last key's time.
    if (!after) {
        f.params = {DbDate(request.start), DbDate(request.end)};
    } else if (request.ascending) {
        f.params = {after->dateTime, DbDate(request.end)};
    } else {
        f.params = {DbDate(request.start), after->dateTime};
    }
    addDeviceFilter(request, where, f.params);
    // The key condition goes after the device filter, so its two parameters follow the device ids
    // in placeholder order.
    if (after) {
        where += request.ascending ? QStringLiteral(" AND (DateTime>? OR ID>?)")
                                   : QStringLiteral(" AND (DateTime<? OR ID<?)");
        f.params.emplace_back(after->dateTime);
        f.params.emplace_back(after->id);
    }
    // The where field carries the whole statement here, not just the condition. A limit below 1 is
    // raised to 1.
    f.where = QStringLiteral("SELECT ") + selectList() + QStringLiteral(" FROM ") + SearchTableName(request.table) +
              QStringLiteral(" WHERE ") + where + orderBy(request.ascending) + QStringLiteral(" LIMIT ") +
              QString::number(std::max(1, limit));
    return f;
}

std::vector<TSearchRow> SearchPageRows(TDbConnection &conn, const TSearchRequest &request,
                                       const std::optional<TSearchKey> &after, int n) {
    std::vector<TSearchRow> rows;
    // A zero or negative n returns an empty list without running any query.
    if (n <= 0) return rows;
    const TSqlFilter q = SearchPageStatement(request, after, n);
    TDbStatement st(conn, q.where, q.params);
    rows.reserve(n);
    // Each row copies all kSearchColumnCount columns by position.
    while (static_cast<int>(rows.size()) < n && st.Next()) {
        TSearchRow r;
        r.reserve(kSearchColumnCount);
        for (int c = 0; c < kSearchColumnCount; ++c) r.append(st.AsVariant(c));
        rows.push_back(std::move(r));
    }
    return rows;
}

std::optional<TSearchPageIndex> SearchPageIndex(TDbConnection &conn, const TSearchRequest &request, int pageRows,
                                                const std::function<bool()> &keepGoing) {
    TSearchPageIndex index;
    // The page size is at least 1, so the modulo below never divides by zero.
    index.pageRows = std::max(1, pageRows);
    const TSqlFilter f = SearchFilter(request);
    // The keys only, in the result's order: the index alone answers it.
    TDbStatement st(conn,
                    QStringLiteral("SELECT DateTime,ID FROM ") + SearchTableName(request.table) +
                        QStringLiteral(" WHERE ") + f.where + orderBy(request.ascending),
                    f.params);
    qint64 n = 0;
    while (st.Next()) {
        ++n;
        // A key is stored at the end of every full page. With pageRows 100 and 250 rows, pageEnds
        // holds the keys of rows 100 and 200, and rows ends at 250.
        if (n % index.pageRows == 0) index.pageEnds.push_back(TSearchKey{st.AsText(0), st.AsInteger(1)});
        // keepGoing is asked at rows 1, 4097, 8193 and so on.
        if (n % 4096 == 1 && keepGoing && !keepGoing()) return std::nullopt;
    }
    index.rows = n;
    return index;
}

TSearchCursor::TSearchCursor(TDbConnection &conn, TSearchRequest request) : fConn(conn), fRequest(std::move(request)) {}

std::vector<TSearchRow> TSearchCursor::Fetch(int n) {
    std::vector<TSearchRow> rows;
    if (fAtEnd || n <= 0) return rows;
    // One row more than asked tells whether the result goes on.
    rows = SearchPageRows(fConn, fRequest, fLast, n + 1);
    if (static_cast<int>(rows.size()) > n)
        rows.pop_back();
    else
        fAtEnd = true;
    // The key comes from the last row kept, so the next Fetch starts right after it.
    if (!rows.empty()) fLast = TSearchKey{rows.back()[kColDateTime].toString(), rows.back()[kColID].toLongLong()};
    return rows;
}

qint64 SearchCount(TDbConnection &conn, const TSearchRequest &request) {
    const TSqlFilter f = SearchFilter(request);
    return conn.QueryInt(
        QStringLiteral("SELECT count(*) FROM ") + SearchTableName(request.table) + QStringLiteral(" WHERE ") + f.where,
        f.params);
}

std::vector<qint64> SearchIDs(TDbConnection &conn, const TSearchRequest &request) {
    const TSqlFilter f = SearchFilter(request);
    TDbStatement st(conn,
                    QStringLiteral("SELECT ID FROM ") + SearchTableName(request.table) + QStringLiteral(" WHERE ") +
                        f.where + orderBy(request.ascending),
                    f.params);
    std::vector<qint64> ids;
    while (st.Next()) ids.push_back(st.AsInteger(0));
    return ids;
}

qint64 SearchForEach(TDbConnection &conn, const TSearchRequest &request,
                     const std::function<bool(const TSearchRow &)> &f, int pageRows) {
    TSearchCursor cursor(conn, request);
    qint64 seen = 0;
    // Fetch sets AtEnd once a page comes back without its extra row, which ends this loop.
    while (!cursor.AtEnd()) {
        for (const TSearchRow &r : cursor.Fetch(pageRows)) {
            ++seen;
            // The row for which f returned false is counted too.
            if (!f(r)) return seen;
        }
    }
    return seen;
}

QStringList SearchPlan(TDbConnection &conn, const TSearchRequest &request) {
    // Only the first page is planned, with a limit of 100.
    const TSqlFilter q = SearchPageStatement(request, std::nullopt, 100);
    TDbStatement st(conn, QStringLiteral("EXPLAIN QUERY PLAN ") + q.where, q.params);
    QStringList lines;
    while (st.Next()) lines += st.AsText(st.ColumnCount() - 1);
    return lines;
}

int DeleteRowsByID(TDbConnection &conn, TSearchTable table, const std::vector<qint64> &ids) {
    // An empty list opens no transaction.
    if (ids.empty()) return 0;
    TDbTransaction tr(conn);
    const QString sql = QStringLiteral("DELETE FROM ") + SearchTableName(table) + QStringLiteral(" WHERE ID=?");
    int deleted = 0;
    // One DELETE runs per ID, and IDs that match no row add 0.
    for (qint64 id : ids) deleted += conn.Execute(sql, {id});
    tr.Commit();
    return deleted;
}

QString SearchTimeText(const QVariant &stored) {
    QString s = stored.toString();
    // Only texts with '-' at positions 4 and 7 are changed; any other text is returned as stored.
    if (s.size() >= 10 && s.at(4) == QLatin1Char('-') && s.at(7) == QLatin1Char('-')) {
        s[4] = QLatin1Char('/');
        s[7] = QLatin1Char('/');
    }
    return s;
}

bool IsSeriesColumn(int column) { return column >= kColFirstStatus && column < kSearchColumnCount; }

bool SearchSeries(TDbConnection &conn, TSearchRequest request, int column, std::vector<double> &x,
                  std::vector<double> &y, const std::function<bool()> &keepGoing) {
    x.clear();
    y.clear();
    // The column check runs before any query, and x and y have already been emptied by then.
    if (!IsSeriesColumn(column)) throw TDbError(QStringLiteral("Column %1 is no numeric series").arg(column));
    // The order is forced to ascending so x grows, whatever order the request asked for.
    request.ascending = true;
    const TSqlFilter f = SearchFilter(request);
    TDbStatement st(conn,
                    QStringLiteral("SELECT DateTime,") + SearchColumnNames()[column] + QStringLiteral(" FROM ") +
                        SearchTableName(request.table) + QStringLiteral(" WHERE ") + f.where + orderBy(true),
                    f.params);
    qint64 n = 0;
    while (st.Next()) {
        x.push_back(st.AsDateTime(0));
        y.push_back(st.AsFloat(1));
        // keepGoing is asked every 1024 rows. When it returns false, x and y keep the rows read so
        // far.
        if ((++n & 1023) == 0 && keepGoing && !keepGoing()) return false;
    }
    return true;
}
