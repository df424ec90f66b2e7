/*
 * Serializes customer and call tables as tab-separated text: a first line with the row count, then
 * one line per row. Text fields pass through EscapeField so embedded backslash, tab, CR or LF
 * cannot break row or column boundaries; numbers are written as is.
 */
#include "table_dump.h"

QString EscapeField(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        // Backslash is escaped too, so a literal backslash followed by n stays distinct from an
        // escaped newline.
        case u'\\':
            out += u"\\\\";
            break;
        case u'\t':
            out += u"\\t";
            break;
        case u'\r':
            out += u"\\r";
            break;
        case u'\n':
            out += u"\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString DumpTable(const TCustomerTable& table)
{
    QString out = QString::number(table.CustomerCount()) + u'\n';
    for (std::int32_t row = 0; row < table.CustomerCount(); ++row) {
        out += QString::number(table.ID(row));
        // Covers enum values from LN up to but excluding ACT; ACT is written numerically after the
        // loop.
        for (int column = int(CustomerField::LN); column < int(CustomerField::ACT); ++column) {
            const FieldText field = table.field(CustomerField(column), row);
            out += u'\t' + EscapeField(field);
        }
        out += u'\t' + QString::number(table.ACT(row)) + u'\n';
    }
    return out;
}

QString DumpTable(const TCallTable& table)
{
    QString out = QString::number(table.CallCount()) + u'\n';
    for (std::int32_t row = 0; row < table.CallCount(); ++row) {
        out +=
            QString::number(table.CallID(row)) + u'\t' + QString::number(table.CallCustomerID(row));
        // After the two numeric IDs, these five text columns follow in this fixed order.
        for (const QString& text : {table.CallTag1(row), table.CallTag2(row), table.CallDate(row),
                                    table.CallTime(row), table.CallText(row)})
            out += u'\t' + EscapeField(text);
        out += u'\n';
    }
    return out;
}
