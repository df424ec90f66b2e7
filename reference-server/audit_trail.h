#pragma once

// The audit trail: who changed which customer, when, from where, and each
// field before and after. Both stores write it in the write's own
// transaction from the entries made here, and never change or delete it.

#include "store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace refserver {

// Joins the parts of a call in an audit value: no stored value may hold it.
inline constexpr char AuditJoiner[] = "\xC2\xA9"; // ©

// The entries of an added customer: every non-empty field but ID.
std::vector<AuditEntry> AddedEntries(const Customer& added);
// The fields whose stored value a modify changed; none when nothing changed.
std::vector<AuditEntry> ChangedEntries(const Customer& before, const Customer& after);
// A saved call: field "call", after = direction © handler © text.
AuditEntry SavedCallEntry(const Call& call);
// A dormant move: ACT before and after, then one "call" entry per removed
// call, before = date © time © direction © handler © text.
std::vector<AuditEntry> DormantEntries(int actBefore, const std::vector<Call>& removed);

// The time of a write as the trail keeps it: UTC, YYYY-MM-DDTHH:MM:SSZ.
std::string AuditTimeNow();

// The rows of one write; a write that changed no field still leaves one row,
// with an empty field, so that it is on record.
std::vector<AuditRow> AuditRows(const WriteActor& actor, std::string_view action,
                                std::int64_t customerId, std::vector<AuditEntry> entries);

// The printed trail: the header line, then one tab-separated line per row,
// with tab, LF, CR and backslash in values written \t, \n, \r and \\.
inline constexpr char AuditHeader[] = "time\tuser\taddress\taction\tcustomer\tfield\tbefore\tafter";
std::string AuditLine(const AuditRow& row);
std::string EscapedAuditValue(std::string_view value);

} // namespace refserver
