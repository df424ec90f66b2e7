/*
 * Builds the list answers as text: a count header, then for each record its fields, each with a
 * field terminator, then the record terminator and a line break. Every field except the customer
 * status passes through AppendField. A stored value that holds a terminator is rewritten there
 * instead of splitting the record. AppendCustomerFields leaves the status without a terminator, so
 * CustomerRecordText can return the fields alone, and AppendCustomerRecord adds that terminator
 * before the record terminator.
 */
#include "list_format.h"

namespace refserver {

namespace {

// Input is checked before it is stored, but a value put into the database by
// other means must still not break the list for every user.
void AppendField(std::string& out, const std::string& value)
{
    if (!ContainsTerminator(value)) {
        out += value;
    } else {
        std::string safe = value;
        // Both terminators are two bytes, so replace(p, 2, ...) removes exactly one each time. The
        // replacement text contains neither terminator, so each loop ends.
        for (std::size_t p; (p = safe.find(FieldTerminator)) != std::string::npos;)
            safe.replace(p, 2, "(c)");
        for (std::size_t p; (p = safe.find(RecordTerminator)) != std::string::npos;)
            safe.replace(p, 2, "(R)");
        out += safe;
    }
    out += FieldTerminator;
}

void AppendDate(std::string& out, const std::optional<std::string>& date)
{
    // A missing date is sent as 0000-00-00, never as an empty field.
    AppendField(out, date.value_or("0000-00-00"));
}

} // namespace

bool ContainsTerminator(const std::string& text)
{
    return text.find(FieldTerminator) != std::string::npos ||
           text.find(RecordTerminator) != std::string::npos;
}

namespace {

// Fields 1 to 20 with their terminators, and the status without its own.
void AppendCustomerFields(std::string& out, const Customer& c)
{
    AppendField(out, std::to_string(c.id));
    for (const std::string* t : {&c.ln, &c.fn, &c.bn, &c.ad, &c.cy, &c.st, &c.zp, &c.p1, &c.p2,
                                 &c.em, &c.ho, &c.dv, &c.sn, &c.pk, &c.pm})
        AppendField(out, *t);
    AppendDate(out, c.bd);
    AppendDate(out, c.dd);
    AppendDate(out, c.ani);
    AppendDate(out, c.pd);
    out += std::to_string(c.act);
}

} // namespace

std::string CustomerRecordText(const Customer& c)
{
    std::string out;
    AppendCustomerFields(out, c);
    return out;
}

std::string ListHead(std::int64_t count)
{
    return std::to_string(count) + "<br>";
}

void AppendCustomerRecord(std::string& out, const Customer& c)
{
    AppendCustomerFields(out, c);
    out += FieldTerminator;
    out += RecordTerminator;
    out += "\n";
}

void AppendCallRecord(std::string& out, const Call& c)
{
    AppendField(out, std::to_string(c.id));
    AppendField(out, std::to_string(c.customerId));
    AppendField(out, c.direction);
    AppendField(out, c.handler);
    AppendField(out, c.date);
    AppendField(out, c.time);
    AppendField(out, c.text);
    // The call's last field already ends with its own terminator from AppendField, so unlike a
    // customer record no extra one is added here.
    out += RecordTerminator;
    out += "\n";
}

std::string CustomerListText(const std::vector<Customer>& customers)
{
    // The header carries the number of records that follow. The client reads this count before the
    // records.
    std::string out = ListHead(std::int64_t(customers.size()));
    for (const Customer& c : customers)
        AppendCustomerRecord(out, c);
    return out;
}

std::string CallListText(const std::vector<Call>& calls)
{
    std::string out = ListHead(std::int64_t(calls.size()));
    for (const Call& c : calls)
        AppendCallRecord(out, c);
    return out;
}

} // namespace refserver
