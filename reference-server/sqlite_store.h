/*
 * Implements the Store interface over one SQLite file whose path is fixed at construction. The
 * object's only state is that path and a pool that builds Database connections from it, so
 * anything kept between statements lives in a leased connection rather than in the store. Lists
 * come both as whole vectors and as ListReader objects that read the same rows in batches.
 */
#pragma once

#include "connection_pool.h"
#include "database.h"
#include "store.h"

namespace refserver {

// The store in an SQLite file. Each call borrows a connection of its own
// from a small pool; writers queue on SQLite's write lock.
class SqliteStore final : public Store
{
public:
    // `path` names the SQLite file that every Database made by the pool opens.
    explicit SqliteStore(std::string path);
    ~SqliteStore() override;

    std::vector<Customer> activeCustomers() override;
    std::vector<Customer> dormantCustomers() override;
    std::vector<Call> calls() override;
    std::unique_ptr<ListReader<Customer>> readActiveCustomers() override;
    std::unique_ptr<ListReader<Customer>> readDormantCustomers() override;
    std::unique_ptr<ListReader<Call>> readCalls() override;
    std::vector<std::string> stateCodes() override;
    Statistics statistics() override;
    bool isEmpty() override;
    std::int64_t addCustomer(const Customer& customer) override;
    bool modifyCustomer(const Customer& customer) override;
    bool moveToDormant(std::int64_t id) override;
    std::optional<std::int64_t> saveCall(const Call& call) override;
    GuardedWrite addCustomerGuarded(const WriteActor& actor, const Customer& customer,
                                    const std::optional<RequestKey>& key,
                                    const AnswerFor& answerFor) override;
    GuardedWrite modifyCustomerGuarded(const WriteActor& actor, const Customer& customer,
                                       const std::optional<std::string>& expectedDigest,
                                       const DigestOf& digestOf,
                                       const std::optional<RequestKey>& key,
                                       const AnswerFor& answerFor) override;
    GuardedWrite moveToDormantGuarded(const WriteActor& actor, std::int64_t id,
                                      const std::optional<RequestKey>& key,
                                      const AnswerFor& answerFor) override;
    GuardedWrite saveCallGuarded(const WriteActor& actor, const Call& call,
                                 const std::optional<RequestKey>& key,
                                 const AnswerFor& answerFor) override;
    void bulkInsert(const std::vector<Customer>& customers, const std::vector<Call>& calls) override;
    std::vector<AuditRow> auditTrail(const AuditFilter& filter) override;
    Snapshot snapshot() override;
    void restore(const Snapshot& data) override;
    SignInWait takeSignInAttempt(const std::vector<SignInCounter>& counters, std::int64_t now,
                                 std::int64_t window) override;
    SignInWait signInWait(const std::vector<SignInCounter>& counters, std::int64_t now,
                          std::int64_t window) override;
    void returnSignInAttempt(const std::vector<SignInCounter>& counters, std::int64_t takenAt,
                             std::int64_t window) override;

private:
    using Lease = ConnectionPool<Database>::Lease;
    // The condition arrives as a C string, so whatever it points to must stay valid until the call
    // returns.
    std::vector<Customer> customersWhere(const char* condition);

    // Declared before m_pool: members are built in declaration order and destroyed in reverse, so
    // the path exists whenever the pool's factory can run.
    std::string m_path;
    // The factory captures `this` and reads m_path only when the pool asks for a new connection,
    // so each connection opens the file named at construction.
    ConnectionPool<Database> m_pool{[this] { return std::make_unique<Database>(m_path); }};
};

} // namespace refserver
