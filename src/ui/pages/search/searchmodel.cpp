#include "ui/pages/search/searchmodel.h"

#include <QLocale>

TSearchResultModel::TSearchResultModel(QObject *parent) : QAbstractTableModel(parent) {}

void TSearchResultModel::Reset(TDbConnection &conn, const TSearchRequest &request, const QStringList &captions) {
    beginResetModel();
    fConn = &conn;
    fRequest = request;
    fCaptions = captions;
    fRows.clear();
    fMarks.clear();
    fCursor = std::make_unique<TSearchCursor>(conn, request);
    try {
        fRows = fCursor->Fetch(kPageRows);
    } catch (...) {
        fCursor.reset();
        fConn = nullptr;
        endResetModel();
        throw;
    }
    endResetModel();
}

void TSearchResultModel::Clear() {
    beginResetModel();
    fCursor.reset();
    fConn = nullptr;
    fRows.clear();
    fMarks.clear();
    endResetModel();
}

int TSearchResultModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(fRows.size()); }

int TSearchResultModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() || !fCursor ? 0 : kSearchColumnCount;
}

QVariant TSearchResultModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(fRows.size()) || index.column() >= kSearchColumnCount) return {};
    const TSearchRow &r = fRows[size_t(index.row())];
    const int c = index.column();
    const QVariant &v = r[c];
    switch (role) {
    case Qt::DisplayRole:
        if (c == kColDateTime) return SearchTimeText(v);
        if (v.isNull()) return QString();
        if (fRequest.table == TSearchTable::Physical && IsSeriesColumn(c)) return QString::number(v.toDouble(), 'f', 2);
        return v.toString();
    case Qt::CheckStateRole:
        if (c == kColID) return IsMarked(r[kColID].toLongLong()) ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole:
        if (IsSeriesColumn(c) || c == kColID) return int(Qt::AlignRight | Qt::AlignVCenter);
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
    const qint64 id = fRows[size_t(index.row())][kColID].toLongLong();
    if (value.toInt() == Qt::Checked)
        fMarks.insert(id);
    else
        fMarks.erase(id);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

QVariant TSearchResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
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
    return !parent.isValid() && fCursor && !fCursor->AtEnd();
}

void TSearchResultModel::fetchMore(const QModelIndex &parent) {
    if (!canFetchMore(parent)) return;
    std::vector<TSearchRow> more;
    try {
        more = fCursor->Fetch(kPageRows);
    } catch (const std::exception &) {
        return;  // the rows read so far stay; a later scroll tries again
    }
    if (more.empty()) return;
    beginInsertRows({}, int(fRows.size()), int(fRows.size() + more.size()) - 1);
    for (TSearchRow &r : more) fRows.push_back(std::move(r));
    endInsertRows();
}

std::vector<qint64> TSearchResultModel::allIDs() const {
    if (!fCursor || !fConn) return {};
    return SearchIDs(*fConn, fRequest);
}

void TSearchResultModel::MarkAll() {
    for (qint64 id : allIDs()) fMarks.insert(id);
    if (!fRows.empty()) emit dataChanged(index(0, kColID), index(int(fRows.size()) - 1, kColID), {Qt::CheckStateRole});
}

void TSearchResultModel::ClearMarks() {
    fMarks.clear();
    if (!fRows.empty()) emit dataChanged(index(0, kColID), index(int(fRows.size()) - 1, kColID), {Qt::CheckStateRole});
}

void TSearchResultModel::InvertMarks() {
    std::unordered_set<qint64> inverted;
    for (qint64 id : allIDs())
        if (!fMarks.count(id)) inverted.insert(id);
    fMarks.swap(inverted);
    if (!fRows.empty()) emit dataChanged(index(0, kColID), index(int(fRows.size()) - 1, kColID), {Qt::CheckStateRole});
}

std::vector<qint64> TSearchResultModel::MarkedIDs() const {
    std::vector<qint64> out;
    if (fMarks.empty()) return out;
    for (qint64 id : allIDs())
        if (fMarks.count(id)) out.push_back(id);
    return out;
}
