// The front's own settings, each checked by breaking what it guards: where
// the site may send requests, and what of the stack's files others may read.

#include "raw_connection.h"
#include "scripted_server.h"
#include "server_fixture.h"
#include "stack_fixture.h"

#include "demo_data.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace refserver_test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

std::string PostRequest(const std::string& target, const std::string& body,
                        const std::string& headers = {})
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

RawAnswer ExchangeFrom(int port, const std::string& request, const char* from = nullptr)
{
    RawConnection connection(port, from);
    connection.send(request);
    return ParseAnswer(connection.receive(10s));
}

struct Rendered
{
    int status = -1;
    QString errors;
    std::string site;
};

Rendered RenderSite(const QStringList& upstreams)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(u"site.conf"_s);
    QStringList arguments = {u"--listen"_s, u"127.0.0.1:8443"_s, u"--server-name"_s,
                             u"crm.example.com"_s, u"--front-secret"_s,
                             u"/etc/tillora/front-secret.conf"_s, u"--output"_s, output};
    for (const QString& upstream : upstreams)
        arguments << u"--upstream"_s << upstream;
    QProcess render;
    render.start(QStringLiteral(TILLORA_RENDER_SITE_PATH), arguments);
    if (!render.waitForFinished(30000))
        render.kill();
    std::ifstream file(output.toStdString());
    std::stringstream site;
    site << file.rdbuf();
    return {render.exitCode(), QString::fromUtf8(render.readAllStandardError()), site.str()};
}

TEST(FrontSettingsTest, TheSiteSendsRequestsToLoopbackServersOnly)
{
    // The servers trust what the front tells them of the client; a site that
    // passed requests to another machine would hand that trust to the network.
    for (const QString& upstream : {u"127.0.0.1:8080"_s, u"127.0.0.2:18080"_s, u"[::1]:8080"_s,
                                    u"localhost:8080"_s}) {
        const Rendered r = RenderSite({upstream});
        EXPECT_EQ(r.status, 0) << upstream.toStdString() << ": " << r.errors.toStdString();
        EXPECT_NE(r.site.find("server " + upstream.toStdString() + " "), std::string::npos)
            << upstream.toStdString();
    }
    for (const QString& upstream :
         {u"10.0.0.5:8080"_s, u"0.0.0.0:8080"_s, u"192.0.2.7:80"_s, u"crm.example.com:8080"_s,
          u"[2001:db8::1]:8080"_s, u"127.0.0.1"_s, u"127.0.0.1:0"_s, u"127.0.0.1:8080;"_s,
          u"127.0.0.1:8080 backup"_s, u"localhost.example.com:8080"_s}) {
        const Rendered r = RenderSite({u"127.0.0.1:8080"_s, upstream});
        EXPECT_EQ(r.status, 2) << upstream.toStdString();
        EXPECT_TRUE(r.errors.contains(u"loopback"_s)) << r.errors.toStdString();
    }
}

// The value after `option` on the command line of process `pid`.
std::string OptionOf(pid_t pid, const std::string& option)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string argument;
    bool next = false;
    while (std::getline(file, argument, '\0')) {
        if (next)
            return argument;
        next = argument == option;
    }
    return {};
}

TEST(FrontSettingsTest, TheServersCopyOfTheUsersIsPrivate)
{
    QTemporaryDir dir;
    const std::string users = dir.filePath(u"users"_s).toStdString();
    std::ofstream(users) << "staff:" << refserver::HashPassword("s3cret") << "\n";
    ::chmod(users.c_str(), 0644); // as an administrator may leave it
    StackFixture stack({"--users", users});
    const auto servers = stack.servers();
    ASSERT_FALSE(servers.empty()) << stack.output();
    const std::string copy = OptionOf(servers.begin()->second.pid, "--users");
    ASSERT_FALSE(copy.empty());
    struct stat info{};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0) << copy;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << copy << ": the password hashes are for the servers alone";
}

// A stand-in server that reads each request and closes without a word, as
// a server does that dies after it stored a write but before it answered.
scripted::ScriptedServer Mute()
{
    return scripted::ScriptedServer(std::vector<scripted::Exchange>(8, scripted::Exchange{}));
}

TEST(FrontSettingsTest, AWriteThatReachedAServerIsNeverSentToAnother)
{
    scripted::ScriptedServer first = Mute();
    scripted::ScriptedServer second = Mute();
    StackFixture stack({"--upstream", "127.0.0.1:" + std::to_string(first.port()), "--upstream",
                        "127.0.0.1:" + std::to_string(second.port())});
    // The stack's own check went to one of them, which nginx then counts as
    // failed for its fail_timeout (2 s): both must be in use again.
    std::this_thread::sleep_for(2500ms);
    const std::size_t before = first.requests().size() + second.requests().size();

    const RawAnswer reply = ExchangeFrom(stack.port(), PostRequest("/manage/newguy.php", "txtLN=Once"));
    EXPECT_EQ(reply.status, 502);
    std::this_thread::sleep_for(300ms);
    const std::size_t reached = first.requests().size() + second.requests().size() - before;
    // Sent on to the other server, a write without a RequestId would be stored twice.
    EXPECT_EQ(reached, 1u);
}

TEST(FrontSettingsTest, OneAddressGetsTheRateAndBurstOfTheSiteAndNoMore)
{
    // One request a second and a burst of twice that: the first three pass
    // at once, the rest get 429 until the bucket fills again.
    StackFixture stack({"--request-rate", "1"});
    const auto started = std::chrono::steady_clock::now();
    int passed = 0, limited = 0;
    for (int i = 0; i < 10; ++i) {
        // From an address of its own: the stack's start-up check used a
        // request of 127.0.0.1's.
        const RawAnswer reply =
            ExchangeFrom(stack.port(), PostRequest("/quickstats.php", ""), "127.0.0.2");
        (reply.status == 200 ? passed : limited) += reply.status == 200 || reply.status == 429;
        EXPECT_TRUE(reply.status == 200 || reply.status == 429) << reply.status;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(passed, 3);
    EXPECT_LE(passed, 3 + int(seconds)) << "after " << seconds << " s";
    EXPECT_GT(limited, 0);

    // Another address has a bucket of its own.
    EXPECT_EQ(ExchangeFrom(stack.port(), PostRequest("/quickstats.php", ""), "127.0.0.3").status, 200);
}

// A network namespace of the test's own with a veth pair: a client on
// another machine, as the front and the servers see it.
class OtherMachine
{
public:
    OtherMachine()
        : m_name("tlfront" + std::to_string(::getpid())),
          m_host("tlh" + std::to_string(::getpid())), m_peer("tlp" + std::to_string(::getpid()))
    {
        m_ok = run("ip netns add " + m_name) &&
               run("ip link add " + m_host + " type veth peer name " + m_peer) &&
               run("ip link set " + m_peer + " netns " + m_name) &&
               run("ip addr add " + HostAddress + "/30 dev " + m_host) &&
               run("ip link set " + m_host + " up") &&
               run(in("ip addr add 198.51.100.2/30 dev " + m_peer)) &&
               run(in("ip link set " + m_peer + " up")) && run(in("ip link set lo up"));
    }
    ~OtherMachine()
    {
        run("ip netns del " + m_name + " 2>/dev/null");
        run("ip link del " + m_host + " 2>/dev/null");
    }
    bool ok() const { return m_ok; }
    // A shell command run on the other machine.
    std::string in(const std::string& command) const
    {
        return "ip netns exec " + m_name + " " + command;
    }
    static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

    static inline const std::string HostAddress = "198.51.100.1";

private:
    std::string m_name, m_host, m_peer;
    bool m_ok = false;
};

TEST(FrontSettingsTest, APasswordSentOverPlainHttpFromAnotherMachineIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a network namespace needs root";
    OtherMachine other;
    ASSERT_TRUE(other.ok()) << "cannot make the test's network namespace";
    QTemporaryDir dir;
    const std::string users = dir.filePath(u"users"_s).toStdString();
    std::ofstream(users) << "staff:" << refserver::HashPassword("s3cret") << "\n";
    const int port = FreePort();
    const std::string listen = OtherMachine::HostAddress + ":" + std::to_string(port);
    StackFixture stack({"--users", users, "--also-listen", listen});

    // curl on the other machine, the credentials read from a file rather than the command line.
    const std::string netrc = dir.filePath(u"netrc"_s).toStdString();
    std::ofstream(netrc) << "machine " << OtherMachine::HostAddress << " login staff password s3cret\n";
    const std::string answer = dir.filePath(u"answer"_s).toStdString();
    const std::string curl = other.in("curl -s -o " + answer + " -w '%{http_code}' --noproxy '*' --netrc-file " +
                                      netrc + " -H 'Host: localhost' -X POST --data '' http://" + listen +
                                      "/quickstats.php > " + answer + ".status");
    ASSERT_TRUE(OtherMachine::run(curl));
    std::ifstream statusFile(answer + ".status"), bodyFile(answer);
    std::string status, body;
    std::getline(statusFile, status);
    std::getline(bodyFile, body);
    EXPECT_EQ(status, "403");
    EXPECT_EQ(body, "Error: signing in from another machine needs HTTPS.");

    // The same through the front from this machine is fine.
    const RawAnswer local = ExchangeFrom(
        stack.port(), PostRequest("/quickstats.php", "", "Authorization: Basic c3RhZmY6czNjcmV0\r\n"));
    EXPECT_EQ(local.status, 200) << local.body;
}

} // namespace

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

mode_t ModeOf(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

TEST(FrontSettingsTest, TheFrontsSecretAndTheLogsAreTheStacksAlone)
{
    QTemporaryDir dir;
    const std::string users = dir.filePath(u"users"_s).toStdString();
    std::ofstream(users) << "staff:" << refserver::HashPassword("s3cret") << "\n";
    StackFixture stack({"--users", users});
    const auto servers = stack.servers();
    ASSERT_FALSE(servers.empty()) << stack.output();
    const std::string secretFile = OptionOf(servers.begin()->second.pid, "--front-secret");
    ASSERT_FALSE(secretFile.empty()) << "the servers know no front";
    const std::string text = ReadAll(secretFile);
    const std::size_t open = text.find("X-Tillora-Front \"");
    ASSERT_NE(open, std::string::npos) << secretFile;
    const std::string token = text.substr(open + 17, text.find('"', open + 17) - open - 17);
    ASSERT_GE(token.size(), 32u);

    // Requests of every kind, each logged by nginx and the servers.
    EXPECT_EQ(ExchangeFrom(stack.port(), PostRequest("/quickstats.php", "")).status, 401);
    EXPECT_EQ(ExchangeFrom(stack.port(),
                           PostRequest("/quickstats.php", "", "Authorization: Basic c3RhZmY6czNjcmV0\r\n"))
                  .status,
              200);
    EXPECT_EQ(ExchangeFrom(stack.port(), PostRequest("/nothing.php", "")).status, 404);
    ASSERT_TRUE(stack.waitFor("POST /quickstats.php 200", 10s)) << stack.output();

    // <dir>/server/front-secret.conf beside <dir>/nginx/logs.
    const std::string root = secretFile.substr(0, secretFile.rfind('/', secretFile.rfind('/') - 1));
    const struct
    {
        std::string path;
        bool mayHoldTheSecret;
    } files[] = {
        {secretFile, true},
        {root + "/nginx/logs/access.log", false},
        {root + "/nginx/logs/error.log", false},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        EXPECT_EQ(ModeOf(f.path), 0600u);
        if (!f.mayHoldTheSecret) {
            EXPECT_EQ(ReadAll(f.path).find(token), std::string::npos);
        }
    }
    EXPECT_NE(ReadAll(root + "/nginx/logs/access.log").find("/quickstats.php"), std::string::npos)
        << "nginx logs somewhere else";
    EXPECT_EQ(stack.output().find(token), std::string::npos) << "a log line shows the secret";
    for (const auto& [number, server] : servers) {
        std::ifstream commandLine("/proc/" + std::to_string(server.pid) + "/cmdline");
        std::stringstream arguments;
        arguments << commandLine.rdbuf();
        EXPECT_EQ(arguments.str().find(token), std::string::npos) << "the secret is on a command line";
    }
}

// One address that holds hundreds of stalled uploads (a byte now and then,
// so nginx never times them out), opening a new one for each that nginx
// refuses, keeps no more of them in progress than the site's limit, and
// another address is still served.
TEST(FrontSettingsTest, OneAddressCannotTakeTheFrontFromAnother)
{
    StackFixture stack;
    const auto stall = [&] {
        auto connection = std::make_unique<RawConnection>(stack.port(), "127.0.0.2");
        connection->send("POST /manage/savecall.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\n"
                         "Content-Length: 1000000\r\n\r\nID=1&");
        return connection;
    };
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 300; ++i)
        stalled.push_back(stall());
    std::mutex mutex;
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            {
                std::lock_guard lock(mutex);
                for (auto& s : stalled)
                    s->send("x");
            }
            for (int wait = 0; wait < 20 && !done; ++wait)
                std::this_thread::sleep_for(100ms);
        }
    });
    // nginx needs a moment to read each new head: the count and the staff
    // come after the last round has settled.
    for (int round = 0; round < 4; ++round) {
        std::this_thread::sleep_for(500ms);
        std::lock_guard lock(mutex);
        for (auto& s : stalled)
            if (s->answered(0ms))
                s = stall();
    }
    std::this_thread::sleep_for(500ms);
    {
        std::lock_guard lock(mutex);
        const auto held = std::count_if(stalled.begin(), stalled.end(),
                                        [](const auto& s) { return !s->answered(0ms); });
        EXPECT_LE(held, 64) << "uploads of one address that nginx holds, beyond the site's limit";
    }

    RawConnection staff(stack.port(), "127.0.0.3");
    staff.send(PostRequest("/quickstats.php", ""));
    const RawAnswer answer = ParseAnswer(staff.receive(60s));
    EXPECT_EQ(answer.status, 200) << answer.head << "\n" << answer.body;
    done = true;
    trickle.join();
}

// The front names each client to the servers: a guesser at one address is
// slowed, staff at another are not, and the audit trail says who was where.
TEST(FrontSettingsTest, TheFrontNamesEachClientToTheServers)
{
    QTemporaryDir dir;
    const std::string users = dir.filePath(u"users"_s).toStdString();
    std::ofstream(users) << "staff:" << refserver::HashPassword("s3cret") << "\n";
    const std::string db = dir.filePath(u"named.sqlite"_s).toStdString();
    StackFixture stack({"--users", users, "--db", db});
    const std::string staff = "Authorization: Basic c3RhZmY6czNjcmV0\r\n";
    int limited = 0;
    for (int i = 0; i < 30; ++i) {
        const std::string guess = "staff:guess" + std::to_string(i);
        limited += ExchangeFrom(stack.port(),
                                PostRequest("/quickstats.php", "",
                                            "Authorization: Basic " +
                                                QByteArray::fromStdString(guess).toBase64().toStdString() +
                                                "\r\n"),
                                "127.0.0.2")
                       .status == 429;
    }
    EXPECT_GT(limited, 0);
    const RawAnswer saved = ExchangeFrom(
        stack.port(), PostRequest("/manage/newguy.php",
                                  "ID=0&txtLN=Where&txtFN=F&txtBN=&txtAD=&txtCY=&txtST=&txtZP=&txtP1=&"
                                  "txtP2=&txtEM=&txtHO=&txtDV=&txtPM=&txtSN=&txtPK=&txtBD=&txtDD=&"
                                  "txtPD=&txtANI=&txtACT=1",
                                  staff),
        "127.0.0.3");
    EXPECT_EQ(saved.status, 200) << saved.body;
    const auto rows = refserver::OpenStore(db)->auditTrail({});
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().address, "127.0.0.3");
}

// A reader that takes nothing leaves nginx a temporary file of the answer
// up to the site's cap, not the whole list: the limit per address then
// bounds the disk one address can take.
TEST(FrontSettingsTest, AReaderThatStopsHoldsABoundedSpool)
{
    QTemporaryDir dir;
    const std::string db = dir.filePath(u"large.sqlite"_s).toStdString();
    {
        // About 30 MB of list.
        const refserver::Dataset data = refserver::SyntheticData(150000, 0, 2026);
        refserver::OpenStore(db)->bulkInsert(data.customers, data.calls);
    }
    StackFixture stack({"--db", db});
    const auto servers = stack.servers();
    ASSERT_FALSE(servers.empty()) << stack.output();
    const std::string secretFile = OptionOf(servers.begin()->second.pid, "--front-secret");
    const std::filesystem::path root =
        std::filesystem::path(secretFile).parent_path().parent_path();
    // nginx removes its temporary files as it makes them: they are found
    // among the open files of its workers.
    const auto spooled = [&] {
        std::ifstream pidFile(root / "nginx/nginx.pid");
        std::string master;
        std::getline(pidFile, master);
        std::uintmax_t bytes = 0;
        std::error_code error;
        for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
            std::ifstream stat(process.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const std::size_t close = line.rfind(')');
            if (close == std::string::npos || master.empty() ||
                line.substr(close + 4, line.find(' ', close + 4) - close - 4) != master)
                continue;
            for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error)) {
                const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
                struct stat info{};
                if (target.find("/nginx/temp/proxy/") != std::string::npos &&
                    ::stat(fd.path().c_str(), &info) == 0)
                    bytes += std::uintmax_t(info.st_size);
            }
        }
        return bytes;
    };

    RawConnection reader(stack.port());
    reader.send(PostRequest("/manage/datapile.php", ""));
    // The spool grows while nginx reads the server and stops where nginx
    // stops; the answer is never read.
    std::uintmax_t most = 0, last = 0;
    int unchanged = 0;
    for (int check = 0; check < 600 && (most == 0 || unchanged < 15); ++check) {
        std::this_thread::sleep_for(200ms);
        const std::uintmax_t now = spooled();
        unchanged = now == last ? unchanged + 1 : 0;
        last = now;
        most = std::max(most, now);
    }
    EXPECT_GT(most, 0u) << "nginx spooled nothing";
    EXPECT_LE(most, std::uintmax_t(16) << 20);
}

} // namespace
