/*
 * Builds the audit entries for each kind of customer write, then turns them into timestamped rows
 * and escaped tab-separated lines. FieldsOf flattens a customer into code and value pairs in list
 * order. AddedEntries and ChangedEntries filter those pairs. Call entries pack several call fields
 * into one value with AuditJoiner. AuditRows stamps every entry of one write with the same time,
 * user, address and action, and AuditLine escapes the text columns before joining them.
 */
#include "audit_trail.h"

#include <chrono>
#include <ctime>

namespace refserver {

namespace {

// The customer's fields after ID by column code, in list order; dates and
// the status as the stored text ("" for no date).
struct FieldValue
{
    const char* code;
    std::string value;
};

std::vector<FieldValue> FieldsOf(const Customer& c)
{
    // A missing optional becomes "", the same as an empty value. ACT becomes its decimal text, so
    // it is never empty and is always recorded for an added customer.
    return {{"LN", c.ln},
            {"FN", c.fn},
            {"BN", c.bn},
            {"AD", c.ad},
            {"CY", c.cy},
            {"ST", c.st},
            {"ZP", c.zp},
            {"P1", c.p1},
            {"P2", c.p2},
            {"EM", c.em},
            {"HO", c.ho},
            {"DV", c.dv},
            {"SN", c.sn},
            {"PK", c.pk},
            {"PM", c.pm},
            {"BD", c.bd.value_or("")},
            {"DD", c.dd.value_or("")},
            {"ANI", c.ani.value_or("")},
            {"PD", c.pd.value_or("")},
            {"ACT", std::to_string(c.act)}};
}

// The joiner goes only between parts: "In", "Ann", "hi" gives "In", joiner, "Ann", joiner, "hi",
// with none at either end.
std::string Joined(std::initializer_list<const std::string*> parts)
{
    std::string out;
    bool first = true;
    for (const std::string* part : parts) {
        if (!first)
            out += AuditJoiner;
        out += *part;
        first = false;
    }
    return out;
}

} // namespace

std::vector<AuditEntry> AddedEntries(const Customer& added)
{
    std::vector<AuditEntry> entries;
    // The vector returned by FieldsOf lives for the whole loop, so its values can be moved out.
    for (FieldValue& f : FieldsOf(added))
        if (!f.value.empty())
            entries.push_back({f.code, "", std::move(f.value)});
    return entries;
}

std::vector<AuditEntry> ChangedEntries(const Customer& before, const Customer& after)
{
    std::vector<FieldValue> old = FieldsOf(before);
    std::vector<FieldValue> now = FieldsOf(after);
    std::vector<AuditEntry> entries;
    // Matching by index works because FieldsOf lists the same codes in the same order for any
    // customer.
    for (std::size_t i = 0; i < old.size(); ++i)
        if (old[i].value != now[i].value)
            entries.push_back({old[i].code, std::move(old[i].value), std::move(now[i].value)});
    return entries;
}

AuditEntry SavedCallEntry(const Call& call)
{
    return {"call", "", Joined({&call.direction, &call.handler, &call.text})};
}

std::vector<AuditEntry> DormantEntries(int actBefore, const std::vector<Call>& removed)
{
    // The after value is always "-1" whatever actBefore was. Each removed call is recorded with an
    // empty after.
    std::vector<AuditEntry> entries{{"ACT", std::to_string(actBefore), "-1"}};
    for (const Call& call : removed)
        entries.push_back(
            {"call", Joined({&call.date, &call.time, &call.direction, &call.handler, &call.text}),
             ""});
    return entries;
}

std::string AuditTimeNow()
{
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    // gmtime_r gives UTC whatever the server's time zone. The formatted text is 20 characters,
    // well inside the 32-byte buffer.
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::vector<AuditRow> AuditRows(const WriteActor& actor, std::string_view action,
                                std::int64_t customerId, std::vector<AuditEntry> entries)
{
    if (entries.empty())
        entries.push_back({});
    // The clock is read once, so all rows of one write carry the same time.
    const std::string time = AuditTimeNow();
    std::vector<AuditRow> rows;
    rows.reserve(entries.size());
    for (AuditEntry& e : entries)
        rows.push_back({time, actor.user, actor.address, std::string(action), customerId,
                        std::move(e.field), std::move(e.before), std::move(e.after)});
    return rows;
}

std::string EscapedAuditValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            // Doubling the backslash keeps a stored backslash followed by t apart from an escaped
            // tab when the line is read back.
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string AuditLine(const AuditRow& row)
{
    std::string line;
    for (const std::string* value : {&row.time, &row.user, &row.address, &row.action}) {
        line += EscapedAuditValue(*value);
        line += '\t';
    }
    // The numeric customer column needs no escaping. Tabs separate the eight columns, with none at
    // the end of the line.
    line += std::to_string(row.customerId);
    for (const std::string* value : {&row.field, &row.before, &row.after}) {
        line += '\t';
        line += EscapedAuditValue(*value);
    }
    return line;
}

} // namespace refserver
