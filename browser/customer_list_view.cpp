/*
 * Draws, scrolls and hit-tests the customer list from a line count and one line height, instead of
 * the tree view's layout of one item per row. relayout, run on a new model, a reset, inserted or
 * removed rows and a layout change, counts the lines (the top rows of a flat model, or each group
 * plus its entries) and records the line of each group. indexOfLine and lineOf convert between
 * lines and model indexes by arithmetic and a binary search. The vertical scroll bar counts lines,
 * so every rectangle and paint pass is the scroll value times m_lineHeight, and keys, rubber-band
 * selection and type-ahead skip group lines through isSelectableLine.
 */
#include "customer_list_view.h"

#include <QAccessible>
#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>

CustomerListView::CustomerListView(QWidget* parent) : QTreeView(parent)
{
    // Per-item scrolling keeps the scroll bar's value a line number, which firstVisibleLine,
    // updateGeometries and scrollTo rely on.
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Groups cannot be collapsed and show no expand arrows, so relayout never has to track which
    // groups are open.
    setItemsExpandable(false);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
}

void CustomerListView::setModel(QAbstractItemModel* model)
{
    // The old model's connections to this view are dropped, so its later signals no longer lay
    // this view out.
    if (this->model())
        disconnect(this->model(), nullptr, this, nullptr);
    QTreeView::setModel(model);
    if (model) {
        // Rows removed and layouts changed are laid out again, as a reset is.
        connect(model, &QAbstractItemModel::rowsRemoved, this, &CustomerListView::relayout);
        connect(model, &QAbstractItemModel::layoutChanged, this, &CustomerListView::relayout);
    }
    // Also runs with a null model, which leaves zero lines.
    relayout();
}

void CustomerListView::reset()
{
    QTreeView::reset();
    relayout();
}

void CustomerListView::doItemsLayout()
{
    relayout();
    // Lines are counted first; the base called is QAbstractItemView's, so QTreeView's per-row
    // layout is skipped.
    QAbstractItemView::doItemsLayout();
}

void CustomerListView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    // QAbstractItemView's handler, not QTreeView's, followed by a full recount.
    QAbstractItemView::rowsInserted(parent, start, end);
    relayout();
}

void CustomerListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                   const QList<int>& roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

// The tree view's handler reads its own layout and returns without it.
void CustomerListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QAbstractItemView::mouseDoubleClickEvent(event);
}

// As a tree view tells assistive technologies, by line.
void CustomerListView::selectionChanged(const QItemSelection& selected,
                                        const QItemSelection& deselected)
{
    QAbstractItemView::selectionChanged(selected, deselected);
    if (!QAccessible::isActive())
        return;
    // Only the first index of each set is reported, as one accessible child numbered by its line;
    // a set whose first index is not shown is skipped.
    for (const auto& [indexes, change] : {std::pair{selected.indexes(), QAccessible::SelectionAdd},
                                          std::pair{deselected.indexes(), QAccessible::SelectionRemove}}) {
        const int line = indexes.isEmpty() ? -1 : lineOf(indexes.first().siblingAtColumn(0));
        if (line < 0)
            continue;
        QAccessibleEvent event(this, change);
        event.setChild(line);
        QAccessible::updateAccessibility(&event);
    }
}

// Only the groups are counted: a flat list is laid out by its length.
void CustomerListView::relayout()
{
    // Rises on every call, so anything holding line numbers can tell they may no longer be valid.
    ++m_generation;
    m_lines = 0;
    m_groupLines.clear();
    const QAbstractItemModel* m = model();
    const int top = m ? m->rowCount(rootIndex()) : 0;
    if (top > 0) {
        const QModelIndex first = m->index(0, 0, rootIndex());
        // The first top-level row decides the shape: one that never has children means a flat
        // list, anything else a list of groups.
        if (m->flags(first) & Qt::ItemNeverHasChildren) {
            m_lines = top;
        } else {
            m_groupLines.reserve(std::size_t(top));
            for (int group = 0; group < top; ++group) {
                m_groupLines.push_back(m_lines);
                m_lines += 1 + m->rowCount(m->index(group, 0, rootIndex()));
            }
        }
        // Every line as high as the first, as in a tree of uniform rows.
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        // At least 1, because pixel positions are divided by this height throughout the view.
        m_lineHeight = std::max(1, itemDelegateForIndex(first)->sizeHint(option, first).height());
    }
    updateGeometries();
    viewport()->update();
}

QModelIndex CustomerListView::indexOfLine(int line) const
{
    if (line < 0 || line >= m_lines)
        return {};
    if (m_groupLines.empty())
        return model()->index(line, 0, rootIndex());
    const auto group = std::upper_bound(m_groupLines.begin(), m_groupLines.end(), line) - 1;
    const QModelIndex header = model()->index(int(group - m_groupLines.begin()), 0, rootIndex());
    return *group == line ? header : model()->index(line - *group - 1, 0, header);
}

int CustomerListView::lineOf(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model())
        return -1;
    const QModelIndex parent = index.parent();
    if (m_groupLines.empty())
        return parent == rootIndex() && index.row() < m_lines ? index.row() : -1;
    if (parent == rootIndex())
        return index.row() < int(m_groupLines.size()) ? m_groupLines[std::size_t(index.row())] : -1;
    if (parent.parent() != rootIndex() || parent.row() >= int(m_groupLines.size()))
        return -1;
    return m_groupLines[std::size_t(parent.row())] + 1 + index.row();
}

int CustomerListView::firstVisibleLine() const
{
    return verticalScrollBar()->value();
}

// Lines that fit whole in the viewport, at least one.
int CustomerListView::visibleLines() const
{
    // With a 100-pixel viewport and 16-pixel lines this is 6; a partly shown seventh line is not
    // counted.
    return std::max(1, viewport()->height() / m_lineHeight);
}

int CustomerListView::verticalOffset() const
{
    return firstVisibleLine() * m_lineHeight;
}

bool CustomerListView::isIndexHidden(const QModelIndex& index) const
{
    return index.column() != 0;
}

void CustomerListView::updateGeometries()
{
    const int visible = visibleLines();
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(visible);
    // The range ends where the last line sits at the bottom: 1000 lines with 6 visible give 0 to
    // 994, and fewer lines than fit give 0 to 0.
    verticalScrollBar()->setRange(0, std::max(0, m_lines - visible));
    QAbstractItemView::updateGeometries();
}

// The scroll bar counts lines; the viewport moves by their height.
void CustomerListView::scrollContentsBy(int dx, int dy)
{
    viewport()->scroll(dx, dy * m_lineHeight);
}

QRect CustomerListView::visualRect(const QModelIndex& index) const
{
    const int line = lineOf(index);
    if (line < 0 || index.column() != 0)
        return {};
    // Entries under a group start one indentation in; group lines and flat rows start at 0. A line
    // above the first visible one gets a negative y.
    const int indent = !m_groupLines.empty() && index.parent().isValid() ? indentation() : 0;
    return QRect(indent, (line - firstVisibleLine()) * m_lineHeight,
                 viewport()->width() - indent, m_lineHeight);
}

void CustomerListView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    const int line = lineOf(index);
    if (line < 0)
        return;
    const int first = firstVisibleLine();
    const int visible = visibleLines();
    int top = first;
    switch (hint) {
    case EnsureVisible:
        if (line < first)
            top = line;
        else if (line >= first + visible)
            top = line - visible + 1;
        break;
    case PositionAtTop:
        top = line;
        break;
    case PositionAtBottom:
        top = line - visible + 1;
        break;
    case PositionAtCenter:
        top = line - visible / 2;
        break;
    }
    // The scroll bar clamps values outside its range, so placing the first or last lines at the
    // centre or bottom needs no bounds check here.
    verticalScrollBar()->setValue(top);
}

QModelIndex CustomerListView::indexAt(const QPoint& point) const
{
    if (point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width())
        return {};
    // Past the last line indexOfLine gives an invalid index, so the empty space below the list
    // hits nothing.
    return indexOfLine(firstVisibleLine() + point.y() / m_lineHeight);
}

bool CustomerListView::isSelectableLine(int line) const
{
    // An out-of-range line gives an invalid index, for which CustomerListModel returns no flags,
    // so it counts as not selectable.
    const Qt::ItemFlags flags = model()->flags(indexOfLine(line));
    return (flags & Qt::ItemIsEnabled) && (flags & Qt::ItemIsSelectable);
}

int CustomerListView::selectableFrom(int line, int step) const
{
    for (; line >= 0 && line < m_lines; line += step)
        if (isSelectableLine(line))
            return line;
    return -1;
}

// The keys of a tree whose groups cannot be entered: group lines are passed
// over, a page is a viewport's height.
QModelIndex CustomerListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const QModelIndex current = currentIndex();
    const int line = lineOf(current);
    // Without a shown current index, any key goes to the first selectable line.
    if (line < 0)
        return indexOfLine(selectableFrom(0, 1));
    const int page = viewport()->height() / m_lineHeight;
    int target = -1;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        target = selectableFrom(line - 1, -1);
        break;
    case MoveDown:
    case MoveNext:
        target = selectableFrom(line + 1, 1);
        break;
    case MovePageUp: {
        const int to = std::max(0, (line * m_lineHeight - viewport()->height()) / m_lineHeight);
        target = selectableFrom(to, -1);
        if (target < 0)
            target = selectableFrom(0, 1);
        break;
    }
    case MovePageDown: {
        const int to = std::min(m_lines - 1, line + page);
        target = selectableFrom(to, 1);
        if (target < 0)
            target = selectableFrom(m_lines - 1, -1);
        break;
    }
    case MoveHome:
        target = selectableFrom(0, 1);
        break;
    case MoveEnd:
        target = selectableFrom(m_lines - 1, -1);
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    // Left, Right and any move without a selectable target keep the current index.
    return target < 0 ? current : indexOfLine(target);
}

void CustomerListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    const QRect r = rect.normalized();
    const int first = firstVisibleLine();
    const int top = std::max(0, first + std::max(0, r.top()) / m_lineHeight);
    const int bottom = std::min(m_lines - 1, first + std::max(0, r.bottom()) / m_lineHeight);
    QItemSelection selection;
    for (int line = top; line <= bottom; ++line) {
        if (!isSelectableLine(line))
            continue;
        const QModelIndex index = indexOfLine(line);
        const int lastColumn = model()->columnCount(index.parent()) - 1;
        // Each selectable line is selected across all its columns; group lines inside the
        // rectangle are left out.
        selection.select(index, index.sibling(index.row(), lastColumn));
    }
    selectionModel()->select(selection, command);
}

QRegion CustomerListView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    const int first = firstVisibleLine();
    // One past the whole visible lines, so a partly shown bottom line is included too.
    const int last = first + visibleLines();
    for (const QItemSelectionRange& range : selection) {
        const QModelIndex topLeft = range.topLeft();
        const QModelIndex bottomRight = range.bottomRight();
        const int topLine = lineOf(topLeft.siblingAtColumn(0));
        const int bottomLine = lineOf(bottomRight.siblingAtColumn(0));
        if (topLine < 0 || bottomLine < 0)
            continue;
        const int top = std::max(topLine, first);
        const int bottom = std::min(bottomLine, last);
        if (bottom < top)
            continue;
        region += QRect(0, (top - first) * m_lineHeight, viewport()->width(),
                        (bottom - top + 1) * m_lineHeight);
    }
    return region;
}

void CustomerListView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // Rows are selected whole, as in a tree view.
    option.showDecorationSelected = true;
    option.viewItemPosition = QStyleOptionViewItem::OnlyOne;
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus() || viewport()->hasFocus();
    const QPoint mouse = viewport()->mapFromGlobal(QCursor::pos());
    const QModelIndex hovered = viewport()->underMouse() ? indexAt(mouse) : QModelIndex();

    const QRect area = event->rect();
    const int first = firstVisibleLine();
    // Only the lines crossing the exposed rectangle are painted.
    const int from = first + std::max(0, area.top()) / m_lineHeight;
    const int to = std::min(m_lines - 1, first + area.bottom() / m_lineHeight);
    for (int line = from; line <= to; ++line) {
        const QModelIndex index = indexOfLine(line);
        QStyleOptionViewItem opt = option;
        const int y = (line - first) * m_lineHeight;
        const bool child = !m_groupLines.empty() && index.parent().isValid();
        opt.rect = QRect(child ? indentation() : 0, y, viewport()->width() - (child ? indentation() : 0),
                         m_lineHeight);
        const Qt::ItemFlags flags = model()->flags(index);
        QPalette::ColorGroup group = opt.state & QStyle::State_Active ? QPalette::Active
                                                                      : QPalette::Inactive;
        // Group lines are not enabled, so they are drawn in the disabled colours.
        if (!(flags & Qt::ItemIsEnabled)) {
            opt.state &= ~QStyle::State_Enabled;
            group = QPalette::Disabled;
        }
        opt.palette.setCurrentColorGroup(group);
        if (selectionModel()->isSelected(index))
            opt.state |= QStyle::State_Selected;
        if (focused && index == current)
            opt.state |= QStyle::State_HasFocus;
        if (index == hovered)
            opt.state |= QStyle::State_MouseOver;
        if (child) {
            // The indentation belongs to the row: it shows its selection.
            QStyleOptionViewItem indent = opt;
            indent.rect = QRect(0, y, indentation(), m_lineHeight);
            style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &indent, &painter, this);
        }
        style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &opt, &painter, this);
        itemDelegateForIndex(index)->paint(&painter, opt, index);
    }
}

void CustomerListView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // Both the old and the new current line are repainted so the focus frame moves.
    if (previous.isValid())
        viewport()->update(visualRect(previous));
    if (current.isValid()) {
        if (hasAutoScroll())
            scrollTo(current);
        viewport()->update(visualRect(current));
        if (QAccessible::isActive() && hasFocus()) {
            QAccessibleEvent event(this, QAccessible::Focus);
            // The child is the line, matching the lines the list's accessible tree exposes as
            // items.
            event.setChild(lineOf(current));
            QAccessible::updateAccessibility(&event);
        }
    }
}

void CustomerListView::keyboardSearch(const QString& search)
{
    if (m_lines == 0)
        return;
    const QModelIndex current = currentIndex();
    int start = std::max(0, lineOf(current));
    // Keys typed in quick succession make one text; a new text starts after
    // the current line, and so does the same key typed again and again.
    const bool fresh = search.isEmpty() || !m_typing.isValid() ||
                       m_typing.restart() > QApplication::keyboardInputInterval();
    if (!m_typing.isValid())
        m_typing.start();
    bool skip = false;
    if (fresh) {
        m_typed = search;
        skip = current.isValid();
    } else {
        m_typed += search;
    }
    QString sought = m_typed;
    // A text of one key typed again and again searches for that key alone from the next line:
    // typing a, a, a steps through the customers whose caption starts with a.
    if (m_typed.size() > 1 && m_typed.count(m_typed.back()) == m_typed.size()) {
        sought = m_typed.first(1);
        skip = true;
    }
    if (sought.isEmpty())
        return;
    // Starting one line on, wrapping to 0, finds the current entry again only after every other
    // line.
    if (skip)
        start = start + 1 < m_lines ? start + 1 : 0;
    for (int k = 0; k < m_lines; ++k) {
        const int line = (start + k) % m_lines;
        // Group lines are passed over: they are no customers.
        if (!isSelectableLine(line))
            continue;
        const QModelIndex index = indexOfLine(line);
        // Matches the start of the line's display text, ignoring case.
        if (index.data(Qt::DisplayRole).toString().startsWith(sought, Qt::CaseInsensitive)) {
            setCurrentIndex(index);
            return;
        }
    }
}
