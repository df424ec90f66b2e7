// Failed sign-ins counted in the database for every server process on it:
// several tillora-server processes on one database, real client addresses
// (every 127/8 address is loopback), on both engines.

#include "raw_connection.h"
#include "server_fixture.h"

#include "credentials.h"
#include "database.h"
#include "postgres.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace refserver_test;
using namespace std::chrono_literals;

// The staff of the users file every server of a test reads.
const char* const StaffPassword = "s3cret";
const char* const AnnaPassword = "annapw";

// tillora-server processes serving one database with one users file.
class ServerProcesses
{
public:
    ServerProcesses(int count, const QString& database)
    {
        const QString users = m_dir.filePath(u"users"_s);
        std::ofstream(users.toStdString())
            << "staff:" << refserver::HashPassword(StaffPassword) << "\n"
            << "anna:" << refserver::HashPassword(AnnaPassword) << "\n";
        static const QRegularExpression serving(u"serving .* on http://127\\.0\\.0\\.1:(\\d+)/"_s);
        for (int i = 0; i < count; ++i) {
            auto& process = m_processes.emplace_back(std::make_unique<QProcess>());
            process->setReadChannel(QProcess::StandardError);
            process->start(QString::fromUtf8(TILLORA_SERVER_PATH),
                           {u"--listen"_s, u"127.0.0.1:0"_s, u"--db"_s, database, u"--users"_s,
                            users});
            QString log;
            while (!serving.match(log).hasMatch() && process->waitForReadyRead(30000))
                log += QString::fromUtf8(process->readAllStandardError());
            const auto match = serving.match(log);
            if (!match.hasMatch())
                throw std::runtime_error("a server did not start: " + log.toStdString());
            m_ports.push_back(match.captured(1).toInt());
            // The log is not read again; it must not fill the pipe.
            process->setStandardErrorFile(QProcess::nullDevice());
            process->closeReadChannel(QProcess::StandardError);
        }
    }
    ~ServerProcesses()
    {
        for (auto& process : m_processes) {
            process->terminate();
            process->waitForFinished(-1);
        }
    }

    const std::vector<int>& ports() const { return m_ports; }
    // The servers in turn, one request each.
    int next() { return m_ports[m_turn++ % m_ports.size()]; }

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    std::vector<int> m_ports;
    std::size_t m_turn = 0;
};

// A statistics request signed in with the raw "user:password" bytes, from
// the loopback address `from`.
RawAnswer SignIn(int port, const char* from, const std::string& pair)
{
    RawConnection connection(port, from);
    connection.send("POST /quickstats.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                    "Content-Length: 0\r\nAuthorization: Basic " +
                    QByteArray::fromStdString(pair).toBase64().toStdString() + "\r\n\r\n");
    return ParseAnswer(connection.receive(30s));
}

int Status(int port, const char* from, const std::string& user, const std::string& password)
{
    return SignIn(port, from, user + ":" + password).status;
}

// One number a query on either engine gives, behind the servers' backs.
std::int64_t Number(const QString& database, const char* sql)
{
    if (refserver::IsPostgresAddress(database.toStdString()))
        return refserver::PgConnection(database.toStdString()).run("number", sql).integer(0, 0);
    refserver::Database db(database.toStdString());
    refserver::Statement s = db.prepare(sql);
    s.step();
    return s.integer(0);
}

// As if the minute of every counter had passed.
void AMinutePasses(const QString& database)
{
    ExecBehindTheServer(database,
                        "UPDATE sign_in_failures SET window_start = window_start - 60000");
}

using SignInLimitsTest = EngineTest;

// Three processes count together: ten failures for one name from one
// address, thirty from one address; the right password from elsewhere, or
// another name below the address's limit, still signs in.
TEST_P(SignInLimitsTest, FailuresCountedByOneServerHoldAtTheOthers)
{
    QTemporaryDir dir;
    const QString database = FreshDatabase(dir);
    ServerProcesses servers(3, database);

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Status(servers.next(), "127.0.0.2", "staff", "guess" + std::to_string(i)), 401)
            << i;
    for (const int port : servers.ports()) {
        SCOPED_TRACE(port);
        const RawAnswer refused = SignIn(port, "127.0.0.2", "staff:" + std::string(StaffPassword));
        EXPECT_EQ(refused.status, 429) << "the password is not looked at";
        EXPECT_NE(refused.body.find("too many failed sign-ins for this user name from this "
                                    "address; try again in "),
                  std::string::npos)
            << refused.body;
        const int wait = std::atoi(refused.header("Retry-After").c_str());
        EXPECT_GE(wait, 1);
        EXPECT_LE(wait, 60);
        EXPECT_EQ(Status(port, "127.0.0.3", "staff", StaffPassword), 200);
        EXPECT_EQ(Status(port, "127.0.0.2", "anna", AnnaPassword), 200);
    }

    // Twenty more names from the same address make thirty.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Status(servers.next(), "127.0.0.2", "name" + std::to_string(i), "guess"), 401)
            << i;
    for (const int port : servers.ports()) {
        SCOPED_TRACE(port);
        const RawAnswer refused = SignIn(port, "127.0.0.2", "anna:" + std::string(AnnaPassword));
        EXPECT_EQ(refused.status, 429);
        EXPECT_NE(refused.body.find("from this address;"), std::string::npos) << refused.body;
        EXPECT_EQ(Status(port, "127.0.0.3", "anna", AnnaPassword), 200);
    }

    // Once the minute has passed the address may try again, and the
    // counters of the minute before are gone: the table stays small.
    AMinutePasses(database);
    for (const int port : servers.ports())
        EXPECT_EQ(Status(port, "127.0.0.2", "staff", StaffPassword), 200);
    EXPECT_EQ(Status(servers.next(), "127.0.0.2", "staff", "guess"), 401);
    EXPECT_EQ(Number(database, "SELECT count(*) FROM sign_in_failures"), 3);
    EXPECT_EQ(Number(database, "SELECT sum(failures) FROM sign_in_failures"), 3)
        << "one failure on its three counters";
}

// A hundred failures for one name, from any addresses, shut that name out
// everywhere for the minute; other names go on.
TEST_P(SignInLimitsTest, OneNameHasACeilingOverAllAddresses)
{
    QTemporaryDir dir;
    const QString database = FreshDatabase(dir);
    ServerProcesses servers(2, database);

    for (int address = 10; address < 20; ++address) {
        const std::string from = "127.0.0." + std::to_string(address);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(Status(servers.next(), from.c_str(), "staff", "guess"), 401) << from;
    }
    for (const int port : servers.ports()) {
        SCOPED_TRACE(port);
        const RawAnswer refused = SignIn(port, "127.0.0.3", "staff:" + std::string(StaffPassword));
        EXPECT_EQ(refused.status, 429);
        EXPECT_NE(refused.body.find("for this user name;"), std::string::npos) << refused.body;
        EXPECT_EQ(Status(port, "127.0.0.3", "anna", AnnaPassword), 200);
    }
    AMinutePasses(database);
    EXPECT_EQ(Status(servers.next(), "127.0.0.3", "staff", StaffPassword), 200);
}

// Guesses sent all at once to two processes: each takes its place in the
// count before its password is hashed, so no more than ten are looked at.
TEST_P(SignInLimitsTest, GuessesAtTheSameMomentDoNotPassTheLimit)
{
    QTemporaryDir dir;
    const QString database = FreshDatabase(dir);
    ServerProcesses servers(2, database);

    std::vector<std::thread> guessers;
    std::atomic<int> checked = 0, refused = 0, other = 0;
    for (int i = 0; i < 32; ++i)
        guessers.emplace_back([&, port = servers.ports()[std::size_t(i) % 2], i] {
            const int status = Status(port, "127.0.0.4", "staff", "guess" + std::to_string(i));
            ++(status == 401 ? checked : status == 429 ? refused : other);
        });
    for (std::thread& guesser : guessers)
        guesser.join();
    EXPECT_EQ(checked, 10);
    EXPECT_EQ(refused, 22);
    EXPECT_EQ(other, 0);
}

TILLORA_ON_BOTH_ENGINES(SignInLimitsTest);

// The password is all the bytes after the first colon: one holding a NUL
// byte is refused, however it begins (the hash function would read only
// the part before the NUL).
TEST(SignInTest, APasswordHoldingANulByteIsRefused)
{
    ServerConfig config = ServerFixture::quietConfig();
    config.credentials = OneUser("staff", StaffPassword);
    ServerFixture server(config);
    using namespace std::string_literals;
    const struct
    {
        std::string pair;
        int status;
    } cases[] = {
        {"staff:s3cret"s, 200},
        {"staff:s3cret\0"s, 401},
        {"staff:s3cret\0anything"s, 401},
        {"staff:\0s3cret"s, 401},
        {"staff\0:s3cret"s, 401},
        {"staff:s3cre"s, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QByteArray::fromStdString(c.pair).toPercentEncoding().toStdString());
        EXPECT_EQ(SignIn(server.port(), "127.0.0.5", c.pair).status, c.status);
    }
}

} // namespace
