/*
 * Builds the parts of a guarded customer write: a random request id, a SHA-256 digest of a row's
 * fields joined with ©, and the parsing of a refused save's answer into a message and the current
 * record. PostWrite wraps a post so that a failure after the whole request was sent becomes
 * WriteMayBeStored. Two helpers turn refusals and failed reloads into the errors the operator
 * sees.
 */
#include "write_requests.h"

#include "text_basics.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {

constexpr QChar FieldTerminator(0x00A9);

// The most of a server's explanation shown in an error box.
constexpr qsizetype MostExplanationChars = 600;

} // namespace

QString NewRequestId()
{
    // Four 32-bit words make 16 bytes, which become 32 hexadecimal characters.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

QString CanonicalRecord(const TCustomerTable& table, std::int32_t row)
{
    QString text = QString::number(table.ID(row));
    // Every column from LN through PD is taken in enum order, each after a terminator, so the
    // digest depends on that order. ID comes first and ACT comes last.
    for (int column = int(CustomerField::LN); column <= int(CustomerField::PD); ++column) {
        text += FieldTerminator;
        const FieldText field = table.field(CustomerField(column), row);
        text += field.view();
    }
    text += FieldTerminator;
    text += QString::number(table.ACT(row));
    return text;
}

QString RowDigest(const TCustomerTable& table, std::int32_t row)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(CanonicalRecord(table, row).toUtf8(), QCryptographicHash::Sha256)
            .toHex());
}

std::optional<ChangedRow> ReadChangedRow(const QString& answer)
{
    // The text before the first newline is the message. What follows counts as a record only if it
    // holds at least one field terminator.
    const qsizetype lineEnd = answer.indexOf(u'\n');
    if (lineEnd < 0)
        return std::nullopt;
    const QStringView record = QStringView(answer).sliced(lineEnd + 1);
    if (!record.contains(FieldTerminator))
        return std::nullopt;
    try {
        // Only one record is parsed from the answer.
        return ChangedRow{Trim(QStringView(answer).first(lineEnd)).toString(),
                          TCustomerTable::ParseRecords(record, 1)};
    } catch (const TilloraError&) {
        return std::nullopt; // not a record: a refusal of another kind
    }
}

QString PostWrite(HttpClient& client, const QString& address, const QStringList& fields)
{
    try {
        return client.Post(address, fields);
    } catch (const RequestAbandoned&) {
        throw;
    } catch (const TilloraError& e) {
        // A refused sign-in (401) never reached the script: nothing was stored.
        const auto* status = dynamic_cast<const HttpStatusError*>(&e);
        // Conflicts and refused sign-ins are raised again unchanged, as is any failure before the
        // client reports the whole request sent. Only the other failures become WriteMayBeStored.
        if ((status && (status->status() == 409 || status->status() == 401)) ||
            !client.wholeRequestSent())
            throw;
        throw WriteMayBeStored(e.message() +
                               QStringLiteral("\n\nThe whole request had reached the server, so "
                                              "it may have been stored all the same"));
    }
}

TilloraError RefusedWrite(const HttpStatusError& refusal)
{
    QString explanation = Trim(refusal.body()).toString();
    // An explanation longer than 600 characters keeps its first 600 plus an ellipsis. An empty
    // body leaves the status message on its own.
    if (explanation.size() > MostExplanationChars)
        explanation = explanation.first(MostExplanationChars) + QStringLiteral("…");
    return TilloraError(explanation.isEmpty() ? refusal.message()
                                              : refusal.message() + u'\n' + explanation);
}

TilloraError StoredButNotReloaded(const QString& stored, const QString& what,
                                  const TilloraError& failure)
{
    return TilloraError(stored + QStringLiteral(", but ") + what +
                        QStringLiteral(" could not be reloaded:\n\n") + failure.message());
}
