#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// One entry of the customer list: its row in the customer table, its image
// and, in the grouped view, its group.
struct CustomerEntry
{
    std::int32_t row;
    std::uint8_t image;
    bool untrimmedCaption = false; // the grouped view shows names as stored
    std::int32_t group = -1;
};

// The entries of the customer list, read by position. The list of every
// customer in table order (the "ALL" tab, the usual view) keeps nothing per
// entry: a list of 1,000,000 customers is shown without first writing
// 12 MB of entries into fresh memory. Any other list keeps its entries.
class CustomerEntries
{
public:
    CustomerEntries() = default;
    CustomerEntries(std::vector<CustomerEntry> entries) : m_kept(std::move(entries)) {}

    // Every row of a table of `rows` rows, in order, each with `image`.
    static CustomerEntries EveryRow(std::int32_t rows, std::uint8_t image)
    {
        CustomerEntries entries;
        entries.m_everyRow = rows;
        entries.m_image = image;
        return entries;
    }

    std::size_t size() const
    {
        return m_everyRow >= 0 ? std::size_t(m_everyRow) : m_kept.size();
    }
    bool empty() const { return size() == 0; }

    CustomerEntry operator[](std::size_t position) const
    {
        if (m_everyRow >= 0)
            return {std::int32_t(position), m_image};
        return m_kept[position];
    }
    CustomerEntry front() const { return (*this)[0]; }

private:
    std::vector<CustomerEntry> m_kept;
    std::int32_t m_everyRow = -1; // the row count when every row is an entry
    std::uint8_t m_image = 0;
};
