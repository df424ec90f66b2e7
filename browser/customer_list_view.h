#pragma once

#include <QElapsedTimer>
#include <QTreeView>

#include <vector>

// The customer list on screen: a tree view to everything that uses it, one
// line per entry, every line as high as the first, the second column never
// shown. Nothing is laid out per entry: a line's place follows from its
// number, so showing, selecting and scrolling to an entry cost the same for
// a hundred entries as for a million. A model of two levels (groups and
// their entries) shows each group's line before its entries, indented as a
// tree indents them, always expanded; only the groups are counted when the
// model changes.
//
// The tree view's own layout, which builds an item for every line, never
// runs: every one of its handlers that reads that layout is replaced here.
class CustomerListView : public QTreeView
{
    Q_OBJECT
public:
    explicit CustomerListView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // Type-ahead over every line in the order shown, entries of all groups.
    void keyboardSearch(const QString& search) override;

    // Lines in the order shown, group lines included.
    int lineCount() const { return m_lines; }
    QModelIndex indexOfLine(int line) const;
    int lineOf(const QModelIndex& index) const; // -1 when not shown
    int lineHeight() const { return m_lineHeight; }
    // Changes whenever the lines are laid out anew.
    quint64 generation() const { return m_generation; }

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void reset() override;
    void doItemsLayout() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void relayout();
    int firstVisibleLine() const;
    int visibleLines() const;
    bool isSelectableLine(int line) const;
    // The nearest selectable line from `line` on, going by `step` (1 or -1);
    // -1 when there is none.
    int selectableFrom(int line, int step) const;

    int m_lines = 0;
    quint64 m_generation = 0;
    // With groups: the line of each group. Empty for a flat list.
    std::vector<int> m_groupLines;
    int m_lineHeight = 16;
    QString m_typed;
    QElapsedTimer m_typing;
};
