// The customer list's view reads only the lines it shows: selecting the
// last of a million entries and scrolling to it reads the model no more
// than it does for a hundred.

#include "customer_list_view.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QItemSelectionModel>
#include <QScrollBar>

#include <map>

namespace {

// A flat list of `rows` entries that counts how often it is read.
class CountingList : public QAbstractItemModel
{
public:
    // A new list, as a load gives one.
    void reset(int rows)
    {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override
    {
        ++indexCalls;
        if (parent.isValid() || row < 0 || row >= m_rows || column < 0 || column > 1)
            return {};
        return createIndex(row, column);
    }
    QModelIndex parent(const QModelIndex&) const override { return {}; }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& = {}) const override { return 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        ++dataCalls;
        if (role != Qt::DisplayRole)
            return {};
        return index.column() == 0 ? QStringLiteral("Name %1").arg(index.row())
                                   : QString::number(index.row());
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                               : Qt::NoItemFlags;
    }

    mutable long long indexCalls = 0;
    mutable long long dataCalls = 0;

private:
    int m_rows = 0;
};

struct Reads
{
    long long index = 0;
    long long data = 0;
};

// Loads a list into a view on screen, selects its last entry as the window
// does, scrolls to it and paints; returns the model reads that took.
Reads SelectLastAndScroll(int rows)
{
    CountingList model;
    CustomerListView view;
    view.setHeaderHidden(true);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.resize(265, 400);
    view.setModel(&model);
    view.show();
    QApplication::processEvents();

    model.indexCalls = model.dataCalls = 0;
    model.reset(rows);
    const QModelIndex last = model.index(rows - 1, 0);
    view.selectionModel()->setCurrentIndex(last, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
    view.scrollTo(last, QAbstractItemView::EnsureVisible);
    view.viewport()->repaint();
    QApplication::processEvents();
    const Reads reads{model.indexCalls, model.dataCalls};

    EXPECT_TRUE(view.viewport()->rect().contains(view.visualRect(last))) << rows << " rows";
    EXPECT_EQ(view.indexAt(view.visualRect(last).center()), last) << rows << " rows";
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum()) << rows << " rows";
    return reads;
}

TEST(CustomerListViewTest, SelectingAndScrollingReadOnlyTheLinesShown)
{
    const Reads few = SelectLastAndScroll(100);
    const Reads many = SelectLastAndScroll(1'000'000);
    EXPECT_GT(few.data, 0); // the lines shown were painted
    EXPECT_EQ(many.index, few.index);
    EXPECT_EQ(many.data, few.data);
}

} // namespace
