/*
 * Exposes the customer list view's lines to Qt's accessibility framework. ListAccessible reports
 * one child per line, makes a LineAccessible the first time a line is asked for, registers it with
 * Qt and caches its id by line number. Every cached interface is deleted when the view's
 * generation changes or when the list's interface is destroyed. Each LineAccessible holds only the
 * view and a line number and reads its text, rectangle and state live from the view.
 */
#include "customer_list_accessible.h"

#include "customer_list_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QItemSelectionModel>
#include <QPointer>
#include <QWindow>

#include <map>

namespace {

// One line of the list, as it is now.
class LineAccessible : public QAccessibleInterface
{
public:
    LineAccessible(CustomerListView* view, int line) : m_view(view), m_line(line) {}

    bool isValid() const override { return m_view && m_line < m_view->lineCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        return m_view ? m_view->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_view.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || t != QAccessible::Name)
            return {};
        return index().data(Qt::DisplayRole).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = m_view->visualRect(index());
        // visualRect is in viewport coordinates; moving the top-left corner to the screen keeps
        // the size and gives the global rectangle accessibility uses.
        return QRect(m_view->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        const QModelIndex i = index();
        const Qt::ItemFlags flags = i.flags();
        s.disabled = !(flags & Qt::ItemIsEnabled);
        s.selectable = bool(flags & Qt::ItemIsSelectable);
        s.focusable = s.selectable;
        s.selected = m_view->selectionModel()->isSelected(i);
        s.focused = m_view->hasFocus() && m_view->currentIndex() == i;
        const QRect shown = m_view->visualRect(i);
        s.invisible = !m_view->isVisible();
        // A line scrolled out of the viewport is offscreen even while the view itself is visible.
        s.offscreen = !m_view->viewport()->rect().intersects(shown);
        return s;
    }

private:
    QModelIndex index() const { return m_view->indexOfLine(m_line); }

    QPointer<CustomerListView> m_view;
    int m_line;
};

class ListAccessible : public QAccessibleWidget
{
public:
    explicit ListAccessible(CustomerListView* view) : QAccessibleWidget(view, QAccessible::Tree) {}
    // Line interfaces registered with Qt stay in its registry until deleted, so they are removed
    // together with the list's interface.
    ~ListAccessible() override { forget(); }

    int childCount() const override { return view()->lineCount(); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= view()->lineCount())
            return nullptr;
        // Lines are numbered anew whenever the list changes.
        if (m_generation != view()->generation()) {
            forget();
            m_generation = view()->generation();
        }
        auto found = m_lines.find(index);
        if (found == m_lines.end()) {
            auto* line = new LineAccessible(view(), index);
            // Qt takes the object and returns an id; only the id is kept, and accessibleInterface
            // turns it back into the object.
            found = m_lines.emplace(index, QAccessible::registerAccessibleInterface(line)).first;
        }
        return QAccessible::accessibleInterface(found->second);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // After a change the cached ids stand for the old numbering, so no cached line can be
        // named.
        if (m_generation != view()->generation())
            return -1;
        // Only lines already asked for are in the map, and the search goes through it in order.
        for (const auto& [index, id] : m_lines)
            if (QAccessible::accessibleInterface(id) == child)
                return index;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint at = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const int line = view()->lineOf(view()->indexAt(at));
        // A point outside every line gives a negative line and so no child.
        return line < 0 ? nullptr : child(line);
    }

private:
    CustomerListView* view() const { return static_cast<CustomerListView*>(widget()); }
    void forget() const
    {
        for (const auto& [index, id] : m_lines)
            QAccessible::deleteAccessibleInterface(id);
        m_lines.clear();
    }

    // Mutable because the const child() and indexOfChild() fill and clear this cache.
    mutable std::map<int, QAccessible::Id> m_lines;
    mutable quint64 m_generation = 0;
};

} // namespace

QAccessibleInterface* NewCustomerListAccessible(CustomerListView* view)
{
    return new ListAccessible(view);
}
