/*
 * Wraps libpq in a connection, a result holder and an error type, and checks what `--db` was given
 * before any connection is made. A connection accepts only a server whose encoding is UTF-8,
 * silences server notices, and turns every failed statement into a PostgresError carrying the
 * SQLSTATE. Statements run through run() are prepared under their name on first use and reused
 * after that. Results hand back text, checked 64-bit integers and counts of touched rows. The
 * address checks reject a connection string that holds a non-empty password and never repeat the
 * address in their message.
 */
#include "postgres.h"

#include <charconv>
#include <cstring>

namespace refserver {

namespace {

// A null message gives an empty string; trailing newlines and blanks go, so "ERROR: x\n" becomes
// "ERROR: x".
std::string Trimmed(const char* message)
{
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Throws unless `result` holds the end of a statement.
PgResult Checked(PGconn* conn, PGresult* result, const std::string& what)
{
    // Wrapping the result first means PQclear still runs when this function throws.
    PgResult out(result);
    // A null result means libpq could not build one, so it counts as fatal and the message comes
    // from the connection instead.
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    // Any other status, a COPY state included, is treated as an error.
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY)
        return out;
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    throw PostgresError(what + ": " +
                            Trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(conn)),
                        state ? state : "");
}

// Replaces libpq's default notice processor, which writes notices such as those from CREATE TABLE
// IF NOT EXISTS to stderr.
void IgnoreNotice(void*, const char*) {}

} // namespace

std::string PgResult::text(int row, int column) const
{
    // The length comes from PQgetlength rather than strlen, so the copy is exactly the field's
    // bytes.
    return std::string(PQgetvalue(m_result.get(), row, column),
                       std::size_t(PQgetlength(m_result.get(), row, column)));
}

void PgResult::textInto(int row, int column, std::string& out) const
{
    out.assign(PQgetvalue(m_result.get(), row, column),
               std::size_t(PQgetlength(m_result.get(), row, column)));
}

std::int64_t PgResult::integer(int row, int column) const
{
    const char* p = PQgetvalue(m_result.get(), row, column);
    const char* end = p + PQgetlength(m_result.get(), row, column);
    std::int64_t value = 0;
    // The whole field must be a number: "12a", an empty field (which is how libpq shows NULL) or a
    // value outside int64 all throw.
    const auto [stop, ec] = std::from_chars(p, end, value);
    if (ec != std::errc() || stop != end)
        throw DatabaseError("PostgreSQL answered \"" + std::string(p, end) +
                            "\" where a number belongs");
    return value;
}

std::int64_t PgResult::affected() const
{
    // PQcmdTuples gives an empty string for commands without a count; from_chars then fails and
    // the result stays 0.
    const char* n = PQcmdTuples(m_result.get());
    std::int64_t value = 0;
    std::from_chars(n, n + std::strlen(n), value);
    return value;
}

// If a later check throws, m_conn is already constructed and PQfinish still closes the connection.
PgConnection::PgConnection(const std::string& uri) : m_conn(PQconnectdb(uri.c_str()), &PQfinish)
{
    if (!m_conn)
        throw DatabaseError("cannot connect to PostgreSQL: out of memory");
    if (PQstatus(m_conn.get()) != CONNECTION_OK)
        throw DatabaseError("cannot connect to PostgreSQL at " + uri + ": " +
                            Trimmed(PQerrorMessage(m_conn.get())));
    PQsetNoticeProcessor(m_conn.get(), IgnoreNotice, nullptr);
    // Texts are stored as the UTF-8 the scripts take in; another encoding
    // would change them or refuse some.
    const char* encoding = PQparameterStatus(m_conn.get(), "server_encoding");
    if (!encoding || std::strcmp(encoding, "UTF8") != 0)
        throw DatabaseError("the PostgreSQL database at " + uri + " has the encoding " +
                            (encoding ? encoding : "(unknown)") +
                            "; create it with ENCODING 'UTF8'");
    if (PQsetClientEncoding(m_conn.get(), "UTF8") != 0)
        throw DatabaseError("cannot set the client encoding UTF8: " +
                            Trimmed(PQerrorMessage(m_conn.get())));
}

void PgConnection::exec(const char* sql)
{
    Checked(m_conn.get(), PQexec(m_conn.get(), sql), sql);
}

PgResult PgConnection::query(const char* sql)
{
    return Checked(m_conn.get(), PQexec(m_conn.get(), sql), sql);
}

PgResult PgConnection::run(const char* name, const char* sql, const std::vector<PgParam>& params)
{
    // A name stands for one statement on this connection: once it is prepared, a later call under
    // the same name runs the first text and ignores `sql`.
    if (!m_prepared.contains(std::string_view(name))) {
        Checked(m_conn.get(), PQprepare(m_conn.get(), name, sql, 0, nullptr),
                std::string("prepare ") + sql);
        m_prepared.emplace(name);
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const PgParam& p : params)
        values.push_back(p ? p->c_str() : nullptr);
    return Checked(m_conn.get(),
                   PQexecPrepared(m_conn.get(), name, int(values.size()), values.data(), nullptr,
                                  nullptr, 0),
                   sql);
}

namespace {

const char PasswordProblem[] =
    "--db must not carry the password, which anyone on this machine could read from the "
    "command line: put it in a password file (PGPASSFILE, default ~/.pgpass) or in PGPASSWORD";

bool HoldsPassword(const PQconninfoOption* options)
{
    // Walks the options until the terminating null keyword; a password that is present but empty
    // does not count.
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val)
            return true;
    return false;
}

} // namespace

std::string PostgresAddressProblem(const std::string& uri)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (!options) {
        std::string text = error ? Trimmed(error) : "out of memory";
        PQfreemem(error);
        // libpq quotes the address, which may hold a password.
        for (std::size_t at; (at = text.find(uri)) != std::string::npos;)
            text.replace(at, uri.size(), "(the address)");
        // Not repeated: a malformed address may still hold a password.
        return "the database address is not a PostgreSQL connection URI: " + text;
    }
    std::string problem;
    if (HoldsPassword(options))
        problem = PasswordProblem;
    PQconninfoFree(options);
    return problem;
}

// Only the two URI prefixes get the full check; anything else that libpq cannot read as keyword
// pairs passes unchanged and is left to be a file name.
std::string DatabaseArgumentProblem(const std::string& database)
{
    if (database.starts_with("postgresql://") || database.starts_with("postgres://"))
        return PostgresAddressProblem(database);
    // libpq's "host=… password=…" form is no file name anyone means; with a
    // password it must not stay on the command line or become a file name.
    PQconninfoOption* options = PQconninfoParse(database.c_str(), nullptr);
    if (!options)
        return {};
    const bool password = HoldsPassword(options);
    PQconninfoFree(options);
    return password ? PasswordProblem : std::string();
}

} // namespace refserver
