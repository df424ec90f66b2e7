#pragma once

#include "store.h"

#include <cstdint>
#include <string>
#include <vector>

namespace refserver {

// The list formats the client reads: the record count, "<br>", then records
// whose fields each end with "©" and which each end with "®" (UTF-8 here).
std::string CustomerListText(const std::vector<Customer>& customers);
// One customer's 21 fields as a list answer carries them, joined with "©",
// with neither the last field's "©" nor the "®" after it.
std::string CustomerRecordText(const Customer& customer);
std::string CallListText(const std::vector<Call>& calls);

// The same answers a piece at a time: the count header, then each record
// with its terminators and line break.
std::string ListHead(std::int64_t count);
void AppendCustomerRecord(std::string& out, const Customer& customer);
void AppendCallRecord(std::string& out, const Call& call);

// The two terminators, which no stored value may contain.
inline constexpr char FieldTerminator[] = "\xC2\xA9";  // ©
inline constexpr char RecordTerminator[] = "\xC2\xAE"; // ®

bool ContainsTerminator(const std::string& text);

} // namespace refserver
