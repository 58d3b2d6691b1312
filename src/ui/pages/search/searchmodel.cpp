/*
 * A lazy table model over one search result. Rows are read from the database in pages of kPageRows
 * through SearchPageRows, each page starting after the (time text, ID) key of the previous page's
 * last row, and kept in a small most-recently-used cache. Reset reads the first page. Until a page
 * index arrives, fetchMore adds one page at a time as the view scrolls. SetPageIndex, accepted
 * only for the current generation, then sets the full row count and all page keys. Marks are a set
 * of IDs kept apart from the pages, and the bulk mark operations read every ID of the request
 * through SearchIDs.
 */
#include "ui/pages/search/searchmodel.h"

#include <QLocale>
#include <algorithm>
#include <limits>

TSearchResultModel::TSearchResultModel(QObject *parent) : QAbstractTableModel(parent) {}

// Asking for kPageRows + 1 rows tells whether more follow; the extra row is dropped. If the read
// throws, the reset is closed on an already-forgotten, empty model and the error goes on. fConn is
// set only after success, so a failed Reset shows no columns.
void TSearchResultModel::Reset(TDbConnection &conn, const TSearchRequest &request, const QStringList &captions) {
    beginResetModel();
    forget();
    fRequest = request;
    fCaptions = captions;
    std::vector<TSearchRow> first;
    try {
        // One row more than a page tells whether the result goes on.
        first = SearchPageRows(conn, request, std::nullopt, kPageRows + 1);
    } catch (...) {
        endResetModel();
        throw;
    }
    fConn = &conn;
    fAtEnd = first.size() <= size_t(kPageRows);
    if (!fAtEnd) first.pop_back();
    fRows = qint64(first.size());
    if (fRows == kPageRows)
        fPageEnds.push_back({first.back()[kColDateTime].toString(), first.back()[kColID].toLongLong()});
    keep(TPage{0, std::move(first)});
    endResetModel();
}

void TSearchResultModel::Clear() {
    beginResetModel();
    forget();
    endResetModel();
}

void TSearchResultModel::forget() {
    // The new generation makes SetPageIndex refuse an index built for an earlier search.
    ++fGeneration;
    fConn = nullptr;
    fRows = 0;
    fIndexed = false;
    fAtEnd = true;
    fPageEnds.clear();
    fCache.clear();
    fMarks.clear();
}

bool TSearchResultModel::SetPageIndex(quint64 generation, TSearchPageIndex pages) {
    // Refused for a stale generation, a cleared model or a different page size. The row count is
    // clamped to int, then the grid grows or shrinks through the matching begin/end calls.
    if (generation != fGeneration || !fConn || pages.pageRows != kPageRows) return false;
    // The grid's row count cannot exceed what an int holds.
    const qint64 rows = std::min<qint64>(pages.rows, std::numeric_limits<int>::max());
    // Pages read before may begin elsewhere now (rows stored or deleted
    // meanwhile): the index decides from here on.
    fCache.clear();
    fPageEnds = std::move(pages.pageEnds);
    fIndexed = true;
    // From here the index decides the row count, so fetchMore stops.
    fAtEnd = true;
    if (rows > fRows) {
        beginInsertRows({}, int(fRows), int(rows - 1));
        fRows = rows;
        endInsertRows();
    } else if (rows < fRows) {
        beginRemoveRows({}, int(rows), int(fRows - 1));
        fRows = rows;
        endRemoveRows();
    }
    // Every cell is announced as changed, because the dropped cache means any row may now read
    // differently.
    if (fRows > 0) emit dataChanged(index(0, 0), index(int(fRows) - 1, kSearchColumnCount - 1));
    return true;
}

// A page of the same number is replaced. The newest goes to the front and the oldest falls off the
// back beyond kCachedPages. It runs from const reads, so the cache changes even through const
// methods.
void TSearchResultModel::keep(TPage p) const {
    fCache.remove_if([&](const TPage &q) { return q.number == p.number; });
    fCache.push_front(std::move(p));
    while (int(fCache.size()) > kCachedPages) fCache.pop_back();
}

const TSearchResultModel::TPage *TSearchResultModel::page(int number) const {
    for (auto it = fCache.begin(); it != fCache.end(); ++it) {
        if (it->number != number) continue;
        // A hit is moved to the front by splice, without copying its rows.
        if (it != fCache.begin()) fCache.splice(fCache.begin(), fCache, it);
        return &fCache.front();
    }
    // Page n starts after fPageEnds[n - 1], so page 3 needs at least 3 keys. Pages past the known
    // keys give nullptr.
    if (!fConn || number < 0 || (number > 0 && size_t(number - 1) >= fPageEnds.size())) return nullptr;
    // A page begins after the last row of the page before it: a short
    // statement on the index, wherever the page lies.
    const std::optional<TSearchKey> after =
        number == 0 ? std::nullopt : std::optional<TSearchKey>(fPageEnds[size_t(number - 1)]);
    TPage p;
    p.number = number;
    try {
        p.rows = SearchPageRows(*fConn, fRequest, after, kPageRows);
    } catch (const std::exception &) {
        return nullptr;  // shown empty; the next paint tries again
    }
    keep(std::move(p));
    // The pointer stays valid until a later keep replaces the page or pushes it out of the cache.
    return &fCache.front();
}

// With pages of 100 rows, row 250 is entry 50 of page 2.
const TSearchRow *TSearchResultModel::rowAt(int row) const {
    if (row < 0 || row >= fRows) return nullptr;
    const TPage *p = page(row / kPageRows);
    const size_t i = size_t(row % kPageRows);
    // A page may hold fewer rows than kPageRows (the last page, or rows deleted since the index),
    // so the entry is checked.
    return p && i < p->rows.size() ? &p->rows[i] : nullptr;
}

TSearchRow TSearchResultModel::Row(int row) const {
    const TSearchRow *r = rowAt(row);
    return r ? *r : TSearchRow();
}

int TSearchResultModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(fRows); }

int TSearchResultModel::columnCount(const QModelIndex &parent) const {
    // A cleared or never-loaded model shows no columns at all.
    return parent.isValid() || !fConn ? 0 : kSearchColumnCount;
}

QVariant TSearchResultModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.column() >= kSearchColumnCount) return {};
    if (role != Qt::DisplayRole && role != Qt::CheckStateRole && role != Qt::TextAlignmentRole &&
        role != Qt::ToolTipRole)
        return {};
    const int c = index.column();
    // Alignment is decided before rowAt, so it never causes a page read.
    if (role == Qt::TextAlignmentRole) {
        if (IsSeriesColumn(c) || c == kColID) return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    const TSearchRow *row = rowAt(index.row());
    if (!row || c >= row->size()) return {};
    const TSearchRow &r = *row;
    const QVariant &v = r[c];
    switch (role) {
    case Qt::DisplayRole:
        if (c == kColDateTime) return SearchTimeText(v);
        if (v.isNull()) return QString();
        // Physical values show two decimals: 1.23456 shows "1.23", and its tooltip gives
        // "1.23456".
        if (fRequest.table == TSearchTable::Physical && IsSeriesColumn(c)) return QString::number(v.toDouble(), 'f', 2);
        return v.toString();
    case Qt::CheckStateRole:
        // The check state comes from the ID, so marks survive page eviction and reloads.
        if (c == kColID) return IsMarked(r[kColID].toLongLong()) ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::ToolTipRole:
        // The stored value in full precision.
        if (fRequest.table == TSearchTable::Physical && IsSeriesColumn(c) && !v.isNull())
            return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
        return {};
    default: return {};
    }
}

bool TSearchResultModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    // Only the mark can change; the values are read-only.
    if (!index.isValid() || index.column() != kColID || role != Qt::CheckStateRole) return false;
    const TSearchRow *r = rowAt(index.row());
    if (!r || r->isEmpty()) return false;
    const qint64 id = (*r)[kColID].toLongLong();
    if (value.toInt() == Qt::Checked)
        fMarks.insert(id);
    else
        fMarks.erase(id);
    // Only the check state of this one cell is announced.
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

QVariant TSearchResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Vertical headers number rows from 1. Columns past the captions get no text.
    if (orientation == Qt::Vertical) return section + 1;
    return section < fCaptions.size() ? QVariant(fCaptions[section]) : QVariant();
}

Qt::ItemFlags TSearchResultModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == kColID) f |= Qt::ItemIsUserCheckable;
    return f;
}

bool TSearchResultModel::canFetchMore(const QModelIndex &parent) const {
    // Paging by scrolling applies only before an index arrives and while the result has not ended.
    return !parent.isValid() && fConn && !fIndexed && !fAtEnd;
}

void TSearchResultModel::fetchMore(const QModelIndex &parent) {
    // Before the page index is known: the page after the last one read.
    if (!canFetchMore(parent) || fRows % kPageRows != 0 || fPageEnds.size() != size_t(fRows / kPageRows)) return;
    std::vector<TSearchRow> more;
    try {
        more = SearchPageRows(*fConn, fRequest, fPageEnds.back(), kPageRows + 1);
    } catch (const std::exception &) {
        return;  // the rows read so far stay; a later scroll tries again
    }
    fAtEnd = more.size() <= size_t(kPageRows);
    if (!fAtEnd) more.pop_back();
    // An empty read means the result ended exactly at a page boundary: fAtEnd is set and no rows
    // are added.
    if (more.empty()) return;
    const int number = int(fRows / kPageRows);
    if (more.size() == size_t(kPageRows))
        fPageEnds.push_back({more.back()[kColDateTime].toString(), more.back()[kColID].toLongLong()});
    beginInsertRows({}, int(fRows), int(fRows + qint64(more.size())) - 1);
    fRows += qint64(more.size());
    // The page is cached before endInsertRows, so views asking for the new rows find them without
    // a second read.
    keep(TPage{number, std::move(more)});
    endInsertRows();
}

// A separate query gives the IDs of the whole result, whatever pages have been read. Without a
// connection the list is empty.
std::vector<qint64> TSearchResultModel::allIDs() const {
    if (!fConn) return {};
    return SearchIDs(*fConn, fRequest);
}

void TSearchResultModel::marksChanged() {
    if (fRows > 0) emit dataChanged(index(0, kColID), index(int(fRows) - 1, kColID), {Qt::CheckStateRole});
}

void TSearchResultModel::MarkAll() {
    // Existing marks are kept; inserting an ID twice has no effect.
    for (qint64 id : allIDs()) fMarks.insert(id);
    marksChanged();
}

void TSearchResultModel::ClearMarks() {
    fMarks.clear();
    marksChanged();
}

void TSearchResultModel::InvertMarks() {
    // Only IDs of the current result are considered, so marks outside it are dropped.
    std::unordered_set<qint64> inverted;
    for (qint64 id : allIDs())
        if (!fMarks.count(id)) inverted.insert(id);
    fMarks.swap(inverted);
    marksChanged();
}

// IDs come in the order SearchIDs gives, limited to marks still in the result. With no marks, no
// query is made.
std::vector<qint64> TSearchResultModel::MarkedIDs() const {
    std::vector<qint64> out;
    if (fMarks.empty()) return out;
    for (qint64 id : allIDs())
        if (fMarks.count(id)) out.push_back(id);
    return out;
}
