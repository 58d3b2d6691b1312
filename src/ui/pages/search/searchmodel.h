// The grid model of a search result: read-only, captions by position (the
// device's channel names), and a mark per row (the check box of the ID
// column) kept by row ID.
//
// Rows are read a page at a time, only the pages the grid shows, and only a
// few pages are kept. Until the result's page index is known the model holds
// the pages read so far and reads the next as the grid scrolls to its end;
// once the index is set (read on a worker, see SearchPageIndex) the model
// reports the whole row count and reads any page the grid shows from where
// it begins, so the last row is as near as the first.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <list>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "query/search.h"

class TSearchResultModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPageRows = 200;
    // Pages kept in memory at most.
    static constexpr int kCachedPages = 8;

    explicit TSearchResultModel(QObject *parent = nullptr);

    // Shows the result of request read through conn (which must outlive the
    // model or the next Reset / Clear); reads the first page at once.
    // Throws TDbError when the first page cannot be read.
    void Reset(TDbConnection &conn, const TSearchRequest &request, const QStringList &captions);
    void Clear();
    bool HasResult() const { return fConn != nullptr; }
    const TSearchRequest &Request() const { return fRequest; }
    const QStringList &Captions() const { return fCaptions; }
    // Counts results shown; a page index read for an older one is refused.
    quint64 Generation() const { return fGeneration; }
    // The result's page index (row count and where each page begins): from
    // now on every row of the result can be shown. False when it came for
    // another result than the one shown.
    bool SetPageIndex(quint64 generation, TSearchPageIndex pages);
    bool HasPageIndex() const { return fIndexed; }
    // Pages held in memory now.
    int CachedPages() const { return int(fCache.size()); }
    // The values of a row (read when not held); empty when it cannot be read.
    TSearchRow Row(int row) const;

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
    struct TPage {
        int number = 0;
        std::vector<TSearchRow> rows;
    };
    std::vector<qint64> allIDs() const;
    // The page of that number, read when not held; nullptr when it cannot
    // be read.
    const TPage *page(int number) const;
    const TSearchRow *rowAt(int row) const;
    void keep(TPage p) const;
    void marksChanged();
    // Drops the rows, the pages and the marks; reads of an earlier result
    // that still run are no longer taken.
    void forget();

    TDbConnection *fConn = nullptr;
    TSearchRequest fRequest;
    QStringList fCaptions;
    quint64 fGeneration = 0;
    // Rows the grid shows: those read so far, or the whole count once the
    // page index is known.
    qint64 fRows = 0;
    bool fIndexed = false;
    bool fAtEnd = false;
    // Key of the last row of each full page known so far.
    std::vector<TSearchKey> fPageEnds;
    // The pages held, most recently used first.
    mutable std::list<TPage> fCache;
    std::unordered_set<qint64> fMarks;
};
