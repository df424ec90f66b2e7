#include "caller_search.h"

#include "text_basics.h"

#include <QChar>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring> // memmem, a GNU extension of the C library
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Both rules note which rows matched; the first of those rows in list order
// is the one found.
// - The text rule reads the four fields of every row, each passed over on
//   the first character sought where it cannot begin a match.
// - The telephone rule reads the digits of every row's two numbers, kept
//   apart from the table and made once per loaded table.

namespace {

using Chars = QVarLengthArray<char16_t, 64>;

constexpr int FewestPhoneDigits = 4;
// Fewer characters are held by too many fields: a mistyped name would land
// on a stranger.
constexpr int FewestTextCharacters = 3;

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Characters, not UTF-16 units: a surrogate pair is one.
qsizetype CharacterCount(QStringView text)
{
    return text.size() -
           std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLowSurrogate(); });
}

// One character's case-blind form; letters outside ASCII by Unicode's
// folding, as the rest of Qt compares without regard to case.
char16_t Fold(char16_t c)
{
    if (c < 0x80)
        return c >= u'A' && c <= u'Z' ? char16_t(c | 0x20) : c;
    return char16_t(QChar::toCaseFolded(char32_t(c)));
}

// Rows the rules found, one flag per row.
class Matches
{
public:
    explicit Matches(std::int32_t rows) : m_rows(std::size_t(rows), false) {}
    void note(std::int32_t row)
    {
        if (!m_rows[std::size_t(row)]) {
            m_rows[std::size_t(row)] = true;
            m_any = true;
        }
    }
    bool any() const { return m_any; }
    bool has(std::int32_t row) const { return m_rows[std::size_t(row)]; }

private:
    std::vector<bool> m_rows;
    bool m_any = false;
};

// ---- The text rule ----------------------------------------------------------

// The characters that may stand at one place of a text match: those whose
// bits, with `lower` set, equal `value` (a letter in either case, or one
// ASCII character), plus, when `nonAscii` is set, every character outside
// ASCII (two of which fold to ASCII letters).
struct CharClass
{
    char16_t lower = 0xFFFF;
    char16_t value = 0xFFFF; // with lower 0xFFFF: any character at all
    bool nonAscii = false;

    bool has(char16_t c) const { return char16_t(c | lower) == value || (nonAscii && c >= 0x80); }
};

// The characters that fold to `folded`.
CharClass FoldsTo(char16_t folded)
{
    CharClass c;
    if (folded >= 0x80) {
        // No ASCII character folds to it: only the others are looked at.
        c.lower = 0;
        c.nonAscii = true;
        return c;
    }
    c.lower = folded >= u'a' && folded <= u'z' ? 0x20 : 0;
    c.value = folded;
    // The only characters outside ASCII that fold into it: the long s and
    // the Kelvin sign.
    c.nonAscii = folded == u's' || folded == u'k';
    return c;
}

// Whether `text` holds `folded` (folded, at least one character),
// case-blind. Most places are passed over on their first character alone.
bool ContainsFolded(QStringView text, const Chars& folded, const CharClass& first)
{
    const char16_t* chars = text.utf16();
    const qsizetype last = text.size() - folded.size();
    for (qsizetype at = 0; at <= last; ++at) {
        if (!first.has(chars[at]))
            continue;
        qsizetype k = 0;
        while (k < folded.size() && Fold(chars[at + k]) == folded[k])
            ++k;
        if (k == folded.size())
            return true;
    }
    return false;
}

// Notes the rows whose e-mail, business name, serial number or product key
// contains `folded` (already folded, three characters or more), case-blind.
void FindText(const TCustomerTable& table, const Chars& folded, Matches& matches)
{
    const CharClass first = FoldsTo(folded[0]);
    for (std::int32_t row = 0; row < table.CustomerCount(); ++row) {
        for (const CustomerField column :
             {CustomerField::BN, CustomerField::EM, CustomerField::SN, CustomerField::PK}) {
            const FieldText field = table.field(column, row);
            if (ContainsFolded(field, folded, first)) {
                matches.note(row);
                break;
            }
        }
    }
}

// ---- The telephone rule -----------------------------------------------------

// The digits of both telephone numbers of every row, each number followed
// by a mark that is no digit, so that a match never runs from one number
// into the next; and where each row's digits begin.
struct PhoneDigits
{
    std::string digits;
    std::vector<std::uint32_t> rowStarts;

    explicit PhoneDigits(const TCustomerTable& table)
    {
        rowStarts.reserve(std::size_t(table.CustomerCount()));
        for (std::int32_t row = 0; row < table.CustomerCount(); ++row) {
            rowStarts.push_back(std::uint32_t(digits.size()));
            for (const CustomerField column : {CustomerField::P1, CustomerField::P2}) {
                const FieldText number = table.field(column, row);
                for (const QChar c : number.view())
                    if (IsDigit(c.unicode()))
                        digits += char(c.unicode());
                digits += '|';
            }
        }
    }

    std::int32_t rowOf(std::size_t offset) const
    {
        return std::int32_t(std::upper_bound(rowStarts.begin(), rowStarts.end(),
                                             std::uint32_t(offset)) -
                            rowStarts.begin() - 1);
    }
};

// The digits of the table last searched, made again for another table.
const PhoneDigits& PhoneDigitsOf(const TCustomerTable& table)
{
    static std::uint64_t generation = 0;
    static std::unique_ptr<PhoneDigits> digits;
    if (!digits || generation != table.generation()) {
        digits.reset();
        digits = std::make_unique<PhoneDigits>(table);
        generation = table.generation();
    }
    return *digits;
}

// Notes the rows whose first or second telephone number holds `typed`
// digits in a row, everything but digits left out.
void FindPhoneDigits(const TCustomerTable& table, const Chars& typed, Matches& matches)
{
    const PhoneDigits& index = PhoneDigitsOf(table);
    std::string sought;
    for (const char16_t c : typed)
        sought += char(c);
    const char* begin = index.digits.data();
    const char* end = begin + index.digits.size();
    for (const char* at = begin;;) {
        at = static_cast<const char*>(memmem(at, std::size_t(end - at), sought.data(), sought.size()));
        if (!at)
            return;
        matches.note(index.rowOf(std::size_t(at - begin)));
        ++at;
    }
}

} // namespace

int FindCallerByOtherFields(const TCustomerTable& table,
                            const CustomerEntries& entries,
                            QStringView typed)
{
    Chars digits;
    for (const QChar c : typed)
        if (IsDigit(c.unicode()))
            digits.append(c.unicode());
    const QStringView text = Trim(typed);
    Chars folded;
    for (const QChar c : text)
        folded.append(Fold(c.unicode()));

    Matches matches(table.CustomerCount());
    if (digits.size() >= FewestPhoneDigits)
        FindPhoneDigits(table, digits, matches);
    if (CharacterCount(text) >= FewestTextCharacters)
        FindText(table, folded, matches);
    if (!matches.any())
        return -1;
    for (std::size_t position = 0; position < entries.size(); ++position)
        if (matches.has(entries[position].row))
            return int(position);
    return -1;
}
