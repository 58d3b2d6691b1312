// The model of the real-time grid: the newest rows of data_RealTime with
// their captions, each row keeping its ID.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QVariant>
#include <vector>

class TRealtimeGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Replaces the whole content. Column 0 of every row is its ID.
    void SetContent(const QStringList &captions, std::vector<QVariantList> rows);
    // Removes the rows; the captions stay.
    void Clear();
    // The IDs of the rows shown, top to bottom.
    std::vector<qint64> RowIds() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QStringList fCaptions;
    std::vector<QVariantList> fRows;
};
