// Finding a customer's entry again after the list was reloaded: by its ID,
// never by the position it had, which may now belong to someone else.

#include "tform1.h"

#include "customer_list_model.h"
#include "text_basics.h"

#include <algorithm>

std::optional<std::int32_t> TForm1::SelectedCustomerId() const
{
    const std::optional<std::int32_t> row = SelectedRow();
    if (!row || *row < 0 || *row >= Customers.CustomerCount())
        return std::nullopt;
    return Customers.ID(*row);
}

int TForm1::PositionOfCustomer(std::int32_t id) const
{
    const CustomerEntries& entries = ListModel->entries();
    for (std::size_t position = 0; position < entries.size(); ++position) {
        const std::int32_t row = entries[position].row;
        if (row >= 0 && row < Customers.CustomerCount() && Customers.ID(row) == id)
            return int(position);
    }
    return -1;
}

std::vector<std::int32_t> TForm1::CustomerIds() const
{
    std::vector<std::int32_t> ids;
    ids.reserve(std::size_t(Customers.CustomerCount()));
    for (std::int32_t row = 0; row < Customers.CustomerCount(); ++row)
        ids.push_back(Customers.ID(row));
    std::sort(ids.begin(), ids.end());
    return ids;
}

int TForm1::PositionOfAddedCustomer(const std::vector<std::int32_t>& idsBefore,
                                    QStringView lastName, QStringView firstName) const
{
    // Blanks at the ends are not compared: the entry's caption ignores them,
    // and so might a server that stores names trimmed.
    const QStringView ln = Trim(lastName);
    const QStringView fn = Trim(firstName);
    const CustomerEntries& entries = ListModel->entries();
    int found = -1;
    for (std::size_t position = 0; position < entries.size(); ++position) {
        const std::int32_t row = entries[position].row;
        if (row < 0 || row >= Customers.CustomerCount() ||
            std::binary_search(idsBefore.begin(), idsBefore.end(), Customers.ID(row)))
            continue;
        const FieldText last = Customers.field(CustomerField::LN, row);
        const FieldText first = Customers.field(CustomerField::FN, row);
        if (Trim(last) != ln || Trim(first) != fn)
            continue;
        if (found >= 0)
            return -1; // two new customers of that name: neither is surely ours
        found = int(position);
    }
    return found;
}

int TForm1::ReselectCustomer(std::optional<std::int32_t> id, int remembered)
{
    const int count = ListModel->count();
    if (count == 0)
        return -1;
    int position = id ? PositionOfCustomer(*id) : -1;
    if (position < 0)
        position = std::clamp(remembered, 0, count - 1);
    SelectPosition(position);
    ListView1SelectItem(position, true);
    return position;
}
