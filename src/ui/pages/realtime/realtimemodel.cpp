/*
 * Keeps captions and rows of variants for the real-time grid. SetContent and Clear reset the whole
 * model, so attached views re-read every cell. RowIds reads column 0 of each row so the shown rows
 * can be deleted by ID.
 */
#include "ui/pages/realtime/realtimemodel.h"

void TRealtimeGridModel::SetContent(const QStringList &captions, std::vector<QVariantList> rows) {
    beginResetModel();
    fCaptions = captions;
    fRows = std::move(rows);
    endResetModel();
}

void TRealtimeGridModel::Clear() {
    beginResetModel();
    fRows.clear();
    endResetModel();
}

std::vector<qint64> TRealtimeGridModel::RowIds() const {
    std::vector<qint64> ids;
    ids.reserve(fRows.size());
    for (const auto &r : fRows)
        if (!r.isEmpty()) ids.push_back(r[0].toLongLong());
    return ids;
}

int TRealtimeGridModel::rowCount(const QModelIndex &parent) const {
    // Only the invalid root index has rows, which keeps the model a flat table.
    return parent.isValid() ? 0 : static_cast<int>(fRows.size());
}

int TRealtimeGridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : fCaptions.size(); }

QVariant TRealtimeGridModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    const auto &row = fRows[static_cast<size_t>(index.row())];
    // QVariantList::value gives an invalid variant past a row's end, so a short row shows blank
    // cells.
    return row.value(index.column());
}

QVariant TRealtimeGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return section < fCaptions.size() ? fCaptions.at(section) : QVariant();
    // Vertical headers number the rows from 1.
    return section + 1;
}
