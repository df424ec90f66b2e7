/*
 * Picks which rows of a customer table get list entries. `passes` tests the letter tab, then the
 * CD delivery method; `FilteredEntries` applies it to each row in table order; `ParseFilteredList`
 * parses records and then filters them.
 */
#include "list_filter.h"

#include "text_basics.h"

bool ListFilter::passes(const TCustomerTable& table, std::int32_t row) const
{
    if (letterTab != 0) {
        const FieldText field = table.field(CustomerField::LN, row);
        const QStringView last = Trim(field);
        // An empty trimmed last name fails under every letter tab; the comparison is case
        // sensitive.
        if (last.isEmpty() || last.first(1) != letter)
            return false;
    }
    if (!cdOnly)
        return true;
    const FieldText delivery = table.field(CustomerField::DV, row);
    return Trim(delivery) == u"CD By Mail";
}

CustomerEntries FilteredEntries(const TCustomerTable& table, const ListFilter& filter)
{
    // With neither filter set, every row passes, so no row is read.
    if (filter.letterTab == 0 && !filter.cdOnly)
        return CustomerEntries::EveryRow(table.CustomerCount(), filter.image);
    std::vector<CustomerEntry> entries;
    for (std::int32_t row = 0; row < table.CustomerCount(); ++row)
        if (filter.passes(table, row))
            entries.push_back({row, filter.image});
    return entries;
}

LoadedList ParseFilteredList(QStringView records, std::int32_t count, const ListFilter& filter)
{
    LoadedList list;
    list.table = TCustomerTable::ParseRecords(records, count);
    // Entries hold row numbers, so they are built from the table just parsed.
    list.entries = FilteredEntries(list.table, filter);
    return list;
}
