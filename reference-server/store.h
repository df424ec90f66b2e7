#pragma once

#include "sign_in_limits.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace refserver {

// A customer as stored. Dates are year-month-day; a missing date is nullopt.
struct Customer
{
    std::int64_t id = 0;
    std::string ln, fn, bn, ad, cy, st, zp, p1, p2, em, ho, dv, sn, pk, pm;
    std::optional<std::string> bd, dd, ani, pd;
    int act = 1; // 1 current, 0 expired, -1 dormant

    bool operator==(const Customer&) const = default;
};

struct Call
{
    std::int64_t id = 0;
    std::int64_t customerId = 0;
    std::string direction; // listed as the first tag
    std::string handler;   // listed as the second tag
    std::string date;      // year-month-day
    std::string time;      // hours:minutes:seconds, 24-hour clock
    std::string text;

    bool operator==(const Call&) const = default;
};

struct Statistics
{
    std::int64_t current = 0, expired = 0, dormant = 0, calls = 0;
};

// A write's RequestId and the digest of the request's other fields.
struct RequestKey
{
    std::string id;
    std::string fingerprint;
};

// What a write guarded by a RequestId (and, for a modify, by the row's
// digest) did. Nothing is stored unless the outcome is Stored.
struct GuardedWrite
{
    enum class Outcome
    {
        Stored,   // written; `answer` is kept for the request's RequestId
        Repeated, // the RequestId was stored before: `answer` is the first answer
        Changed,  // the row's digest is not the one expected: `current` holds it
        Missing   // no customer has that identifier
    };
    Outcome outcome = Outcome::Stored;
    std::string answer;
    static GuardedWrite missing()
    {
        GuardedWrite w;
        w.outcome = Outcome::Missing;
        return w;
    }
    // Repeated: the digest of the earlier request's other fields.
    std::string fingerprint;
    Customer current;
};

// Who made a write: the signed-in user ("-" when the server needs no
// sign-in) and the client's address as the server determines it.
struct WriteActor
{
    std::string user = "-";
    std::string address = "-";
};

// One field of a write in the audit trail, by its column code ("LN" … "ACT",
// or "call").
struct AuditEntry
{
    std::string field, before, after;

    bool operator==(const AuditEntry&) const = default;
};

// One row of the audit trail. `time` is UTC, YYYY-MM-DDTHH:MM:SSZ.
struct AuditRow
{
    std::string time, user, address, action;
    std::int64_t customerId = 0;
    std::string field, before, after;

    bool operator==(const AuditRow&) const = default;
};

// Which rows of the audit trail to read; unset parts select all.
struct AuditFilter
{
    std::optional<std::int64_t> customerId;
    std::optional<std::string> user;
    std::optional<std::string> since; // YYYY-MM-DD, UTC
};

// A whole database, identifiers included: what --copy-db moves between
// engines. The last identifiers handed out may exceed the largest stored
// ones (calls are deleted by the dormant move); a copy keeps them, so
// identifiers are never used twice.
struct Snapshot
{
    std::vector<Customer> customers; // by identifier
    std::vector<Call> calls;         // by identifier
    std::int64_t lastCustomerId = 0;
    std::int64_t lastCallId = 0;
    std::vector<AuditRow> audit; // oldest first
};

// Any failure of the storage engine; the scripts answer 500 for it.
class DatabaseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The rows of one list as a single read transaction sees them, read a few
// at a time: the count and the rows always agree, and only a batch of rows
// is held at once. Holds a database connection until it is destroyed, so a
// caller must not keep one longer than it reads.
template <typename Row>
class ListReader
{
public:
    virtual ~ListReader() = default;
    // How many rows next() gives.
    std::int64_t count() const { return m_count; }
    // The next row into `row`, whose strings are reused; false after the
    // last. Throws DatabaseError.
    virtual bool next(Row& row) = 0;

protected:
    std::int64_t m_count = 0;
};

// Rows a list reader takes from the database at once.
inline constexpr int ListBatchRows = 1000;

// The server's data. Every engine gives the same answers for the same
// sequence of operations: the same identifiers (one more than the largest
// ever handed out, never reused) and the same order. Safe to use from many
// threads.
class Store
{
public:
    virtual ~Store() = default;

    // Status 1 and 0, or status -1; by last name, then first name, with
    // ASCII letters compared case-blind and all else byte for byte, then by
    // identifier.
    virtual std::vector<Customer> activeCustomers() = 0;
    virtual std::vector<Customer> dormantCustomers() = 0;
    virtual std::vector<Call> calls() = 0;             // in the order they were logged
    // The same three lists, read as they are sent.
    virtual std::unique_ptr<ListReader<Customer>> readActiveCustomers() = 0;
    virtual std::unique_ptr<ListReader<Customer>> readDormantCustomers() = 0;
    virtual std::unique_ptr<ListReader<Call>> readCalls() = 0;
    virtual std::vector<std::string> stateCodes() = 0; // distinct two-character codes, sorted
    virtual Statistics statistics() = 0;
    virtual bool isEmpty() = 0;

    virtual std::int64_t addCustomer(const Customer& customer) = 0;
    // False when no customer has that identifier.
    virtual bool modifyCustomer(const Customer& customer) = 0;
    // Sets the status to dormant and deletes the customer's calls.
    virtual bool moveToDormant(std::int64_t id) = 0;
    // The new call's identifier, or nullopt when the customer does not exist.
    virtual std::optional<std::int64_t> saveCall(const Call& call) = 0;

    // The writes above with their guards; each checks and writes in one
    // transaction. With a key, a RequestId the same user stored before
    // repeats its first answer and writes nothing; otherwise the answer `answerFor` makes from
    // the new or changed record's identifier is kept with the key. A modify
    // with an expected digest writes only when `digestOf` the stored row
    // gives that digest. Without key and digest they write as the plain ones.
    using AnswerFor = std::function<std::string(std::int64_t id)>;
    using DigestOf = std::function<std::string(const Customer&)>;
    virtual GuardedWrite addCustomerGuarded(const WriteActor& actor, const Customer& customer,
                                            const std::optional<RequestKey>& key,
                                            const AnswerFor& answerFor) = 0;
    virtual GuardedWrite modifyCustomerGuarded(const WriteActor& actor, const Customer& customer,
                                               const std::optional<std::string>& expectedDigest,
                                               const DigestOf& digestOf,
                                               const std::optional<RequestKey>& key,
                                               const AnswerFor& answerFor) = 0;
    virtual GuardedWrite moveToDormantGuarded(const WriteActor& actor, std::int64_t id,
                                              const std::optional<RequestKey>& key,
                                              const AnswerFor& answerFor) = 0;
    virtual GuardedWrite saveCallGuarded(const WriteActor& actor, const Call& call,
                                         const std::optional<RequestKey>& key,
                                         const AnswerFor& answerFor) = 0;

    // Adds many records in one transaction (demo data, generated data). A
    // call's customerId here is the 1-based position of its customer in
    // `customers`.
    virtual void bulkInsert(const std::vector<Customer>& customers,
                            const std::vector<Call>& calls) = 0;

    // The audit trail's rows that `filter` selects, oldest first.
    virtual std::vector<AuditRow> auditTrail(const AuditFilter& filter) = 0;

    // Everything, read in one transaction.
    virtual Snapshot snapshot() = 0;
    // Stores `data` with its identifiers in one transaction, which is
    // rolled back unless the database was empty and ends up holding exactly
    // the snapshot's counts.
    virtual void restore(const Snapshot& data) = 0;

    // Failed sign-ins, shared by every process on the database
    // (sign_in_limits.h); times in milliseconds. Takes one attempt from each
    // counter at `now`, in one transaction, unless that would pass a
    // counter's limit: then nothing is taken and the wait is returned.
    // Counters whose window has ended are deleted on the way.
    virtual SignInWait takeSignInAttempt(const std::vector<SignInCounter>& counters,
                                         std::int64_t now, std::int64_t window) = 0;
    // The wait a full counter imposes at `now`, taking nothing.
    virtual SignInWait signInWait(const std::vector<SignInCounter>& counters, std::int64_t now,
                                  std::int64_t window) = 0;
    // Gives back the attempt taken at `takenAt` by a sign-in that succeeded.
    virtual void returnSignInAttempt(const std::vector<SignInCounter>& counters,
                                     std::int64_t takenAt, std::int64_t window) = 0;
};

// Where `--db` points: a postgresql:// or postgres:// connection URI, or
// else an SQLite file.
bool IsPostgresAddress(const std::string& database);

// Opens (creating or upgrading the schema) the database `--db` names.
std::unique_ptr<Store> OpenStore(const std::string& database);

} // namespace refserver
