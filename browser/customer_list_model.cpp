/*
 * Serves the customer list to Qt views as an item model of one or two levels, filled whole by the
 * set and clear calls, each inside a model reset. An entry's index carries its position in
 * m_entries as internal id and a group row carries GroupNode, so parent() finds an entry's group
 * through the entry's own group field. Captions and sub-items are read from the table only when
 * data() asks. With no groups, or with group display off, every entry is a top-level row in adding
 * order; otherwise the groups are the top level and each holds count entries from its first
 * position on.
 */
#include "customer_list_model.h"

#include "text_basics.h"

// Index ids: group rows carry GroupNode; an entry row carries its position.

CustomerListModel::CustomerListModel(QObject* parent) : QAbstractItemModel(parent) {}

// An entry whose image is 0 gets the folder card and one whose image is 1 gets the envelope; any
// other value, such as NoImage, shows no icon.
void CustomerListModel::setImages(QIcon folderCard, QIcon envelope)
{
    m_images[0] = std::move(folderCard);
    m_images[1] = std::move(envelope);
}

void CustomerListModel::clear()
{
    beginResetModel();
    m_entries = {};
    m_groups.clear();
    endResetModel();
}

void CustomerListModel::setEntries(CustomerEntries entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    m_groups.clear();
    endResetModel();
}

void CustomerListModel::setGroupedEntries(std::vector<Group> groups, std::vector<Entry> entries)
{
    beginResetModel();
    // Groups and entries are replaced inside one reset, so no view sees groups whose first and
    // count refer to the old entries.
    m_groups = std::move(groups);
    m_entries = std::move(entries);
    m_grouped = true;
    endResetModel();
}

// A reset is needed because the tree's shape changes: turned off, the kept groups are ignored and
// the entries show flat in adding order.
void CustomerListModel::setGroupDisplay(bool on)
{
    if (on == m_grouped)
        return;
    beginResetModel();
    m_grouped = on;
    endResetModel();
}

QString CustomerListModel::caption(int position) const
{
    const Entry entry = m_entries[std::size_t(position)];
    const FieldText lastName = m_table->field(CustomerField::LN, entry.row);
    const FieldText firstName = m_table->field(CustomerField::FN, entry.row);
    const QStringView last = lastName;
    const QStringView first = firstName;
    // untrimmedCaption keeps the blanks at the ends; otherwise they are dropped, so "  Smith " and
    // "Ann" give "Smith, Ann".
    QString text = (entry.untrimmedCaption ? last : Trim(last)).toString();
    text += u", ";
    text += entry.untrimmedCaption ? first : Trim(first);
    return text;
}

QString CustomerListModel::subItem(int position) const
{
    return QString::number(m_entries[std::size_t(position)].row);
}

QModelIndex CustomerListModel::indexOfPosition(int position) const
{
    if (position < 0 || position >= count())
        return {};
    if (!showsGroups())
        return createIndex(position, 0, quintptr(position));
    const Group& group = m_groups[std::size_t(m_entries[std::size_t(position)].group)];
    // In a group the row counts from the group's first entry: with first 5, position 7 becomes row
    // 2 under that group.
    return createIndex(position - group.first, 0, quintptr(position));
}

int CustomerListModel::positionOf(const QModelIndex& index) const
{
    if (!index.isValid() || index.internalId() == GroupNode)
        return -1;
    return int(index.internalId());
}

QModelIndex CustomerListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column > 1)
        return {};
    if (!showsGroups()) {
        if (parent.isValid() || row >= count())
            return {};
        return createIndex(row, column, quintptr(row));
    }
    if (!parent.isValid())
        return row < int(m_groups.size()) ? createIndex(row, column, GroupNode) : QModelIndex();
    if (parent.internalId() != GroupNode)
        return {};
    const Group& group = m_groups[std::size_t(parent.row())];
    if (row >= group.count)
        return {};
    return createIndex(row, column, quintptr(group.first + row));
}

QModelIndex CustomerListModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || !showsGroups() || child.internalId() == GroupNode)
        return {};
    // The parent is taken from the entry's own group field, so that field must name the group
    // whose range holds the entry.
    const std::int32_t group = m_entries[std::size_t(child.internalId())].group;
    return createIndex(group, 0, GroupNode);
}

int CustomerListModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 has children, as Qt's tree views expect.
    if (parent.column() > 0)
        return 0;
    if (!showsGroups())
        return parent.isValid() ? 0 : count();
    if (!parent.isValid())
        return int(m_groups.size());
    return parent.internalId() == GroupNode ? m_groups[std::size_t(parent.row())].count : 0;
}

int CustomerListModel::columnCount(const QModelIndex&) const
{
    return 2;
}

QVariant CustomerListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (index.internalId() == GroupNode) {
        const Group& group = m_groups[std::size_t(index.row())];
        if (role == Qt::DisplayRole && index.column() == 0)
            return group.header;
        if (role == SubtitleRole)
            return group.subtitle;
        return {};
    }
    const int position = int(index.internalId());
    const Entry entry = m_entries[std::size_t(position)];
    if (role == Qt::DisplayRole)
        return index.column() == 0 ? caption(position) : subItem(position);
    if (role == Qt::DecorationRole && index.column() == 0 && entry.image < 2)
        return m_images[entry.image];
    return {};
}

Qt::ItemFlags CustomerListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // A header, not a customer: disabled, so that the arrow and page keys,
    // the type-ahead and a click pass over it from customer to customer.
    if (index.internalId() == GroupNode)
        return Qt::NoItemFlags;
    // ItemNeverHasChildren is also what CustomerListView::relayout checks on the first top-level
    // row to know that the list is flat.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
