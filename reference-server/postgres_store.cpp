/*
 * Stores customers, calls, the audit trail, kept request answers and sign-in failure counts in
 * PostgreSQL, bringing the schema up to date when it is constructed. Methods lease connections
 * from m_pool; writes go through transaction(), which begins, runs a lambda, commits, rolls back
 * on any exception and retries serialization failures and deadlocks. Identifiers come from rows of
 * id_counters, so snapshot() and restore() can carry the last ones across databases. Guarded
 * writes follow one order inside one transaction: look for an earlier answer to the same request,
 * lock and check the row, write, keep the answer, and append audit rows. Long lists are read in
 * batches through a cursor on a connection of their own.
 */
#include "postgres_store.h"

#include "audit_trail.h"
#include "migrations.h"
#include "write_guards.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace refserver {

namespace {

// Column positions here are what ReadCustomerInto reads: 0 is id, 1 to 15 are texts, 16 to 19 may
// be NULL, and 20 is act.
const char CustomerColumns[] =
    "id, ln, fn, bn, ad, cy, st, zp, p1, p2, em, ho, dv, sn, pk, pm, bd, dd, ani, pd, act";

// SQLite's NOCASE folds A-Z and nothing else, then compares bytes; so does
// this, whatever the database's collation.
#define TILLORA_NOCASE(column)                                                                 \
    "translate(" column ", 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') "     \
    "COLLATE \"C\""
// Two names that fold alike, such as "Smith" and "smith", fall back to id, so every row has a
// fixed place; bytes outside A-Z are compared unchanged.
const char NameOrder[] =
    " ORDER BY " TILLORA_NOCASE("ln") ", " TILLORA_NOCASE("fn") ", id";
#undef TILLORA_NOCASE

// Serializes schema changes between processes starting together.
const char MigrationLock[] = "SELECT pg_advisory_xact_lock(7461636873)";

// The most times transaction() runs the work when each failure is retryable.
constexpr int Attempts = 10;

// After a failure; the failure is what the caller hears about.
void rollBack(PgConnection& db)
{
    // A broken connection holds no transaction to end; a failing ROLLBACK is swallowed so the
    // caller sees the first exception, not this one.
    if (db.broken())
        return;
    try {
        db.exec("ROLLBACK");
    } catch (const DatabaseError&) {
    }
}

// Fills an existing Customer so that a list reader reusing one row object also reuses its strings'
// storage.
void ReadCustomerInto(const PgResult& r, int row, Customer& c)
{
    c.id = r.integer(row, 0);
    std::string* texts[] = {&c.ln, &c.fn, &c.bn, &c.ad, &c.cy, &c.st, &c.zp, &c.p1,
                            &c.p2, &c.em, &c.ho, &c.dv, &c.sn, &c.pk, &c.pm};
    int column = 1;
    for (std::string* t : texts)
        r.textInto(row, column++, *t);
    for (std::optional<std::string>* d : {&c.bd, &c.dd, &c.ani, &c.pd}) {
        if (r.isNull(row, column)) {
            d->reset();
        } else {
            // Emplacing only into an empty optional keeps an already allocated string to assign
            // into.
            if (!*d)
                d->emplace();
            r.textInto(row, column, **d);
        }
        ++column;
    }
    // act is the last column, at position 20 after the id, 15 texts and 4 nullable fields.
    c.act = int(r.integer(row, column));
}

Customer ReadCustomer(const PgResult& r, int row)
{
    Customer c;
    ReadCustomerInto(r, row, c);
    return c;
}

void ReadCallInto(const PgResult& r, int row, Call& c)
{
    c.id = r.integer(row, 0);
    c.customerId = r.integer(row, 1);
    r.textInto(row, 2, c.direction);
    r.textInto(row, 3, c.handler);
    r.textInto(row, 4, c.date);
    r.textInto(row, 5, c.time);
    r.textInto(row, 6, c.text);
}

Call ReadCall(const PgResult& r, int row)
{
    Call c;
    ReadCallInto(r, row, c);
    return c;
}

const char CallRows[] = "SELECT id, customer_id, direction, handler, call_date, call_time, "
                        "text FROM calls ORDER BY id";

// Built once, when the program starts, from ListBatchRows, so a batch never holds more rows than
// that.
const std::string FetchBatch = "FETCH " + std::to_string(ListBatchRows) + " FROM list_rows";

// A list read through a cursor in one REPEATABLE READ transaction on a
// connection of its own: the count and the rows come from one snapshot,
// and only ListBatchRows rows are held at a time. Ending it (or destroying
// it) ends the transaction, so the connection goes back to the pool clean.
template <typename Row>
class PgListReader final : public ListReader<Row>
{
public:
    using ReadRow = void (*)(const PgResult&, int, Row&);

    // The lease keeps one connection for the reader's whole life; m_open is set only after BEGIN
    // succeeds, so a failed BEGIN leaves nothing to roll back.
    PgListReader(ConnectionPool<PgConnection>& pool, const char* countName, const char* countSql,
                 const std::string& rowsSql, ReadRow read)
        : m_db(pool), m_read(read)
    {
        m_db->exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        m_open = true;
        try {
            this->m_count = m_db->run(countName, countSql).integer(0, 0);
            m_db->exec(("DECLARE list_rows NO SCROLL CURSOR FOR " + rowsSql).c_str());
        } catch (...) {
            // A constructor that throws never reaches the destructor, so the transaction is ended
            // here before rethrowing.
            end();
            throw;
        }
    }
    ~PgListReader() override { end(); }

    bool next(Row& row) override
    {
        if (!m_open)
            return false;
        // A new batch is fetched on the first call and whenever the current one is used up.
        if (!m_batch || m_row == m_batch->rows()) {
            // A batch shorter than ListBatchRows means the cursor is exhausted, so the reader ends
            // without another round trip; with B = ListBatchRows and 2B−1 rows, the fetches return
            // B and B−1 rows and there is no third.
            if (m_batch && m_batch->rows() < ListBatchRows) {
                end();
                return false;
            }
            // The previous batch is released before the next FETCH, so only one batch is held at a
            // time.
            m_batch.reset();
            m_batch.emplace(m_db->query(FetchBatch.c_str()));
            m_row = 0;
            // An empty batch ends the reader; with exactly 2B rows, this happens on the third
            // fetch.
            if (m_batch->rows() == 0) {
                end();
                return false;
            }
        }
        m_read(*m_batch, m_row++, row);
        return true;
    }

private:
    // Safe to call more than once; the rollback closes the cursor and the read-only transaction,
    // since nothing in them needs keeping.
    void end()
    {
        m_batch.reset();
        if (m_open) {
            rollBack(*m_db);
            m_open = false;
        }
    }

    ConnectionPool<PgConnection>::Lease m_db;
    ReadRow m_read;
    bool m_open = false;
    std::optional<PgResult> m_batch;
    // Index of the next unread row in m_batch.
    int m_row = 0;
};

// The 20 fields after the identifier.
std::vector<PgParam> CustomerParams(const Customer& c)
{
    // Parameters come in the order of $1 to $20 in InsertCustomer and ModifyCustomer; the caller
    // appends the id as $21, hence the room for 21.
    std::vector<PgParam> p;
    p.reserve(21);
    for (const std::string* t : {&c.ln, &c.fn, &c.bn, &c.ad, &c.cy, &c.st, &c.zp, &c.p1, &c.p2,
                                 &c.em, &c.ho, &c.dv, &c.sn, &c.pk, &c.pm})
        p.emplace_back(*t);
    // A missing optional stays nullopt and is stored as NULL.
    for (const std::optional<std::string>* d : {&c.bd, &c.dd, &c.ani, &c.pd})
        p.push_back(*d);
    p.emplace_back(std::to_string(c.act));
    return p;
}

std::vector<PgParam> CallParams(const Call& c)
{
    // Parameters $1 to $6 of InsertCall; the caller appends the call's id as $7.
    return {std::to_string(c.customerId), c.direction, c.handler, c.date, c.time, c.text};
}

const char InsertCustomer[] =
    "INSERT INTO customers (ln, fn, bn, ad, cy, st, zp, p1, p2, em, ho, dv, sn, pk, pm, bd, dd, "
    "ani, pd, act, id) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,$16,$17,$18,"
    "$19,$20,$21)";

// For act: a stored −1 given 0 stays −1, a stored −1 given 1 becomes 1, and a stored 1 given 0
// becomes 0.
const char ModifyCustomer[] =
    "UPDATE customers SET ln=$1, fn=$2, bn=$3, ad=$4, cy=$5, st=$6, zp=$7, p1=$8, p2=$9, em=$10, "
    "ho=$11, dv=$12, sn=$13, pk=$14, pm=$15, bd=$16, dd=$17, ani=$18, pd=$19, "
    // An unticked box on a dormant customer keeps it dormant.
    "act = CASE WHEN act = -1 AND $20::integer = 0 THEN -1 ELSE $20::integer END "
    "WHERE id = $21";

const char InsertCall[] = "INSERT INTO calls (customer_id, direction, handler, call_date, "
                          "call_time, text, id) VALUES ($1,$2,$3,$4,$5,$6,$7)";

// Takes `count` numbers from a counter; the last of them. The row stays
// locked until the transaction ends.
std::int64_t TakeIds(PgConnection& db, const char* counter, std::int64_t count)
{
    // With last at 41 and count 3, last becomes 44 and the caller owns 42 to 44; a rollback undoes
    // the step, and a count of 0 returns the current last and takes nothing.
    const PgResult r = db.run("take_ids",
                              "UPDATE id_counters SET last = last + $2 WHERE name = $1 "
                              "RETURNING last",
                              {std::string(counter), std::to_string(count)});
    // Zero rows means no counter row has that name, because the UPDATE matched nothing.
    if (r.rows() != 1)
        throw DatabaseError(std::string("the identifier counter ") + counter + " is missing");
    return r.integer(0, 0);
}

std::int64_t Count(PgConnection& db, const char* name, const char* sql)
{
    // The statement must return at least one row; its first column is read as an integer.
    return db.run(name, sql).integer(0, 0);
}

const char AuditColumns[] = "at, user_name, address, action, customer_id, field, before, after";

// Up to a whole customer's rows in one statement: one round trip per write.
constexpr std::size_t AuditRowsAtOnce = 20;

void Record(PgConnection& db, const std::vector<AuditRow>& rows)
{
    // With 45 rows there are three statements of 20, 20 and 5 rows, prepared as record_audit_20
    // and record_audit_5; an empty list sends nothing.
    for (std::size_t first = 0; first < rows.size(); first += AuditRowsAtOnce) {
        const std::size_t count = std::min(AuditRowsAtOnce, rows.size() - first);
        std::string sql = std::string("INSERT INTO audit_trail (") + AuditColumns + ") VALUES ";
        std::vector<PgParam> params;
        params.reserve(count * 8);
        for (std::size_t i = 0; i < count; ++i) {
            const AuditRow& row = rows[first + i];
            // Row i of the chunk uses $(8i+1) to $(8i+8): row 0 takes $1 to $8, and row 1 takes $9
            // to $16.
            auto p = [&](int k) { return "$" + std::to_string(i * 8 + std::size_t(k)); };
            sql += (i ? ", (" : "(") + p(1) + ", " + p(2) + ", " + p(3) + ", " + p(4) + ", " +
                   p(5) + "::bigint, " + p(6) + ", " + p(7) + ", " + p(8) + ")";
            for (const std::string* text : {&row.time, &row.user, &row.address, &row.action})
                params.emplace_back(*text);
            params.emplace_back(std::to_string(row.customerId));
            for (const std::string* text : {&row.field, &row.before, &row.after})
                params.emplace_back(*text);
        }
        // Prepared once per connection for each number of rows.
        db.run(("record_audit_" + std::to_string(count)).c_str(), sql.c_str(), params);
    }
}

AuditRow ReadAuditRow(const PgResult& r, int row)
{
    // Positions follow AuditColumns, with column 4 (customer_id) read as an integer.
    return {r.text(row, 0),    r.text(row, 1), r.text(row, 2), r.text(row, 3),
            r.integer(row, 4), r.text(row, 5), r.text(row, 6), r.text(row, 7)};
}

// Oldest first; the times compare as text whatever the database's collation.
const char AuditOrder[] = " ORDER BY at COLLATE \"C\", id";

} // namespace

template <typename Work>
auto PostgresStore::transaction(const char* begin, Work work)
{
    // One generator per thread, seeded once, so threads do not share its state.
    static thread_local std::minstd_rand jitter(std::random_device{}());
    for (int attempt = 1;; ++attempt) {
        // Each attempt takes a fresh lease; the previous one is given back when its loop pass
        // ends.
        Lease db(m_pool);
        try {
            db->exec(begin);
            // The work may run up to Attempts times, so it must tolerate being repeated; its
            // return type becomes the return type of transaction().
            auto result = work(*db);
            db->exec("COMMIT");
            return result;
        } catch (const PostgresError& e) {
            rollBack(*db);
            // Only a serialization failure or deadlock is retried, and never after the tenth
            // attempt.
            if (!e.retryable() || attempt == Attempts)
                throw;
        } catch (...) {
            rollBack(*db);
            throw;
        }
        // Writers that collided go again at different moments.
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + jitter() % (5 * attempt)));
    }
}

PostgresStore::PostgresStore(std::string uri) : m_uri(std::move(uri))
{
    // The version check and every step run in one transaction under the advisory lock, so a
    // failing step leaves the schema as it was, and a second process starting at the same moment
    // waits, then sees the new version.
    transaction("BEGIN", [&](PgConnection& db) {
        db.exec(MigrationLock);
        db.exec("CREATE TABLE IF NOT EXISTS schema_version (version integer PRIMARY KEY)");
        const std::int64_t version =
            Count(db, "schema_version", "SELECT coalesce(max(version), 0) FROM schema_version");
        const auto steps = PostgresMigrations();
        // steps.back() must be the highest version; a new database reads 0 here.
        if (version > steps.back().version)
            throw DatabaseError("the database at " + m_uri + " has schema version " +
                                std::to_string(version) + ", newer than this server knows (" +
                                std::to_string(steps.back().version) + "): use a newer server");
        // With version 3 and steps 1 to 5, only 4 and 5 run, each followed by a row recording its
        // version.
        for (const Migration& step : steps) {
            if (step.version <= version)
                continue;
            db.exec(step.sql);
            db.run("record_version", "INSERT INTO schema_version (version) VALUES ($1)",
                   {std::to_string(step.version)});
        }
        return 0;
    });
}

PostgresStore::~PostgresStore() = default;

namespace {

// act 1 and 0 are the two active states and −1 is dormant, as statistics() counts them.
const std::string ActiveRows =
    std::string("SELECT ") + CustomerColumns + " FROM customers WHERE act IN (0, 1)" + NameOrder;
const std::string DormantRows =
    std::string("SELECT ") + CustomerColumns + " FROM customers WHERE act = -1" + NameOrder;

std::vector<Customer> AllCustomers(PgConnection& db, const char* name, const std::string& sql)
{
    // Unlike the read* methods, this loads every matching row into memory from one statement.
    const PgResult r = db.run(name, sql.c_str());
    std::vector<Customer> out;
    out.reserve(std::size_t(r.rows()));
    for (int row = 0; row < r.rows(); ++row)
        out.push_back(ReadCustomer(r, row));
    return out;
}

} // namespace

std::vector<Customer> PostgresStore::activeCustomers()
{
    Lease db(m_pool);
    return AllCustomers(*db, "active_customers", ActiveRows);
}

std::vector<Customer> PostgresStore::dormantCustomers()
{
    Lease db(m_pool);
    return AllCustomers(*db, "dormant_customers", DormantRows);
}

std::vector<Call> PostgresStore::calls()
{
    Lease db(m_pool);
    const PgResult r = db->run("calls", CallRows);
    std::vector<Call> out;
    out.reserve(std::size_t(r.rows()));
    for (int row = 0; row < r.rows(); ++row)
        out.push_back(ReadCall(r, row));
    return out;
}

std::unique_ptr<ListReader<Customer>> PostgresStore::readActiveCustomers()
{
    // The count and the rows come from the same snapshot, so the count matches what next()
    // returns.
    return std::make_unique<PgListReader<Customer>>(
        m_pool, "list_count_active", "SELECT count(*) FROM customers WHERE act IN (0, 1)", ActiveRows,
        &ReadCustomerInto);
}

std::unique_ptr<ListReader<Customer>> PostgresStore::readDormantCustomers()
{
    return std::make_unique<PgListReader<Customer>>(
        m_pool, "list_count_dormant", "SELECT count(*) FROM customers WHERE act = -1", DormantRows,
        &ReadCustomerInto);
}

std::unique_ptr<ListReader<Call>> PostgresStore::readCalls()
{
    return std::make_unique<PgListReader<Call>>(m_pool, "list_count_calls",
                                                "SELECT count(*) FROM calls", CallRows,
                                                &ReadCallInto);
}

std::vector<std::string> PostgresStore::stateCodes()
{
    Lease db(m_pool);
    // SQLite's trim() takes off blanks only, and its length() counts
    // characters; the codes sort byte for byte.
    const PgResult r = db->run("state_codes",
                               "SELECT DISTINCT btrim(st, ' ') COLLATE \"C\" AS code FROM "
                               "customers WHERE length(btrim(st, ' ')) = 2 ORDER BY code");
    std::vector<std::string> out;
    for (int row = 0; row < r.rows(); ++row)
        out.push_back(r.text(row, 0));
    return out;
}

Statistics PostgresStore::statistics()
{
    Lease db(m_pool);
    // One statement gives four counts from one snapshot: act 1, act 0, act −1, and calls.
    const PgResult r = db->run("statistics",
                               "SELECT (SELECT count(*) FROM customers WHERE act = 1), "
                               "(SELECT count(*) FROM customers WHERE act = 0), "
                               "(SELECT count(*) FROM customers WHERE act = -1), "
                               "(SELECT count(*) FROM calls)");
    return {r.integer(0, 0), r.integer(0, 1), r.integer(0, 2), r.integer(0, 3)};
}

bool PostgresStore::isEmpty()
{
    Lease db(m_pool);
    // Returns true only when there are no customers and no calls; audit rows do not count.
    return Count(*db, "is_empty",
                 "SELECT CASE WHEN EXISTS (SELECT 1 FROM customers) OR "
                 "EXISTS (SELECT 1 FROM calls) THEN 0 ELSE 1 END") != 0;
}

std::int64_t PostgresStore::addCustomer(const Customer& customer)
{
    return transaction("BEGIN", [&](PgConnection& db) {
        // A failure after this point rolls back the counter too, so the id is not used up.
        const std::int64_t id = TakeIds(db, "customers", 1);
        std::vector<PgParam> params = CustomerParams(customer);
        params.emplace_back(std::to_string(id));
        db.run("insert_customer", InsertCustomer, params);
        return id;
    });
}

bool PostgresStore::modifyCustomer(const Customer& customer)
{
    return transaction("BEGIN", [&](PgConnection& db) {
        std::vector<PgParam> params = CustomerParams(customer);
        params.emplace_back(std::to_string(customer.id));
        const PgResult r = db.run("modify_customer", ModifyCustomer, params);
        // false when no customer has the id.
        return r.affected() > 0;
    });
}

bool PostgresStore::moveToDormant(std::int64_t id)
{
    return transaction("BEGIN", [&](PgConnection& db) {
        const std::string number = std::to_string(id);
        // An already dormant customer still matches, so its calls are purged again and the result
        // is true.
        if (db.run("make_dormant", "UPDATE customers SET act = -1 WHERE id = $1", {number})
                .affected() == 0)
            return false;
        db.run("purge_calls", "DELETE FROM calls WHERE customer_id = $1", {number});
        return true;
    });
}

std::optional<std::int64_t> PostgresStore::saveCall(const Call& call)
{
    return transaction("BEGIN", [&](PgConnection& db) -> std::optional<std::int64_t> {
        // A missing customer returns nullopt before any id is taken.
        if (db.run("customer_exists", "SELECT 1 FROM customers WHERE id = $1",
                   {std::to_string(call.customerId)})
                .rows() == 0)
            return std::nullopt;
        const std::int64_t id = TakeIds(db, "calls", 1);
        std::vector<PgParam> params = CallParams(call);
        params.emplace_back(std::to_string(id));
        db.run("insert_call", InsertCall, params);
        return id;
    });
}

void PostgresStore::bulkInsert(const std::vector<Customer>& customers,
                               const std::vector<Call>& calls)
{
    // Calls name their customer by 1-based position in `customers`; this is checked before any
    // transaction, so an empty customer list rejects any call.
    for (const Call& call : calls)
        if (call.customerId < 1 || std::size_t(call.customerId) > customers.size())
            throw DatabaseError("bulk call refers to no customer of the batch");
    transaction("BEGIN", [&](PgConnection& db) {
        const std::int64_t n = std::int64_t(customers.size());
        // With 3 customers and the counter at 10, TakeIds returns 13, firstCustomer is 11, and a
        // call with customerId 2 is stored under 12.
        const std::int64_t firstCustomer = TakeIds(db, "customers", n) - n + 1;
        for (std::size_t i = 0; i < customers.size(); ++i) {
            std::vector<PgParam> params = CustomerParams(customers[i]);
            params.emplace_back(std::to_string(firstCustomer + std::int64_t(i)));
            db.run("insert_customer", InsertCustomer, params);
        }
        const std::int64_t m = std::int64_t(calls.size());
        // With no calls, TakeIds takes nothing and the loop does not run.
        const std::int64_t firstCall = TakeIds(db, "calls", m) - m + 1;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            Call call = calls[i];
            call.customerId = firstCustomer + call.customerId - 1;
            std::vector<PgParam> params = CallParams(call);
            params.emplace_back(std::to_string(firstCall + std::int64_t(i)));
            db.run("insert_call", InsertCall, params);
        }
        return 0;
    });
}

Snapshot PostgresStore::snapshot()
{
    // REPEATABLE READ makes the customers, calls, counters and audit rows one consistent picture.
    return transaction("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", [&](PgConnection& db) {
        Snapshot out;
        static const std::string customers =
            std::string("SELECT ") + CustomerColumns + " FROM customers ORDER BY id";
        const PgResult c = db.run("all_customers", customers.c_str());
        for (int row = 0; row < c.rows(); ++row)
            out.customers.push_back(ReadCustomer(c, row));
        const PgResult k = db.run("all_calls",
                                  "SELECT id, customer_id, direction, handler, call_date, "
                                  "call_time, text FROM calls ORDER BY id");
        for (int row = 0; row < k.rows(); ++row)
            out.calls.push_back(ReadCall(k, row));
        out.lastCustomerId = Count(db, "last_customer_id",
                                   "SELECT last FROM id_counters WHERE name = 'customers'");
        out.lastCallId =
            Count(db, "last_call_id", "SELECT last FROM id_counters WHERE name = 'calls'");
        static const std::string audit =
            std::string("SELECT ") + AuditColumns + " FROM audit_trail" + AuditOrder;
        const PgResult a = db.run("all_audit", audit.c_str());
        for (int row = 0; row < a.rows(); ++row)
            out.audit.push_back(ReadAuditRow(a, row));
        return out;
    });
}

void PostgresStore::restore(const Snapshot& data)
{
    transaction("BEGIN", [&](PgConnection& db) {
        // EXCLUSIVE mode keeps other writers out until commit but still lets plain reads through.
        db.exec("LOCK TABLE customers, calls, id_counters, audit_trail IN EXCLUSIVE MODE");
        const char* countCustomers = "SELECT count(*) FROM customers";
        const char* countCalls = "SELECT count(*) FROM calls";
        const char* countAudit = "SELECT count(*) FROM audit_trail";
        // Any existing customer, call or audit row refuses the restore before anything is written.
        if (Count(db, "count_customers", countCustomers) != 0 ||
            Count(db, "count_calls", countCalls) != 0 || Count(db, "count_audit", countAudit) != 0)
            throw DatabaseError("the database at " + m_uri +
                                " already holds data; a copy goes into an empty database only");
        for (const Customer& customer : data.customers) {
            std::vector<PgParam> params = CustomerParams(customer);
            // Rows keep the ids they had, rather than taking new ones from the counters.
            params.emplace_back(std::to_string(customer.id));
            db.run("insert_customer", InsertCustomer, params);
        }
        for (const Call& call : data.calls) {
            std::vector<PgParam> params = CallParams(call);
            params.emplace_back(std::to_string(call.id));
            db.run("insert_call", InsertCall, params);
        }
        // The CASE gives the 'customers' row $1 and every other counter row $2.
        db.run("set_counters",
               "UPDATE id_counters SET last = CASE name WHEN 'customers' THEN $1::bigint "
               "ELSE $2::bigint END",
               {std::to_string(data.lastCustomerId), std::to_string(data.lastCallId)});
        Record(db, data.audit);
        // After writing, the counts must equal what was read and no id may exceed its counter, so
        // later TakeIds calls cannot hand out an id already in use; otherwise the throw rolls
        // everything back.
        const bool counted =
            Count(db, "count_audit", countAudit) == std::int64_t(data.audit.size()) &&
            Count(db, "count_customers", countCustomers) == std::int64_t(data.customers.size()) &&
            Count(db, "count_calls", countCalls) == std::int64_t(data.calls.size()) &&
            Count(db, "ids_in_range",
                  "SELECT CASE WHEN (SELECT coalesce(max(id), 0) FROM customers) <= "
                  "(SELECT last FROM id_counters WHERE name = 'customers') AND "
                  "(SELECT coalesce(max(id), 0) FROM calls) <= "
                  "(SELECT last FROM id_counters WHERE name = 'calls') THEN 1 ELSE 0 END") == 1;
        if (!counted)
            throw DatabaseError("the copy in " + m_uri +
                                " does not hold what was read; nothing was stored");
        return 0;
    });
}

// Writes guarded by a RequestId and a row digest (write_guards.h).

namespace {

// The first answer of a RequestId stored before. Writes with the same
// RequestId queue on a lock of their own until the first one's transaction
// has ended, so the second sees what the first stored.
std::optional<GuardedWrite> EarlierAnswer(PgConnection& db, const WriteActor& actor,
                                          const std::optional<RequestKey>& key)
{
    // Without a key, no lock is taken and nothing is looked up.
    if (!key)
        return std::nullopt;
    // The lock is bound to the transaction and is released at commit or rollback.
    db.run("lock_request_id", "SELECT pg_advisory_xact_lock(hashtextextended($1 || '@' || $2, 0))",
           {actor.user, key->id});
    // The user's own answer; one kept before answers were kept per user
    // (user_name '') is anyone's.
    const PgResult r = db.run("earlier_answer",
                              "SELECT fingerprint, answer FROM request_answers WHERE request_id = $1 "
                              "AND user_name IN ($2, '') ORDER BY user_name DESC LIMIT 1",
                              {key->id, actor.user});
    if (r.rows() == 0)
        return std::nullopt;
    GuardedWrite earlier;
    earlier.outcome = GuardedWrite::Outcome::Repeated;
    earlier.fingerprint = r.text(0, 0);
    earlier.answer = r.text(0, 1);
    return earlier;
}

// Keeps the answer of a stored write, and forgets those older than the time
// they are kept for.
GuardedWrite Stored(PgConnection& db, const WriteActor& actor, const std::optional<RequestKey>& key,
                    std::int64_t id, const Store::AnswerFor& answerFor)
{
    GuardedWrite stored;
    // answerFor runs inside the transaction, so a retried transaction calls it again.
    stored.answer = answerFor(id);
    if (key) {
        const std::int64_t now = SecondsNow();
        // With now at 10000 and KeptAnswerSeconds at 3600, answers stored before 6400 are deleted
        // before the new one is kept.
        db.run("forget_answers", "DELETE FROM request_answers WHERE stored_at < $1::bigint",
               {std::to_string(now - KeptAnswerSeconds)});
        db.run("keep_answer",
               "INSERT INTO request_answers (user_name, request_id, fingerprint, answer, "
               "stored_at) VALUES ($1, $2, $3, $4, $5::bigint)",
               {actor.user, key->id, key->fingerprint, stored.answer, std::to_string(now)});
    }
    return stored;
}

} // namespace

GuardedWrite PostgresStore::addCustomerGuarded(const WriteActor& actor, const Customer& customer,
                                               const std::optional<RequestKey>& key,
                                               const AnswerFor& answerFor)
{
    return transaction("BEGIN", [&](PgConnection& db) {
        // A repeated request returns the first answer and writes nothing.
        if (auto earlier = EarlierAnswer(db, actor, key))
            return *earlier;
        const std::int64_t id = TakeIds(db, "customers", 1);
        std::vector<PgParam> params = CustomerParams(customer);
        params.emplace_back(std::to_string(id));
        db.run("insert_customer", InsertCustomer, params);
        GuardedWrite done = Stored(db, actor, key, id, answerFor);
        Record(db, AuditRows(actor, "add", id, AddedEntries(customer)));
        return done;
    });
}

GuardedWrite PostgresStore::modifyCustomerGuarded(const WriteActor& actor, const Customer& customer,
                                                  const std::optional<std::string>& expectedDigest,
                                                  const DigestOf& digestOf,
                                                  const std::optional<RequestKey>& key,
                                                  const AnswerFor& answerFor)
{
    // Built once; FOR UPDATE holds the row until the transaction ends.
    static const std::string locked =
        std::string("SELECT ") + CustomerColumns + " FROM customers WHERE id = $1 FOR UPDATE";
    static const std::string modify = std::string(ModifyCustomer) + " RETURNING " + CustomerColumns;
    return transaction("BEGIN", [&](PgConnection& db) {
        if (auto earlier = EarlierAnswer(db, actor, key))
            return *earlier;
        // The row stays locked until the write is committed: a save with
        // the same digest waits here and then reads the row as written.
        const PgResult current =
            db.run("customer_for_update", locked.c_str(), {std::to_string(customer.id)});
        if (current.rows() == 0)
            return GuardedWrite::missing();
        const Customer before = ReadCustomer(current, 0);
        // Without an expected digest, the row is written without comparing; with a mismatch, the
        // current row is returned and nothing is written.
        if (expectedDigest && digestOf(before) != *expectedDigest) {
            GuardedWrite changed;
            changed.current = before;
            changed.outcome = GuardedWrite::Outcome::Changed;
            return changed;
        }
        std::vector<PgParam> params = CustomerParams(customer);
        params.emplace_back(std::to_string(customer.id));
        // RETURNING gives the row as stored, including the act that the CASE chose, so the audit
        // compares before with what is actually in the table.
        const PgResult after = db.run("modify_customer_returning", modify.c_str(), params);
        if (after.rows() != 1)
            throw DatabaseError("the customer to modify went missing");
        GuardedWrite done = Stored(db, actor, key, customer.id, answerFor);
        Record(db, AuditRows(actor, "modify", customer.id,
                             ChangedEntries(before, ReadCustomer(after, 0))));
        return done;
    });
}

GuardedWrite PostgresStore::moveToDormantGuarded(const WriteActor& actor, std::int64_t id,
                                                 const std::optional<RequestKey>& key,
                                                 const AnswerFor& answerFor)
{
    return transaction("BEGIN", [&](PgConnection& db) {
        if (auto earlier = EarlierAnswer(db, actor, key))
            return *earlier;
        const std::string number = std::to_string(id);
        // The row lock keeps out a call being saved for the customer (its
        // reference check shares the row) until the move is over.
        const PgResult status = db.run(
            "status_for_update", "SELECT act FROM customers WHERE id = $1 FOR UPDATE", {number});
        if (status.rows() == 0)
            return GuardedWrite::missing();
        db.run("make_dormant", "UPDATE customers SET act = -1 WHERE id = $1", {number});
        // The calls as they are deleted: the trail keeps each one.
        const PgResult purged =
            db.run("purge_calls_returning",
                   "DELETE FROM calls WHERE customer_id = $1 RETURNING id, "
                   "customer_id, direction, handler, call_date, call_time, text",
                   {number});
        std::vector<Call> removed;
        for (int row = 0; row < purged.rows(); ++row)
            removed.push_back(ReadCall(purged, row));
        // DELETE … RETURNING promises no order, so the removed calls are sorted by id before the
        // audit records them.
        std::sort(removed.begin(), removed.end(),
                  [](const Call& a, const Call& b) { return a.id < b.id; });
        GuardedWrite done = Stored(db, actor, key, id, answerFor);
        Record(db,
               AuditRows(actor, "dormant", id, DormantEntries(int(status.integer(0, 0)), removed)));
        return done;
    });
}

GuardedWrite PostgresStore::saveCallGuarded(const WriteActor& actor, const Call& call,
                                            const std::optional<RequestKey>& key,
                                            const AnswerFor& answerFor)
{
    return transaction("BEGIN", [&](PgConnection& db) {
        if (auto earlier = EarlierAnswer(db, actor, key))
            return *earlier;
        // A missing customer returns before any id is taken or any answer is kept.
        if (db.run("customer_exists", "SELECT 1 FROM customers WHERE id = $1",
                   {std::to_string(call.customerId)})
                .rows() == 0)
            return GuardedWrite::missing();
        const std::int64_t id = TakeIds(db, "calls", 1);
        std::vector<PgParam> params = CallParams(call);
        params.emplace_back(std::to_string(id));
        db.run("insert_call", InsertCall, params);
        GuardedWrite done = Stored(db, actor, key, id, answerFor);
        // The audit row is filed under the call's customer, not under the call's id.
        Record(db, AuditRows(actor, "call", call.customerId, {SavedCallEntry(call)}));
        return done;
    });
}

std::vector<AuditRow> PostgresStore::auditTrail(const AuditFilter& filter)
{
    // One statement for every filter: an unset part is NULL and selects all.
    static const std::string sql =
        std::string("SELECT ") + AuditColumns +
        " FROM audit_trail WHERE ($1::bigint IS NULL OR customer_id = $1::bigint) AND "
        "($2::text IS NULL OR user_name = $2::text) AND "
        "($3::text IS NULL OR at COLLATE \"C\" >= $3::text COLLATE \"C\")" +
        AuditOrder;
    // Parts of the filter that are unset stay nullopt and go as NULL, which the statement reads as
    // no condition.
    PgParam customer, user, since;
    if (filter.customerId)
        customer = std::to_string(*filter.customerId);
    user = filter.user;
    // A day D becomes "DT00:00:00Z", so rows from the start of that day onward pass, compared byte
    // for byte.
    if (filter.since)
        since = *filter.since + "T00:00:00Z";
    Lease db(m_pool);
    const PgResult r = db->run("audit_trail", sql.c_str(), {customer, user, since});
    std::vector<AuditRow> out;
    out.reserve(std::size_t(r.rows()));
    for (int row = 0; row < r.rows(); ++row)
        out.push_back(ReadAuditRow(r, row));
    return out;
}

// Failed sign-ins (sign_in_limits.h).

namespace {

SignInWait Longer(SignInWait wait, std::int64_t windowStart, std::int64_t now, std::int64_t window,
                  SignInCounter::Kind kind)
{
    // A clock that went back between processes still waits one window at most.
    const std::int64_t left = std::clamp<std::int64_t>(windowStart + window - now, 1, window);
    // Only a strictly longer wait replaces the current one, so on a tie the first counter's kind
    // is kept.
    if (left > wait.milliseconds)
        wait = {left, kind};
    return wait;
}

// Leaves a transaction whose counting is undone.
struct CounterFull
{
    // Not a PostgresError, so transaction() rolls back and rethrows without retrying, and the
    // increments of this attempt are undone.
    SignInWait wait;
};

} // namespace

SignInWait PostgresStore::takeSignInAttempt(const std::vector<SignInCounter>& counters,
                                            std::int64_t now, std::int64_t window)
{
    try {
        return transaction("BEGIN", [&](PgConnection& db) {
            // Windows that have ended are deleted first, so a counter whose window has passed
            // starts again with one failure counted at now.
            db.run("forget_sign_ins", "DELETE FROM sign_in_failures WHERE window_start <= $1::bigint",
                   {std::to_string(now - window)});
            // Counted first, which locks each counter's row (in key order,
            // as every process takes them), and undone when one was already
            // full: no two attempts can both take a counter's last place.
            SignInWait wait;
            for (const SignInCounter& counter : counters) {
                const PgResult r = db.run(
                    "take_sign_in",
                    "INSERT INTO sign_in_failures (counter, window_start, failures) "
                    "VALUES ($1, $2::bigint, 1) ON CONFLICT (counter) DO UPDATE "
                    "SET failures = sign_in_failures.failures + 1 RETURNING window_start, failures",
                    {counter.key, std::to_string(now)});
                // The count now includes this attempt: with a limit of 5 and 5 failures already
                // stored, the row returns 6 and the counter is full.
                if (r.integer(0, 1) > counter.limit)
                    wait = Longer(wait, r.integer(0, 0), now, window, counter.kind);
            }
            if (wait)
                throw CounterFull{wait};
            return SignInWait{};
        });
    } catch (const CounterFull& full) {
        return full.wait;
    }
}

SignInWait PostgresStore::signInWait(const std::vector<SignInCounter>& counters, std::int64_t now,
                                     std::int64_t window)
{
    Lease db(m_pool);
    std::vector<PgParam> keys;
    for (const SignInCounter& counter : counters)
        keys.emplace_back(counter.key);
    // Missing keys become NULL, which no row's counter matches with IN.
    keys.resize(3);
    const PgResult r = db->run("sign_in_wait",
                               "SELECT counter, window_start, failures FROM sign_in_failures "
                               "WHERE counter IN ($1, $2, $3) AND window_start > $4::bigint",
                               {keys[0], keys[1], keys[2], std::to_string(now - window)});
    SignInWait wait;
    for (int row = 0; row < r.rows(); ++row)
        for (const SignInCounter& counter : counters)
            if (counter.key == r.text(row, 0) && r.integer(row, 2) >= counter.limit)
                wait = Longer(wait, r.integer(row, 1), now, window, counter.kind);
    return wait;
}

void PostgresStore::returnSignInAttempt(const std::vector<SignInCounter>& counters,
                                        std::int64_t takenAt, std::int64_t window)
{
    // A missing row or a count already at 0 is left unchanged, so returning an attempt twice
    // cannot make the count negative.
    transaction("BEGIN", [&](PgConnection& db) {
        // Only the window the attempt was taken in: a later one never counted it.
        for (const SignInCounter& counter : counters)
            db.run("return_sign_in",
                   "UPDATE sign_in_failures SET failures = failures - 1 WHERE counter = $1 "
                   "AND window_start > $2::bigint AND window_start <= $3::bigint AND failures > 0",
                   {counter.key, std::to_string(takenAt - window), std::to_string(takenAt)});
        return 0;
    });
}

} // namespace refserver
