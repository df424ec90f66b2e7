/*
 * Gives screen readers an accessible tree for windows of class TForm1, for tab strips and for
 * CustomerListView, through a factory that QAccessible asks by class name once
 * InstallAccessibility has run. A tab strip's interface answers for its tabs with TabAccessible
 * children, which are created on first request, registered with QAccessible and cached by tab
 * index. Each tab reads its text, geometry and state from the strip on every call, so it follows
 * renames and selection without being told. A tab whose strip is gone, or whose index is past the
 * strip's count, reports itself invalid and empty.
 */
#include "accessibility.h"

#include "customer_list_accessible.h"
#include "customer_list_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QTabBar>

#include <map>

namespace {

// A caption without its accelerator marks: "&&" stands for "&".
QString WithoutAccelerators(const QString& caption)
{
    // Each "&" is dropped and the character after it kept, so "&Save && Exit" becomes "Save &
    // Exit"; a lone "&" at the very end has no character after it and is kept.
    QString out;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size())
            ++i;
        out += caption[i];
    }
    return out;
}

// One tab of a strip, addressed by its index.
class TabAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    TabAccessible(QTabBar* strip, int index) : m_strip(strip), m_index(index) {}

    bool isValid() const override { return m_strip && m_index < m_strip->count(); }
    // No QObject stands behind a tab, so QAccessible knows it only by the id it gets when
    // TabStripAccessible::child registers it.
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_strip.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || t != QAccessible::Name)
            return {};
        return WithoutAccelerators(m_strip->tabText(m_index));
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = m_strip->tabRect(m_index);
        // tabRect is in the strip's coordinates, so the top-left corner is mapped to screen
        // coordinates and the size is kept.
        return QRect(m_strip->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        s.selectable = true;
        s.selected = m_strip->currentIndex() == m_index;
        s.disabled = !m_strip->isTabEnabled(m_index);
        // A tab is invisible exactly when its whole strip is hidden; a tab scrolled out of view in
        // a visible strip still reports visible.
        s.invisible = !m_strip->isVisible();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Only the action interface is offered; that is how a screen reader finds the press
        // action.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (isValid() && name == pressAction())
            m_strip->setCurrentIndex(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Reads null once the strip is destroyed, which makes isValid false instead of touching a dead
    // widget.
    QPointer<QTabBar> m_strip;
    int m_index;
};

// A tab strip named by its accessible name, with a child per tab.
class TabStripAccessible : public QAccessibleWidget
{
public:
    explicit TabStripAccessible(QTabBar* strip) : QAccessibleWidget(strip, QAccessible::PageTabList)
    {
    }
    ~TabStripAccessible() override
    {
        // The tab interfaces were registered with QAccessible, so they are deleted through it by
        // id.
        for (const auto& [index, id] : m_tabs)
            QAccessible::deleteAccessibleInterface(id);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && !widget()->accessibleName().isEmpty())
            return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return strip()->count(); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= strip()->count())
            return nullptr;
        // The cache is keyed by index, so every request for one index returns the same registered
        // interface; it is mutable because child is const.
        auto found = m_tabs.find(index);
        if (found == m_tabs.end()) {
            auto* tab = new TabAccessible(strip(), index);
            found = m_tabs.emplace(index, QAccessible::registerAccessibleInterface(tab)).first;
        }
        return QAccessible::accessibleInterface(found->second);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // A cached tab whose index is no longer below the count, because tabs were removed, is not
        // reported as a child.
        for (const auto& [index, id] : m_tabs)
            if (QAccessible::accessibleInterface(id) == child)
                return index < strip()->count() ? index : -1;
        return -1;
    }

private:
    QTabBar* strip() const { return static_cast<QTabBar*>(widget()); }
    mutable std::map<int, QAccessible::Id> m_tabs;
};

QAccessibleInterface* Interface(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // For a window, the widget's interface takes its name from the title.
    if (className == QLatin1String("TForm1"))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String("QTabBar"))
        return new TabStripAccessible(static_cast<QTabBar*>(widget));
    if (className == QLatin1String("CustomerListView"))
        return NewCustomerListAccessible(static_cast<CustomerListView*>(widget));
    return nullptr;
}

} // namespace

void InstallAccessibility()
{
    // The flag stops a second call from installing the factory again.
    static bool installed = false;
    if (!installed)
        QAccessible::installFactory(Interface);
    installed = true;
}
