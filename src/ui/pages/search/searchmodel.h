// The grid model of a search result: read-only, captions by position (the
// device's channel names), rows read page by page as the grid scrolls to
// them, and a mark per row (the check box of the ID column) kept by row ID.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <memory>
#include <unordered_set>
#include <vector>

#include "query/search.h"

class TSearchResultModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPageRows = 200;

    explicit TSearchResultModel(QObject *parent = nullptr);

    // Shows the result of request read through conn (which must outlive the
    // model or the next Reset / Clear); reads the first page at once.
    // Throws TDbError when the first page cannot be read.
    void Reset(TDbConnection &conn, const TSearchRequest &request, const QStringList &captions);
    void Clear();
    bool HasResult() const { return fCursor != nullptr; }
    const TSearchRequest &Request() const { return fRequest; }
    const QStringList &Captions() const { return fCaptions; }
    // Rows read so far.
    int LoadedRows() const { return int(fRows.size()); }
    const TSearchRow &Row(int row) const { return fRows[size_t(row)]; }

    // Marks: all rows of the result, none, or each one turned over.
    void MarkAll();
    void ClearMarks();
    void InvertMarks();
    bool IsMarked(qint64 id) const { return fMarks.count(id) > 0; }
    // Marked IDs in the result's order.
    std::vector<qint64> MarkedIDs() const;
    int MarkedCount() const { return int(fMarks.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

private:
    std::vector<qint64> allIDs() const;

    TDbConnection *fConn = nullptr;
    TSearchRequest fRequest;
    QStringList fCaptions;
    std::unique_ptr<TSearchCursor> fCursor;
    std::vector<TSearchRow> fRows;
    std::unordered_set<qint64> fMarks;
};
