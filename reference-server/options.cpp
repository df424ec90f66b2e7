/*
 * Parses the command line into Options, or into the message for the first problem found. Each
 * argument is matched in turn, and an option that takes a value consumes the next argument through
 * the value lambda. After the loop, combinations are checked: at most one command, filters only
 * with --audit, user changes only with --users, and no demo data beside another command. Small
 * helpers check numbers, dates and loopback hosts. The usage text describes the same options.
 */
#include "options.h"

#include "postgres.h"
#include "store.h"
#include "user_accounts.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>

namespace refserver {

// main prints this on stdout for --help and on stderr after a parse error.
const char UsageText[] =
    "usage: tillora-server [options]\n"
    "\n"
    "       tillora-server --copy-db FROM TO\n"
    "       tillora-server --audit [--db FILE|URI] [--customer ID] [--user NAME]\n"
    "                      [--since YYYY-MM-DD]\n"
    "       tillora-server --backup [--db FILE] TARGET\n"
    "       tillora-server --add-user NAME --users FILE\n"
    "       tillora-server --remove-user NAME --users FILE\n"
    "\n"
    "Serves the Tillora server scripts from an SQLite or PostgreSQL database,\n"
    "on loopback only: other machines reach it through the nginx front\n"
    "(scripts/stack, or the packaged site /etc/nginx/sites-available/tillora).\n"
    "\n"
    "  --listen ADDR:PORT     loopback address to listen on (default 127.0.0.1:8080)\n"
    "  --db FILE|URI          SQLite database file (default tillora.sqlite), or a\n"
    "                         PostgreSQL database: postgresql://USER@HOST:PORT/NAME;\n"
    "                         the password comes from the password file (PGPASSFILE)\n"
    "                         or PGPASSWORD, never from the command line\n"
    "  --copy-db FROM TO      copy the whole database FROM (file or URI) into the\n"
    "                         empty database TO, in one transaction, and exit\n"
    "  --demo                 fill an empty database with demo data\n"
    "  --generate N,M         fill an empty database with N synthetic customers and M calls\n"
    "  --users FILE           require Basic authentication on every script, for\n"
    "                         the users of FILE (lines user:hash, as --add-user\n"
    "                         writes them); a changed file is read again\n"
    "  --backup TARGET        copy the SQLite database into the file TARGET while\n"
    "                         servers use it (a consistent copy, mode 0600, put in\n"
    "                         place whole); for PostgreSQL use pg_dump\n"
    "  --front-secret FILE    the nginx front's secret (the site's line\n"
    "                         proxy_set_header X-Tillora-Front \"TOKEN\";, a file\n"
    "                         only its owner may read): only requests that carry\n"
    "                         it may name their client (X-Real-IP) and scheme\n"
    "                         (X-Forwarded-Proto); any other counts as its peer\n"
    "  --audit                print the audit trail (who changed what), oldest first,\n"
    "                         tab-separated; --customer ID, --user NAME and\n"
    "                         --since YYYY-MM-DD (UTC) select rows\n"
    "  --add-user NAME        add NAME to the users file, or give NAME a new\n"
    "                         password; the password is read from standard input\n"
    "  --remove-user NAME     remove NAME from the users file\n"
    "  --latin1               answer in ISO-8859-1 without a charset parameter\n"

    "  --help                 show this text\n";

namespace {

bool ParseNumber(std::string_view text, long& value)
{
    // The whole text must be used, so "12a" and "" fail. from_chars skips no spaces and accepts a
    // leading minus but no plus, so "-1" parses and callers must check the range.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// A real calendar date written YYYY-MM-DD.
bool IsIsoDate(std::string_view text)
{
    if (text.size() != 10)
        return false;
    // Positions 4 and 7 must be dashes and all the others digits. The three numbers below
    // therefore always parse, so their results are not checked.
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((i == 4 || i == 7) ? text[i] != '-' : (text[i] < '0' || text[i] > '9'))
            return false;
    long year = 0, month = 0, day = 0;
    ParseNumber(text.substr(0, 4), year);
    ParseNumber(text.substr(5, 2), month);
    ParseNumber(text.substr(8, 2), day);
    // year_month_day::ok rejects dates that do not exist: 2023-02-29 fails, 2024-02-29 passes, and
    // month 00 or 13 fails.
    return std::chrono::year_month_day(std::chrono::year(int(year)),
                                       std::chrono::month(unsigned(month)),
                                       std::chrono::day(unsigned(day)))
        .ok();
}

} // namespace

bool IsLoopbackHost(std::string_view host)
{
    // Besides these three exact names, only four-part dotted addresses starting with 127 pass.
    if (host == "localhost" || host == "::1" || host == "[::1]")
        return true;
    // 127.0.0.0/8, written as four decimal numbers.
    if (!host.starts_with("127."))
        return false;
    int parts = 0;
    for (std::size_t start = 0; start <= host.size(); ++parts) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        long value = -1;
        if (dot == start || dot - start > 3 || !ParseNumber(host.substr(start, dot - start), value) ||
            value > 255)
            return false;
        start = dot + 1;
    }
    return parts == 4;
}

std::variant<Options, std::string> ParseOptions(int argc, const char* const* argv)
{
    Options o;
    bool backup = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument as this option's value and moves i past it. Returns false when
        // no argument is left, leaving out unchanged.
        auto value = [&](std::string_view& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string_view v;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--demo") {
            o.demo = true;
        } else if (arg == "--latin1") {
            o.latin1 = true;
        } else if (arg == "--listen") {
            if (!value(v))
                return std::string("--listen needs ADDR:PORT");
            // The last colon splits host from port, so an IPv6 host such as [::1]:8080 keeps its
            // own colons. Colon 0 means the host is empty and is refused.
            const std::size_t colon = v.rfind(':');
            long port = 0;
            if (colon == std::string_view::npos || colon == 0 ||
                !ParseNumber(v.substr(colon + 1), port) || port < 0 || port > 65535)
                return "--listen needs ADDR:PORT with a port from 0 to 65535, not \"" +
                       std::string(v) + "\"";
            o.host = std::string(v.substr(0, colon));
            // The brackets around an IPv6 host are removed, so [::1] is stored and checked as ::1.
            if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']')
                o.host = o.host.substr(1, o.host.size() - 2);
            if (!IsLoopbackHost(o.host))
                return "--listen takes a loopback address (127.0.0.1, ::1 or localhost), not \"" +
                       std::string(v.substr(0, colon)) +
                       "\": other machines reach the server through the nginx front "
                       "(scripts/stack, or the packaged site /etc/nginx/sites-available/tillora)";
            o.port = int(port);
        } else if (arg == "--db") {
            // DatabaseArgumentProblem returns an empty string for an accepted database and a
            // message otherwise.
            if (!value(v) || v.empty())
                return std::string("--db needs a file name");
            o.database = std::string(v);
            if (std::string problem = DatabaseArgumentProblem(o.database); !problem.empty())
                return problem;
        } else if (arg == "--copy-db") {
            std::string_view to;
            if (!value(v) || !value(to) || v.empty() || to.empty())
                return std::string("--copy-db needs two databases, FROM and TO");
            // Both databases are checked with the same rule as --db, and the first problem found
            // is returned.
            for (std::string_view db : {v, to})
                if (std::string problem = DatabaseArgumentProblem(std::string(db));
                    !problem.empty())
                    return problem;
            if (v == to)
                return std::string("--copy-db needs two different databases");
            o.copy = std::make_pair(std::string(v), std::string(to));
        } else if (arg == "--users") {
            if (!value(v) || v.empty())
                return std::string("--users needs a file name");
            o.usersFile = std::string(v);
        } else if (arg == "--backup") {
            backup = true;
        } else if (!arg.starts_with("-") && backup && !o.backup && !arg.empty()) {
            o.backup = std::string(arg);
        } else if (arg == "--front-secret") {
            if (!value(v) || v.empty())
                return std::string("--front-secret needs a file name");
            o.frontSecretFile = std::string(v);
        } else if (arg == "--audit") {
            o.audit = true;
        } else if (arg == "--customer") {
            long id = 0;
            // Only digits are accepted, at most 18 of them, so a sign is refused. ParseNumber
            // fails only when the number does not fit in a long.
            if (!value(v) || v.empty() || v.size() > 18 ||
                v.find_first_not_of("0123456789") != std::string_view::npos || !ParseNumber(v, id))
                return "--customer needs a customer number (digits only), not \"" + std::string(v) +
                       "\"";
            o.auditFilter.customerId = id;
        } else if (arg == "--user") {
            // "-" selects writes made without sign-in. Any other value must pass IsValidUserName.
            if (!value(v) || (v != "-" && !IsValidUserName(v)))
                return "--user needs a user name (1 to 64 letters, digits, \".\", \"_\" or "
                       "\"-\"; \"-\" for writes made without sign-in), not \"" +
                       std::string(v) + "\"";
            o.auditFilter.user = std::string(v);
        } else if (arg == "--since") {
            if (!value(v) || !IsIsoDate(v))
                return "--since needs a date written YYYY-MM-DD, not \"" + std::string(v) + "\"";
            o.auditFilter.since = std::string(v);
        } else if (arg == "--add-user" || arg == "--remove-user") {
            if (!value(v) || !IsValidUserName(v))
                return std::string(arg) +
                       " needs a user name: 1 to 64 letters, digits, \".\", \"_\" or \"-\", "
                       "not \"" +
                       std::string(v) + "\"";
            (arg == "--add-user" ? o.addUser : o.removeUser) = std::string(v);
        } else if (arg == "--generate") {
            long n = 0, m = 0;
            // This only holds npos, to test whether the value contains a comma.
            const std::size_t comma = v.npos;
            // Example: "10,50" gives n = 10 and m = 50. "0,0" is allowed. "0,5" is refused because
            // calls need a customer. "10," fails because an empty count does not parse.
            if (!value(v) || v.find(',') == comma || !ParseNumber(v.substr(0, v.find(',')), n) ||
                !ParseNumber(v.substr(v.find(',') + 1), m) || n < 0 || m < 0 || (n == 0 && m > 0))
                return std::string("--generate needs N,M: two counts, customers and calls "
                                   "(calls need at least one customer)");
            o.generate = std::make_pair(n, m);
        } else {
            return "unknown option \"" + std::string(arg) + "\"";
        }
    }
    // These checks run after every argument has been read, so the order of options does not matter
    // to them.
    if (backup && !o.backup)
        return std::string("--backup needs TARGET, the file to write the copy to");
    const bool filtered = o.auditFilter.customerId || o.auditFilter.user || o.auditFilter.since;
    if (filtered && !o.audit)
        return std::string("--customer, --user and --since go with --audit");
    // Counts the commands given. When none is given, the process serves.
    const int commands = int(o.audit) + int(bool(o.copy)) + int(bool(o.addUser)) +
                         int(bool(o.removeUser)) + int(bool(o.backup));
    if (commands > 1)
        return std::string("--audit, --copy-db, --backup, --add-user and --remove-user are "
                           "separate commands: give one of them");
    if (o.backup && (o.demo || o.generate))
        return std::string("--backup cannot be combined with --demo or --generate");
    // A users file is needed to add or remove a user, whatever else is given.
    if ((o.addUser || o.removeUser) && !o.usersFile)
        return std::string(o.addUser ? "--add-user" : "--remove-user") +
               " needs --users FILE, the users file to change";
    // Demo and synthetic data are only loaded when serving, so they are refused beside any other
    // command.
    if ((o.audit || o.addUser || o.removeUser) && (o.demo || o.generate))
        return std::string("--demo and --generate go with serving, not with --audit, "
                           "--add-user or --remove-user");
    if (o.demo && o.generate)
        return std::string("--demo and --generate cannot be combined");
    if (o.copy && (o.demo || o.generate))
        return std::string("--copy-db cannot be combined with --demo or --generate");
    // Options that were not given keep their defaults from Options.
    return o;
}

} // namespace refserver
