// tillora-server: the vendor's server scripts on SQLite, on a loopback
// address behind the nginx front. See README.md.

#include "audit_trail.h"
#include "backup.h"
#include "copy_database.h"
#include "credentials.h"
#include "dates.h"
#include "front_secret.h"
#include "demo_data.h"
#include "options.h"
#include "scripts.h"
#include "store.h"
#include "user_accounts.h"

#include <cstdio>
#include <exception>
#include <filesystem>

#include <sys/stat.h>

namespace {

using namespace refserver;

// --audit: the rows, oldest first, under their header line.
int PrintAuditTrail(const Options& options)
{
    // Opening a missing SQLite file would make an empty one.
    if (!IsPostgresAddress(options.database) &&
        !std::filesystem::is_regular_file(options.database)) {
        std::fprintf(stderr, "tillora-server: --audit: there is no database file %s\n",
                     options.database.c_str());
        return 1;
    }
    // The filter from --customer, --user and --since is applied by the store. The header line is
    // written even when no row matches.
    const std::vector<AuditRow> rows = OpenStore(options.database)->auditTrail(options.auditFilter);
    std::string out = std::string(AuditHeader) + "\n";
    for (const AuditRow& row : rows) {
        out += AuditLine(row);
        out += '\n';
    }
    // The whole text is built first and written in one call. A short write or a failed flush makes
    // the command fail with status 1.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tillora-server: --audit: cannot write the audit trail\n");
        return 1;
    }
    return 0;
}

// --add-user and --remove-user.
int ChangeUsers(const Options& options)
{
    // ParseOptions refuses --add-user and --remove-user without --users, so usersFile is set
    // whenever this runs.
    const std::string& path = *options.usersFile;
    if (options.removeUser) {
        RemoveUser(path, *options.removeUser);
        std::printf("tillora-server: removed %s from %s\n", options.removeUser->c_str(),
                    path.c_str());
        return 0;
    }
    std::string password = ReadNewPassword(stdin, stderr, *options.addUser);
    const bool added = AddUser(path, *options.addUser, password);
    // Once AddUser has the password, this string's copy is overwritten with zero bytes.
    std::fill(password.begin(), password.end(), '\0');
    // AddUser's result tells a new user from a changed password, and the message says which
    // happened.
    std::printf(added ? "tillora-server: added %s to %s\n"
                      : "tillora-server: gave %s a new password in %s\n",
                options.addUser->c_str(), path.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A parse error exits with status 2 after the usage text on stderr. --help prints the text on
    // stdout and exits with 0.
    const auto parsed = ParseOptions(argc, argv);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "tillora-server: %s\n\n%s", error->c_str(), UsageText);
        return 2;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.help) {
        std::fputs(UsageText, stdout);
        return 0;
    }

    // The database, its journal and anything else made here are the
    // server's alone, whoever starts it.
    umask(077);

    // Copy, backup, user changes and audit are separate commands, and ParseOptions allows at most
    // one. Each one returns here without serving, and an exception from it exits with status 1.
    if (options.copy) {
        try {
            std::printf("tillora-server: %s\n",
                        CopyDatabase(options.copy->first, options.copy->second).c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tillora-server: %s\n", e.what());
            return 1;
        }
        return 0;
    }

    if (options.backup) {
        // Backup covers SQLite only. A PostgreSQL address exits with status 2, the same status as
        // a usage error.
        if (IsPostgresAddress(options.database)) {
            std::fprintf(stderr, "tillora-server: %s\n", PostgresBackupText);
            return 2;
        }
        try {
            std::printf("tillora-server: %s\n",
                        BackupDatabase(options.database, *options.backup).c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tillora-server: %s\n", e.what());
            return 1;
        }
        return 0;
    }

    if (options.addUser || options.removeUser) {
        try {
            return ChangeUsers(options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tillora-server: %s\n", e.what());
            return 1;
        }
    }

    if (options.audit) {
        try {
            return PrintAuditTrail(options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tillora-server: %s\n", e.what());
            return 1;
        }
    }

    // Checked before anything else, so that a bad file fails at once.
    std::shared_ptr<const UsersFile> usersFile;
    if (options.usersFile) {
        auto opened = UsersFile::Open(*options.usersFile);
        if (const auto* error = std::get_if<std::string>(&opened)) {
            std::fprintf(stderr, "tillora-server: %s\n", error->c_str());
            return 1;
        }
        // UsersFile::Open gives a unique_ptr. It becomes a shared pointer to const so the server
        // config can hold it.
        usersFile = std::move(std::get<std::unique_ptr<UsersFile>>(opened));
    }

    std::shared_ptr<const FrontSecret> frontSecret;
    if (options.frontSecretFile) {
        auto loaded = FrontSecret::Load(*options.frontSecretFile);
        if (const auto* error = std::get_if<std::string>(&loaded)) {
            std::fprintf(stderr, "tillora-server: %s\n", error->c_str());
            return 1;
        }
        frontSecret = std::make_shared<const FrontSecret>(std::get<FrontSecret>(std::move(loaded)));
    }

    try {
        const std::unique_ptr<Store> opened = OpenStore(options.database);
        Store& store = *opened;
        // --generate refuses a database that already holds data. --demo leaves such a database as
        // it is. Either fills an empty one with a single bulkInsert before serving begins.
        if (options.generate) {
            if (!store.isEmpty()) {
                std::fprintf(stderr,
                             "tillora-server: --generate needs an empty database; %s "
                             "already holds data\n",
                             options.database.c_str());
                return 1;
            }
            const Dataset data = SyntheticData(int(options.generate->first),
                                               int(options.generate->second), CurrentYear());
            store.bulkInsert(data.customers, data.calls);
        } else if (options.demo && store.isEmpty()) {
            const Dataset data = DemoData(CurrentYear());
            store.bulkInsert(data.customers, data.calls);
        }

        ServerConfig config;
        config.usersFile = usersFile;
        config.frontSecret = frontSecret;
        config.latin1 = options.latin1;
        ReferenceServer server(store, config);
        // A failed bind ends the process with status 1 before anything is served.
        if (!server.bind(options.host, options.port)) {
            std::fprintf(stderr,
                         "tillora-server: cannot listen on %s:%d (the port is taken or the "
                         "address is not one of this machine's)\n",
                         options.host.c_str(), options.port);
            return 1;
        }
        const bool ipv6 = options.host.find(':') != std::string::npos;
        std::fprintf(stderr, "tillora-server: serving %s on http://%s%s%s:%d/\n",
                     options.database.c_str(), ipv6 ? "[" : "", options.host.c_str(),
                     ipv6 ? "]" : "", server.port());
        // store lives in opened, which stays in scope until run returns.
        server.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tillora-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
