/*
 * Builds the text lines of a listing of active customers whose anniversary date falls in a chosen
 * quarter of today's year. A second listing follows it, holding customers whose anniversary date
 * has a zero part. Each customer takes the seven lines that AppendEntry writes. The main list ends
 * with "End of List" and two blank lines, and the missing-date list is then appended whole.
 */
#include "expiring_listing.h"

#include "display_formats.h"
#include "errors.h"
#include "text_basics.h"

namespace {

const QString Separator = QString(63, u'-');
// The row index at which a form-feed line goes into the main list.
constexpr int FormFeedRow = 75;

// Month/day/year, whatever the machine's locale says.
QDate ReadDate(const QString& text, int currentYear)
{
    const std::optional<QDate> date = ParseShortDate(text, currentYear);
    if (!date)
        throw ConversionError(QStringLiteral("''%1'' is not a valid date").arg(text));
    return *date;
}

struct Bounds
{
    QString start;
    QString end;
};

// The year is padded to four digits, so 987 gives "0987". Fourth, and any value outside the four
// cases, falls through to October–December.
Bounds QuarterBounds(Quarter quarter, int year)
{
    const QString y = QString::number(year).rightJustified(4, u'0');
    switch (quarter) {
    case Quarter::First:
        return {QStringLiteral("1/1/") + y, QStringLiteral("3/31/") + y};
    case Quarter::Second:
        return {QStringLiteral("4/1/") + y, QStringLiteral("6/30/") + y};
    case Quarter::Third:
        return {QStringLiteral("7/1/") + y, QStringLiteral("9/30/") + y};
    case Quarter::Fourth:
        break;
    }
    return {QStringLiteral("10/1/") + y, QStringLiteral("12/31/") + y};
}

QString T(const TCustomerTable& t, CustomerField f, std::int32_t row)
{
    const FieldText text = t.field(f, row);
    return Trim(text).toString();
}

// The seven lines of one customer; `phone` and `last` differ between lists.
void AppendEntry(QStringList& listing, const TCustomerTable& t, std::int32_t row,
                 const QString& phone, const QString& last)
{
    // A blank line opens each entry and a dashed separator closes it, seven lines in all.
    listing << QString();
    listing << T(t, CustomerField::FN, row) + u' ' + T(t, CustomerField::LN, row);
    listing << T(t, CustomerField::AD, row);
    listing << T(t, CustomerField::CY, row) + QStringLiteral(", ") + T(t, CustomerField::ST, row) +
                   QStringLiteral("  ") + T(t, CustomerField::ZP, row);
    listing << phone;
    listing << last;
    listing << Separator;
}

} // namespace

Quarter QuarterOf(QDate date)
{
    const int y = date.year();
    // Compared within the date's own year, so any date after September 30 is Fourth.
    if (date >= QDate(y, 1, 1) && date <= QDate(y, 3, 31))
        return Quarter::First;
    if (date >= QDate(y, 4, 1) && date <= QDate(y, 6, 30))
        return Quarter::Second;
    if (date >= QDate(y, 7, 1) && date <= QDate(y, 9, 30))
        return Quarter::Third;
    return Quarter::Fourth;
}

QStringList BuildExpiringListing(const TCustomerTable& t, Quarter quarter, QDate today)
{
    const int year = today.year();
    const Bounds bounds = QuarterBounds(quarter, year);
    const QDate start = ReadDate(bounds.start, year);
    const QDate end = ReadDate(bounds.end, year);

    QStringList main = {QString(),
                        QStringLiteral("Listing Of Clients With Expiring Subscriptions")};
    QStringList missing = {QStringLiteral("Listing Of Clients Without Anniversary Date")};

    for (std::int32_t row = 0; row < t.CustomerCount(); ++row) {
        const QString a = T(t, CustomerField::ANI, row);
        // The field is cut by position: year at 0–3, month at 5–6 and day at 8–9, so "2024-03-15"
        // is read as 3/15/2024.
        const QString y = a.mid(0, 4);
        const QString m = a.mid(5, 2);
        const QString d = a.mid(8, 2);
        const FieldText phone = t.field(CustomerField::P1, row);
        // Any zero part sends the row to the second list along with its raw value. Only zeros
        // count here; other malformed values go on to ReadDate, which throws and ends the whole
        // listing.
        if (y == QStringLiteral("0000") || m == QStringLiteral("00") || d == QStringLiteral("00")) {
            AppendEntry(missing, t, row, Trim(FormatPhone(phone)).toString(),
                        QStringLiteral("ERROR ANNIVERSARY DATE: ") + a);
            continue;
        }
        const QDate anniversary = ReadDate(m + u'/' + d + u'/' + y, year);
        // The form feed goes in at that row whether or not the row is listed, but not when its
        // date was missing.
        if (row == FormFeedRow)
            main << QString(QChar(12));
        // ACT must be exactly 1, and both bounds are inclusive.
        if (t.ACT(row) == 1 && anniversary >= start && anniversary <= end)
            AppendEntry(main, t, row, FormatPhone(Trim(phone)),
                        QStringLiteral("SUBSCRIPTION EXPIRES\t") + ShortDateText(anniversary));
    }
    main << QStringLiteral("End of List") << QString() << QString();
    main << missing;
    return main;
}
