/*
 * Keeps the customers, their calls, an audit trail, the kept answers of guarded writes and the
 * failed sign-in counters in one SQLite database. Every method leases a connection from m_pool for
 * its own duration; each write runs in a WriteTransaction that is committed only at the end of its
 * success path, so an early return or a throw stores nothing. The constructor brings the schema up
 * to date before any other call. Guarded writes look for an earlier answer first, then check,
 * write, keep the answer and add audit rows, all in the one transaction.
 */
#include "sqlite_store.h"

#include "audit_trail.h"
#include "migrations.h"
#include "write_guards.h"

#include <algorithm>
#include <optional>
#include <string>

namespace refserver {

namespace {

// ReadCustomerInto, the RETURNING of a modify and the 21 placeholders of restore all go by this
// order: the identifier, 15 text columns, the 4 columns that may be NULL, then act.
const char CustomerColumns[] =
    "id, ln, fn, bn, ad, cy, st, zp, p1, p2, em, ho, dv, sn, pk, pm, bd, dd, ani, pd, act";

// Fills an existing Customer by column position, so a list reader can reuse one row object and its
// string buffers for every row it hands out.
void ReadCustomerInto(const Statement& s, Customer& c)
{
    c.id = s.integer(0);
    std::string* texts[] = {&c.ln, &c.fn, &c.bn, &c.ad, &c.cy, &c.st, &c.zp, &c.p1,
                            &c.p2, &c.em, &c.ho, &c.dv, &c.sn, &c.pk, &c.pm};
    int column = 1;
    for (std::string* t : texts)
        s.textInto(column++, *t);
    // Columns 16 to 19: NULL clears the optional; a value reuses the string already held and
    // emplaces one only when the optional was empty.
    for (std::optional<std::string>* d : {&c.bd, &c.dd, &c.ani, &c.pd}) {
        if (s.isNull(column)) {
            d->reset();
        } else {
            if (!*d)
                d->emplace();
            s.textInto(column, **d);
        }
        ++column;
    }
    // Column 20, the last of CustomerColumns.
    c.act = int(s.integer(column));
}

Customer ReadCustomer(const Statement& s)
{
    Customer c;
    ReadCustomerInto(s, c);
    return c;
}

// Positions follow CallRows and the RETURNING list of a dormant move: id, customer_id, direction,
// handler, call_date, call_time, text.
void ReadCall(const Statement& s, Call& c)
{
    c.id = s.integer(0);
    c.customerId = s.integer(1);
    s.textInto(2, c.direction);
    s.textInto(3, c.handler);
    s.textInto(4, c.date);
    s.textInto(5, c.time);
    s.textInto(6, c.text);
}

// The conditions and order of the three lists, for their readers and for
// the whole-list reads alike.
const char ActiveCondition[] = "act IN (0, 1)";
// act is -1 for a dormant customer; the active list holds both 0 and 1, which statistics counts
// apart.
const char DormantCondition[] = "act = -1";
// Case-insensitive by last then first name; the id settles equal names, so two reads of the same
// rows give the same order.
const char NameOrder[] = " ORDER BY ln COLLATE NOCASE, fn COLLATE NOCASE, id";
const char CallRows[] = "SELECT id, customer_id, direction, handler, call_date, call_time, "
                        "text FROM calls ORDER BY id";

// Builds, for example, "SELECT id, ... FROM customers WHERE act = -1 ORDER BY ln ..."; the
// condition is pasted in as text and only the constants above are passed.
std::string CustomerRows(const char* condition)
{
    return std::string("SELECT ") + CustomerColumns + " FROM customers WHERE " + condition +
           NameOrder;
}

std::string CustomerCount(const char* condition)
{
    return std::string("SELECT count(*) FROM customers WHERE ") + condition;
}

// A list read in one read transaction on a connection of its own, so that
// the count and the rows come from the same snapshot however many writes
// are committed while the rows are sent. Ending it (or destroying it) ends
// the transaction, so the connection goes back to the pool clean.
template <typename Row>
class SqliteListReader final : public ListReader<Row>
{
public:
    using ReadRow = void (*)(const Statement&, Row&);

    // SQLite starts a deferred transaction's snapshot at its first read, which here is the count,
    // so the rows prepared next see the same data as the count.
    SqliteListReader(ConnectionPool<Database>& pool, const std::string& countSql,
                     const std::string& rowsSql, ReadRow read)
        : m_db(pool), m_read(read)
    {
        m_db->exec("BEGIN");
        m_open = true;
        try {
            Statement count = m_db->prepare(countSql.c_str());
            count.step();
            this->m_count = count.integer(0);
            m_rows.emplace(m_db->prepare(rowsSql.c_str()));
        } catch (...) {
            end();
            throw;
        }
    }
    ~SqliteListReader() override { end(); }

    // Returns false at once after end(); on the first exhausted step it ends the transaction while
    // the reader itself may live on.
    bool next(Row& row) override
    {
        if (!m_rows)
            return false;
        if (!m_rows->step()) {
            end();
            return false;
        }
        m_read(*m_rows, row);
        return true;
    }

private:
    // Called more than once (on exhaustion, then from the destructor); m_open makes only the first
    // roll back. The result of sqlite3_exec is ignored, so this raises nothing from the
    // destructor.
    void end()
    {
        // The statement is dropped first so that nothing is left running on the connection when it
        // rolls back.
        m_rows.reset();
        if (m_open) {
            // Nothing was written: a rollback ends the read as well.
            sqlite3_exec(m_db->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            m_open = false;
        }
    }

    // Declared before m_rows, so members are destroyed with the statement first and the lease
    // last.
    ConnectionPool<Database>::Lease m_db;
    ReadRow m_read;
    bool m_open = false;
    std::optional<Statement> m_rows;
};

// Binds the 19 fields after the identifier, starting at `first`.
void BindCustomerFields(Statement& s, const Customer& c, int first)
{
    // With first = 1, the 15 texts take 1 to 15, the optionals 16 to 19 and act 20, matching ?20
    // in UpdateCustomer; restore passes 2, since its parameter 1 is the identifier, and act lands
    // on 21.
    int i = first;
    for (const std::string* t : {&c.ln, &c.fn, &c.bn, &c.ad, &c.cy, &c.st, &c.zp, &c.p1, &c.p2,
                                 &c.em, &c.ho, &c.dv, &c.sn, &c.pk, &c.pm})
        s.bind(i++, std::string_view(*t));
    for (const std::optional<std::string>* d : {&c.bd, &c.dd, &c.ani, &c.pd})
        s.bind(i++, *d);
    s.bind(i, std::int64_t(c.act));
}

const char InsertCustomer[] =
    "INSERT INTO customers (ln, fn, bn, ad, cy, st, zp, p1, p2, em, ho, dv, sn, pk, pm, "
    "bd, dd, ani, pd, act) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// The plain placeholders are numbered 1 to 19 in order, so act is bound once as ?20 and used
// twice, and the identifier is ?21. Example: a dormant row (-1) sent with act 0 stays -1; sent
// with 1 it becomes 1.
const char UpdateCustomer[] = "UPDATE customers SET ln=?, fn=?, bn=?, ad=?, cy=?, st=?, zp=?, "
                              "p1=?, p2=?, em=?, ho=?, dv=?, sn=?, pk=?, pm=?, bd=?, dd=?, "
                              "ani=?, pd=?, "
                              // An unticked box on a dormant customer keeps it dormant.
                              "act = CASE WHEN act = -1 AND ?20 = 0 THEN -1 ELSE ?20 END "
                              "WHERE id = ?21";

const char InsertCall[] = "INSERT INTO calls (customer_id, direction, handler, call_date, "
                          "call_time, text) VALUES (?,?,?,?,?,?)";

// The call's own id is not bound: the table hands out a new one.
void BindCall(Statement& s, const Call& c)
{
    s.bind(1, c.customerId)
        .bind(2, std::string_view(c.direction))
        .bind(3, std::string_view(c.handler))
        .bind(4, std::string_view(c.date))
        .bind(5, std::string_view(c.time))
        .bind(6, std::string_view(c.text));
}

} // namespace

// Applies every migration step whose version is above the highest one recorded, in the order
// SqliteMigrations returns them, and records each, all in one transaction. Example: recorded 2,
// steps 1 to 4: runs 3 and 4 and inserts rows 3 and 4. An empty schema_version gives 0, so every
// step runs.
SqliteStore::SqliteStore(std::string path) : m_path(std::move(path))
{
    Lease db(m_pool);
    WriteTransaction tx(*db);
    db->exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY)");
    Statement current = db->prepare("SELECT coalesce(max(version), 0) FROM schema_version");
    current.step();
    const std::int64_t version = current.integer(0);
    // A statement left running would keep a step from dropping a table.
    current.reset();
    const auto steps = SqliteMigrations();
    // A database written by a later schema is refused before any step runs; steps.back() expects
    // at least one step.
    if (version > steps.back().version)
        throw DatabaseError(m_path + " has schema version " + std::to_string(version) +
                            ", newer than this server knows (" +
                            std::to_string(steps.back().version) + "): use a newer server");
    Statement record = db->prepare("INSERT INTO schema_version (version) VALUES (?)");
    for (const Migration& step : steps) {
        if (step.version <= version)
            continue;
        db->exec(step.sql);
        // One prepared insert is reused, so it is reset after each step before the next bind.
        record.bind(1, std::int64_t(step.version)).step();
        record.reset();
    }
    tx.commit();
}

SqliteStore::~SqliteStore() = default;

// A single statement without an explicit transaction; SQLite gives it one consistent read on its
// own.
std::vector<Customer> SqliteStore::customersWhere(const char* condition)
{
    Lease db(m_pool);
    Statement s = db->prepare(CustomerRows(condition).c_str());
    std::vector<Customer> out;
    while (s.step())
        out.push_back(ReadCustomer(s));
    return out;
}

std::vector<Customer> SqliteStore::activeCustomers()
{
    return customersWhere(ActiveCondition);
}

std::vector<Customer> SqliteStore::dormantCustomers()
{
    return customersWhere(DormantCondition);
}

// In id order, the same order readCalls and snapshot use.
std::vector<Call> SqliteStore::calls()
{
    Lease db(m_pool);
    Statement s = db->prepare(CallRows);
    std::vector<Call> out;
    while (s.step()) {
        ReadCall(s, out.emplace_back());
    }
    return out;
}

// The reader keeps its pooled connection and read transaction until it is exhausted or destroyed,
// so a reader left open holds a connection away from other requests.
std::unique_ptr<ListReader<Customer>> SqliteStore::readActiveCustomers()
{
    return std::make_unique<SqliteListReader<Customer>>(m_pool, CustomerCount(ActiveCondition),
                                                        CustomerRows(ActiveCondition),
                                                        &ReadCustomerInto);
}

std::unique_ptr<ListReader<Customer>> SqliteStore::readDormantCustomers()
{
    return std::make_unique<SqliteListReader<Customer>>(m_pool, CustomerCount(DormantCondition),
                                                        CustomerRows(DormantCondition),
                                                        &ReadCustomerInto);
}

// The count takes all calls, as CallRows does, so it matches the rows sent.
std::unique_ptr<ListReader<Call>> SqliteStore::readCalls()
{
    return std::make_unique<SqliteListReader<Call>>(m_pool, "SELECT count(*) FROM calls",
                                                    CallRows, &ReadCall);
}

// Codes are trimmed before both the length test and DISTINCT, so " NY" and "NY " give one "NY";
// anything not exactly two characters long after trimming is left out.
std::vector<std::string> SqliteStore::stateCodes()
{
    Lease db(m_pool);
    Statement s = db->prepare("SELECT DISTINCT trim(st) AS code FROM customers "
                              "WHERE length(trim(st)) = 2 ORDER BY code");
    std::vector<std::string> out;
    while (s.step())
        out.push_back(s.text(0));
    return out;
}

// The four counts come from one statement and so from one snapshot; their order is that of
// Statistics' fields.
Statistics SqliteStore::statistics()
{
    Lease db(m_pool);
    Statement s = db->prepare("SELECT (SELECT count(*) FROM customers WHERE act = 1), "
                              "(SELECT count(*) FROM customers WHERE act = 0), "
                              "(SELECT count(*) FROM customers WHERE act = -1), "
                              "(SELECT count(*) FROM calls)");
    s.step();
    return {s.integer(0), s.integer(1), s.integer(2), s.integer(3)};
}

// True only when both customers and calls are empty; the audit trail is not looked at here.
bool SqliteStore::isEmpty()
{
    Lease db(m_pool);
    Statement s = db->prepare("SELECT NOT EXISTS (SELECT 1 FROM customers) AND "
                              "NOT EXISTS (SELECT 1 FROM calls)");
    s.step();
    return s.integer(0) != 0;
}

// The customer's id is ignored; lastInsertId is read on the same leased connection before commit,
// so another writer's insert cannot be returned instead.
std::int64_t SqliteStore::addCustomer(const Customer& customer)
{
    Lease db(m_pool);
    WriteTransaction tx(*db);
    Statement s = db->prepare(InsertCustomer);
    BindCustomerFields(s, customer, 1);
    s.step();
    const std::int64_t id = db->lastInsertId();
    tx.commit();
    return id;
}

// changes() counts the rows the id matched, even when no value differs, so false means only that
// the id does not exist.
bool SqliteStore::modifyCustomer(const Customer& customer)
{
    Lease db(m_pool);
    WriteTransaction tx(*db);
    Statement s = db->prepare(UpdateCustomer);
    BindCustomerFields(s, customer, 1);
    s.bind(21, customer.id);
    s.step();
    const bool found = db->changes() > 0;
    tx.commit();
    return found;
}

// An unknown id returns before commit. A customer already dormant still counts as found and has
// its calls deleted again.
bool SqliteStore::moveToDormant(std::int64_t id)
{
    Lease db(m_pool);
    WriteTransaction tx(*db);
    Statement update = db->prepare("UPDATE customers SET act = -1 WHERE id = ?");
    update.bind(1, id).step();
    if (db->changes() == 0)
        return false;
    Statement purge = db->prepare("DELETE FROM calls WHERE customer_id = ?");
    purge.bind(1, id).step();
    tx.commit();
    return true;
}

// Only the customer's existence is checked, so a call may still be saved for a dormant customer;
// nullopt when the id is unknown.
std::optional<std::int64_t> SqliteStore::saveCall(const Call& call)
{
    Lease db(m_pool);
    WriteTransaction tx(*db);
    Statement exists = db->prepare("SELECT 1 FROM customers WHERE id = ?");
    if (!exists.bind(1, call.customerId).step())
        return std::nullopt;
    Statement s = db->prepare(InsertCall);
    BindCall(s, call);
    s.step();
    const std::int64_t id = db->lastInsertId();
    tx.commit();
    return id;
}

// Each call's customerId is a one-based position in `customers`, mapped to the id that customer
// got here. Example: three customers given ids 41, 42, 43; a call with customerId 2 is saved for
// 42. An out-of-range position throws and the whole batch is left uncommitted.
void SqliteStore::bulkInsert(const std::vector<Customer>& customers, const std::vector<Call>& calls)
{
    Lease db(m_pool);
    WriteTransaction tx(*db);
    Statement c = db->prepare(InsertCustomer);
    std::vector<std::int64_t> ids;
    ids.reserve(customers.size());
    for (const Customer& customer : customers) {
        BindCustomerFields(c, customer, 1);
        c.step();
        c.reset();
        ids.push_back(db->lastInsertId());
    }
    Statement k = db->prepare(InsertCall);
    // Taken by value so the remapping does not touch the caller's calls.
    for (Call call : calls) {
        if (call.customerId < 1 || std::size_t(call.customerId) > ids.size())
            throw DatabaseError("bulk call refers to no customer of the batch");
        call.customerId = ids[std::size_t(call.customerId - 1)];
        BindCall(k, call);
        k.step();
        k.reset();
    }
    tx.commit();
}

namespace {

// Example: a sequence of 12 and rows up to 9 give 12; no sequence row and rows up to 5 give 5; an
// empty table with no sequence gives 0. The table name is pasted into the text and only literal
// names are passed.
std::int64_t LastId(Database& db, const char* table)
{
    // AUTOINCREMENT hands out one more than the larger of these.
    Statement s = db.prepare((std::string("SELECT max(coalesce((SELECT seq FROM sqlite_sequence "
                                          "WHERE name = '") +
                              table + "'), 0), coalesce((SELECT max(id) FROM " + table + "), 0))")
                                 .c_str());
    s.step();
    return s.integer(0);
}

std::int64_t Count(Database& db, const char* table)
{
    Statement s = db.prepare((std::string("SELECT count(*) FROM ") + table).c_str());
    s.step();
    return s.integer(0);
}

// Record binds, and ReadAuditRow reads, the columns by this order.
const char AuditColumns[] = "at, user_name, address, action, customer_id, field, before, after";

// One prepared insert reused for every row; an empty list inserts nothing. The rows' own ids are
// given by the table.
void Record(Database& db, const std::vector<AuditRow>& rows)
{
    Statement s = db.prepare(
        (std::string("INSERT INTO audit_trail (") + AuditColumns + ") VALUES (?,?,?,?,?,?,?,?)")
            .c_str());
    for (const AuditRow& row : rows) {
        s.bind(1, std::string_view(row.time))
            .bind(2, std::string_view(row.user))
            .bind(3, std::string_view(row.address))
            .bind(4, std::string_view(row.action))
            .bind(5, row.customerId)
            .bind(6, std::string_view(row.field))
            .bind(7, std::string_view(row.before))
            .bind(8, std::string_view(row.after));
        s.step();
        s.reset();
    }
}

// Brace order follows AuditRow's fields: time, user, address, action, customer id, field, before,
// after.
AuditRow ReadAuditRow(const Statement& s)
{
    return {s.text(0),    s.text(1), s.text(2), s.text(3),
            s.integer(4), s.text(5), s.text(6), s.text(7)};
}

} // namespace

// Customers, calls, last ids and the audit trail all come from one read transaction, so the last
// ids agree with the rows. On a throw the transaction is rolled back before the connection goes
// back to the pool.
Snapshot SqliteStore::snapshot()
{
    Lease db(m_pool);
    // One read transaction: a consistent picture while writers go on.
    db->exec("BEGIN");
    Snapshot out;
    try {
        Statement c = db->prepare((std::string("SELECT ") + CustomerColumns +
                                   " FROM customers ORDER BY id").c_str());
        while (c.step())
            out.customers.push_back(ReadCustomer(c));
        Statement k = db->prepare("SELECT id, customer_id, direction, handler, call_date, "
                                  "call_time, text FROM calls ORDER BY id");
        while (k.step())
            out.calls.push_back({k.integer(0), k.integer(1), k.text(2), k.text(3), k.text(4),
                                 k.text(5), k.text(6)});
        out.lastCustomerId = LastId(*db, "customers");
        out.lastCallId = LastId(*db, "calls");
        Statement a = db->prepare(
            (std::string("SELECT ") + AuditColumns + " FROM audit_trail ORDER BY at, id").c_str());
        while (a.step())
            out.audit.push_back(ReadAuditRow(a));
    } catch (...) {
        db->exec("ROLLBACK");
        throw;
    }
    db->exec("COMMIT");
    return out;
}

// Copies a snapshot into a database whose three tables are empty, keeping every identifier. All is
// one transaction, checked at its end, so a failed copy leaves the database as it was.
void SqliteStore::restore(const Snapshot& data)
{
    Lease db(m_pool);
    WriteTransaction tx(*db);
    if (Count(*db, "customers") != 0 || Count(*db, "calls") != 0 || Count(*db, "audit_trail") != 0)
        throw DatabaseError(m_path + " already holds data; a copy goes into an empty database only");
    Statement c = db->prepare((std::string("INSERT INTO customers (") + CustomerColumns +
                               ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
                                  .c_str());
    for (const Customer& customer : data.customers) {
        c.bind(1, customer.id);
        BindCustomerFields(c, customer, 2);
        c.step();
        c.reset();
    }
    Statement k = db->prepare("INSERT INTO calls (id, customer_id, direction, handler, call_date, "
                              "call_time, text) VALUES (?,?,?,?,?,?,?)");
    for (const Call& call : data.calls) {
        k.bind(1, call.id);
        k.bind(2, call.customerId)
            .bind(3, std::string_view(call.direction))
            .bind(4, std::string_view(call.handler))
            .bind(5, std::string_view(call.date))
            .bind(6, std::string_view(call.time))
            .bind(7, std::string_view(call.text));
        k.step();
        k.reset();
    }
    // Inserting explicit ids has already raised the AUTOINCREMENT sequence, so each row is deleted
    // and set to the snapshot's last id; a table whose rows at the end were deleted goes on from
    // the same number. Example: lastCallId 40 with calls up to 35 stored makes the next call 41. A
    // last id of 0 leaves no row.
    for (const auto& [table, last] : {std::pair{"customers", data.lastCustomerId},
                                      std::pair{"calls", data.lastCallId}}) {
        Statement drop = db->prepare("DELETE FROM sqlite_sequence WHERE name = ?");
        drop.bind(1, std::string_view(table)).step();
        if (last > 0) {
            Statement set = db->prepare("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)");
            set.bind(1, std::string_view(table)).bind(2, last).step();
        }
    }
    Record(*db, data.audit);
    // Re-read inside the same transaction: any difference from the snapshot throws before commit.
    if (Count(*db, "customers") != std::int64_t(data.customers.size()) ||
        Count(*db, "audit_trail") != std::int64_t(data.audit.size()) ||
        Count(*db, "calls") != std::int64_t(data.calls.size()) ||
        LastId(*db, "customers") != data.lastCustomerId || LastId(*db, "calls") != data.lastCallId)
        throw DatabaseError("the copy in " + m_path +
                            " does not hold what was read; nothing was stored");
    tx.commit();
}

// Writes guarded by a RequestId and a row digest (write_guards.h).

namespace {

// The first answer of a RequestId stored before, inside the write's transaction.
std::optional<GuardedWrite> EarlierAnswer(Database& db, const WriteActor& actor,
                                          const std::optional<RequestKey>& key)
{
    // Without a RequestId there is nothing to look up and the write goes ahead.
    if (!key)
        return std::nullopt;
    // The user's own answer; one kept before answers were kept per user
    // (user_name '') is anyone's.
    Statement s = db.prepare("SELECT fingerprint, answer FROM request_answers WHERE request_id = ? "
                             "AND user_name IN (?, '') ORDER BY user_name DESC LIMIT 1");
    // DESC puts any non-empty user name before '', so the user's own row wins when both exist. The
    // caller receives the stored fingerprint with the Repeated outcome.
    if (!s.bind(1, std::string_view(key->id)).bind(2, std::string_view(actor.user)).step())
        return std::nullopt;
    GuardedWrite earlier;
    earlier.outcome = GuardedWrite::Outcome::Repeated;
    earlier.fingerprint = s.text(0);
    earlier.answer = s.text(1);
    return earlier;
}

// Keeps the answer of a stored write, and forgets those older than the time
// they are kept for.
GuardedWrite Stored(Database& db, const WriteActor& actor, const std::optional<RequestKey>& key,
                    std::int64_t id, const Store::AnswerFor& answerFor)
{
    // The answer is always built from the new id but is kept only when the request carried a key;
    // expired answers are purged only then as well.
    GuardedWrite stored;
    stored.answer = answerFor(id);
    if (key) {
        const std::int64_t now = SecondsNow();
        Statement purge = db.prepare("DELETE FROM request_answers WHERE stored_at < ?");
        // An answer is forgotten once its stored_at is more than KeptAnswerSeconds before now.
        purge.bind(1, now - KeptAnswerSeconds).step();
        Statement keep = db.prepare("INSERT INTO request_answers (user_name, request_id, "
                                    "fingerprint, answer, stored_at) VALUES (?, ?, ?, ?, ?)");
        keep.bind(1, std::string_view(actor.user))
            .bind(2, std::string_view(key->id))
            .bind(3, std::string_view(key->fingerprint))
            .bind(4, std::string_view(stored.answer))
            .bind(5, now)
            .step();
    }
    return stored;
}

} // namespace

// The answer is kept and the audit rows written in the insert's transaction, so a RequestId is
// remembered only when its customer was stored.
GuardedWrite SqliteStore::addCustomerGuarded(const WriteActor& actor, const Customer& customer,
                                             const std::optional<RequestKey>& key,
                                             const AnswerFor& answerFor)
{
    Lease db(m_pool);
    WriteTransaction tx(*db);
    if (auto earlier = EarlierAnswer(*db, actor, key))
        return *earlier;
    Statement s = db->prepare(InsertCustomer);
    BindCustomerFields(s, customer, 1);
    s.step();
    const std::int64_t id = db->lastInsertId();
    GuardedWrite done = Stored(*db, actor, key, id, answerFor);
    Record(*db, AuditRows(actor, "add", id, AddedEntries(customer)));
    tx.commit();
    return done;
}

GuardedWrite SqliteStore::modifyCustomerGuarded(const WriteActor& actor, const Customer& customer,
                                                const std::optional<std::string>& expectedDigest,
                                                const DigestOf& digestOf,
                                                const std::optional<RequestKey>& key,
                                                const AnswerFor& answerFor)
{
    Lease db(m_pool);
    WriteTransaction tx(*db);
    if (auto earlier = EarlierAnswer(*db, actor, key))
        return *earlier;
    // The row is read before the update both for the digest check and as the "before" side of the
    // audit entries.
    const std::string sql =
        std::string("SELECT ") + CustomerColumns + " FROM customers WHERE id = ?";
    Statement current = db->prepare(sql.c_str());
    if (!current.bind(1, customer.id).step())
        return GuardedWrite::missing();
    const Customer before = ReadCustomer(current);
    current.reset();
    // No expected digest means no check. A mismatch returns the row as it now stands, with the
    // Changed outcome, and writes nothing.
    if (expectedDigest && digestOf(before) != *expectedDigest) {
        GuardedWrite changed;
        changed.current = before;
        changed.outcome = GuardedWrite::Outcome::Changed;
        return changed;
    }
    // RETURNING gives the row as stored, after the CASE on act, so the audit diff records a kept
    // -1 rather than the 0 that was sent.
    Statement s =
        db->prepare((std::string(UpdateCustomer) + " RETURNING " + CustomerColumns).c_str());
    BindCustomerFields(s, customer, 1);
    s.bind(21, customer.id);
    if (!s.step())
        throw DatabaseError("the customer to modify went missing");
    const Customer after = ReadCustomer(s);
    s.reset();
    GuardedWrite done = Stored(*db, actor, key, customer.id, answerFor);
    Record(*db, AuditRows(actor, "modify", customer.id, ChangedEntries(before, after)));
    tx.commit();
    return done;
}

// A customer already dormant still goes through: act is set again and the trail records its
// earlier act.
GuardedWrite SqliteStore::moveToDormantGuarded(const WriteActor& actor, std::int64_t id,
                                               const std::optional<RequestKey>& key,
                                               const AnswerFor& answerFor)
{
    Lease db(m_pool);
    WriteTransaction tx(*db);
    if (auto earlier = EarlierAnswer(*db, actor, key))
        return *earlier;
    Statement status = db->prepare("SELECT act FROM customers WHERE id = ?");
    if (!status.bind(1, id).step())
        return GuardedWrite::missing();
    const int actBefore = int(status.integer(0));
    status.reset();
    Statement update = db->prepare("UPDATE customers SET act = -1 WHERE id = ?");
    update.bind(1, id).step();
    // The calls as they are deleted: the trail keeps each one.
    Statement purge = db->prepare("DELETE FROM calls WHERE customer_id = ? RETURNING id, "
                                  "customer_id, direction, handler, call_date, call_time, text");
    purge.bind(1, id);
    std::vector<Call> removed;
    while (purge.step())
        removed.push_back({purge.integer(0), purge.integer(1), purge.text(2), purge.text(3),
                           purge.text(4), purge.text(5), purge.text(6)});
    // SQLite does not promise an order for RETURNING rows, so they are sorted by id before going
    // to the trail.
    std::sort(removed.begin(), removed.end(),
              [](const Call& a, const Call& b) { return a.id < b.id; });
    GuardedWrite done = Stored(*db, actor, key, id, answerFor);
    Record(*db, AuditRows(actor, "dormant", id, DormantEntries(actBefore, removed)));
    tx.commit();
    return done;
}

// The kept answer is built from the new call's id, while the audit rows are keyed by the
// customer's id.
GuardedWrite SqliteStore::saveCallGuarded(const WriteActor& actor, const Call& call,
                                          const std::optional<RequestKey>& key,
                                          const AnswerFor& answerFor)
{
    Lease db(m_pool);
    WriteTransaction tx(*db);
    if (auto earlier = EarlierAnswer(*db, actor, key))
        return *earlier;
    Statement exists = db->prepare("SELECT 1 FROM customers WHERE id = ?");
    if (!exists.bind(1, call.customerId).step())
        return GuardedWrite::missing();
    Statement s = db->prepare(InsertCall);
    BindCall(s, call);
    s.step();
    GuardedWrite done = Stored(*db, actor, key, db->lastInsertId(), answerFor);
    Record(*db, AuditRows(actor, "call", call.customerId, {SavedCallEntry(call)}));
    tx.commit();
    return done;
}

// "WHERE 1" lets each filter begin with AND, and the fixed numbers ?1 to ?3 let any subset of
// filters be bound without counting placeholders.
std::vector<AuditRow> SqliteStore::auditTrail(const AuditFilter& filter)
{
    Lease db(m_pool);
    std::string sql = std::string("SELECT ") + AuditColumns + " FROM audit_trail WHERE 1";
    if (filter.customerId)
        sql += " AND customer_id = ?1";
    if (filter.user)
        sql += " AND user_name = ?2";
    if (filter.since)
        sql += " AND at >= ?3";
    sql += " ORDER BY at, id";
    Statement s = db->prepare(sql.c_str());
    if (filter.customerId)
        s.bind(1, *filter.customerId);
    if (filter.user)
        s.bind(2, std::string_view(*filter.user));
    // `since` is a date: it becomes the start of that day, as text compared with `at`. Example: a
    // date D gives "DT00:00:00Z", so entries stamped at or after that midnight pass.
    const std::string from = filter.since.value_or("") + "T00:00:00Z";
    if (filter.since)
        s.bind(3, std::string_view(from));
    std::vector<AuditRow> out;
    while (s.step())
        out.push_back(ReadAuditRow(s));
    return out;
}

// Failed sign-ins (sign_in_limits.h).

namespace {

// Keeps the longest wait met so far, with the kind of its counter. Example: window 60000, window
// start 1000, now 31000: 30000 left. A window already past clamps to 1, so a full counter still
// refuses.
SignInWait Longer(SignInWait wait, std::int64_t windowStart, std::int64_t now, std::int64_t window,
                  SignInCounter::Kind kind)
{
    // A clock that went back between processes still waits one window at most.
    const std::int64_t left = std::clamp<std::int64_t>(windowStart + window - now, 1, window);
    if (left > wait.milliseconds)
        wait = {left, kind};
    return wait;
}

} // namespace

// Expired windows are purged first, so a counter whose window has passed starts again at now with
// one failure. Every counter is taken even after one proves full, so the wait returned is the
// longest.
SignInWait SqliteStore::takeSignInAttempt(const std::vector<SignInCounter>& counters,
                                          std::int64_t now, std::int64_t window)
{
    Lease db(m_pool);
    WriteTransaction tx(*db);
    Statement purge = db->prepare("DELETE FROM sign_in_failures WHERE window_start <= ?");
    purge.bind(1, now - window).step();
    Statement take = db->prepare(
        "INSERT INTO sign_in_failures (counter, window_start, failures) VALUES (?, ?, 1) "
        "ON CONFLICT (counter) DO UPDATE SET failures = failures + 1 "
        "RETURNING window_start, failures");
    SignInWait wait;
    for (const SignInCounter& counter : counters) {
        take.bind(1, std::string_view(counter.key)).bind(2, now);
        if (!take.step())
            throw DatabaseError("a sign-in counter was not written");
        // The count including this attempt: with a limit of 10, an eleventh attempt in the window
        // is refused.
        if (take.integer(1) > counter.limit)
            wait = Longer(wait, take.integer(0), now, window, counter.kind);
        take.reset();
    }
    // Counted first and undone when a counter was already full: no two
    // attempts can both take a counter's last place.
    if (wait)
        return wait;
    tx.commit();
    return {};
}

// Reads only. A counter at its limit already refuses, since the next take would exceed it: 10 of
// 10 waits, 9 of 10 does not. Windows past their end are skipped, as they are purged only by a
// take.
SignInWait SqliteStore::signInWait(const std::vector<SignInCounter>& counters, std::int64_t now,
                                   std::int64_t window)
{
    Lease db(m_pool);
    Statement s = db->prepare("SELECT window_start, failures FROM sign_in_failures "
                              "WHERE counter = ? AND window_start > ?");
    SignInWait wait;
    for (const SignInCounter& counter : counters) {
        s.bind(1, std::string_view(counter.key)).bind(2, now - window);
        if (s.step() && s.integer(1) >= counter.limit)
            wait = Longer(wait, s.integer(0), now, window, counter.kind);
        s.reset();
    }
    return wait;
}

// Takes one failure back from each counter, in the window current at takenAt, that is, one
// starting after takenAt minus the window and not after takenAt. A counter restarted after takenAt
// is left alone, and a count never goes below zero.
void SqliteStore::returnSignInAttempt(const std::vector<SignInCounter>& counters,
                                      std::int64_t takenAt, std::int64_t window)
{
    Lease db(m_pool);
    WriteTransaction tx(*db);
    // Only the window the attempt was taken in: a later one never counted it.
    Statement s = db->prepare("UPDATE sign_in_failures SET failures = failures - 1 "
                              "WHERE counter = ? AND window_start > ? AND window_start <= ? "
                              "AND failures > 0");
    for (const SignInCounter& counter : counters) {
        s.bind(1, std::string_view(counter.key)).bind(2, takenAt - window).bind(3, takenAt).step();
        s.reset();
    }
    tx.commit();
}

} // namespace refserver
