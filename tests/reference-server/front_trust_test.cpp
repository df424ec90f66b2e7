// Whom a server believes and how long it waits: only a request that carries
// the front's secret may name its client and scheme, since anyone on the
// machine reaches the loopback port; and a request's whole head and whole
// body must arrive in time, however its bytes are spread.

#include "raw_connection.h"
#include "server_fixture.h"

#include "front_secret.h"

#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace refserver_test;
using namespace std::chrono_literals;
using refserver::FrontSecret;

// Builds a complete form POST whose Content-Length is taken from the body. Each entry in `headers`
// must end in CRLF, because one more CRLF follows to close the head. Connection: close lets the
// reader treat the server's close as the end of the answer.
std::string Request(const std::string& target, const std::string& body,
                    const std::string& headers = {})
{
    return "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

// Each call opens a fresh connection, sends the whole request at once and waits up to 30 s for the
// server to close. So no exchange inherits state from the one before it.
RawAnswer Exchange(int port, const std::string& request)
{
    RawConnection connection(port);
    connection.send(request);
    return ParseAnswer(connection.receive(30s));
}

// Takes "user:password" and Base64-encodes it into a finished Authorization header line, including
// its CRLF.
std::string Basic(const std::string& pair)
{
    return "Authorization: Basic " + QByteArray::fromStdString(pair).toBase64().toStdString() +
           "\r\n";
}

// Builds the one accepted line of a secrets file, with the token between double quotes and the
// trailing semicolon.
std::string Line(const std::string& token)
{
    return "proxy_set_header X-Tillora-Front \"" + token + "\";";
}

TEST(FrontTrustTest, OnlyTheFrontsSecretLetsARequestNameItsClient)
{
    // Two servers share this test: `server` trusts the front secret, while `knowsNoFront` runs the
    // default fixture. Each has its own store, so a customer is added to each and every request
    // names the id held by its own server.
    ServerConfig config = ServerFixture::quietConfig();
    config.frontSecret = TestFrontSecret();
    ServerFixture server(config);
    ServerFixture knowsNoFront;
    HttpClient client;
    const QString id = AddCustomer(client, server, u"Trust"_s);
    const QString otherId = AddCustomer(client, knowsNoFront, u"Trust"_s);
    // An address claimed without the secret. When it is ignored, the audit trail must record the
    // loopback peer, 127.0.0.1.
    const std::string forged = "X-Real-IP: 203.0.113.7\r\n";
    // A copy of the token with every character passed through toupper, to check that matching is
    // case-sensitive.
    std::string upper = FrontToken;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });

    const struct
    {
        const char* what;
        ServerFixture* server;
        std::string headers;
        std::string address; // as the audit trail records it
    } cases[] = {
        {"the front's secret", &server, FrontHeaders("203.0.113.7"), "203.0.113.7"},
        {"no secret", &server, forged, "127.0.0.1"},
        {"a wrong secret", &server, "X-Tillora-Front: " + std::string(FrontToken.size(), 'x') + "\r\n" + forged,
         "127.0.0.1"},
        {"the secret cut short",
         &server, "X-Tillora-Front: " + FrontToken.substr(0, FrontToken.size() - 1) + "\r\n" + forged,
         "127.0.0.1"},
        {"the secret and more", &server, "X-Tillora-Front: " + FrontToken + "0\r\n" + forged,
         "127.0.0.1"},
        {"the secret in capitals", &server, "X-Tillora-Front: " + upper + "\r\n" + forged,
         "127.0.0.1"},
        {"the secret twice", &server,
         "X-Tillora-Front: " + FrontToken + "\r\nX-Tillora-Front: " + FrontToken + "\r\n" + forged,
         "127.0.0.1"},
        {"a server that knows no front", &knowsNoFront, FrontHeaders("203.0.113.7"), "127.0.0.1"},
    };
    // Each case saves a call and then reads the audit trail. The last row must be that call,
    // stamped with the address the server chose to believe.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = "ID=" + (c.server == &server ? id : otherId).toStdString() +
                                 "&direction=In&Handler=Ann&textarea=x";
        const RawAnswer answer =
            Exchange(c.server->port(), Request("/manage/savecall.php", body, c.headers));
        ASSERT_EQ(answer.status, 200) << answer.body;
        const auto rows = c.server->store().auditTrail({});
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back().action, "call");
        EXPECT_EQ(rows.back().address, c.address);
    }
}

// A guesser who reaches a server's port directly is one client, whatever
// address it claims; the front's clients are each their own.
TEST(FrontTrustTest, AForgedClientAddressDoesNotEscapeTheSignInLimit)
{
    // A single user is configured, so that wrong passwords reach the sign-in limit.
    ServerConfig config = ServerFixture::quietConfig();
    config.credentials = OneUser("staff", "s3cret");
    config.frontSecret = TestFrontSecret();
    ServerFixture server(config);
    // Sends 30 wrong passwords, one connection each, and counts how many answers came with each
    // status. `headers(i)` adds a different claimed address to every attempt.
    const auto guesses = [&](const std::function<std::string(int)>& headers) {
        std::map<int, int> statuses;
        for (int i = 0; i < 30; ++i)
            ++statuses[Exchange(server.port(),
                                Request("/quickstats.php", "",
                                        Basic("staff:guess" + std::to_string(i)) + headers(i)))
                           .status];
        return statuses;
    };

    std::map<int, int> forged = guesses(
        [](int i) { return "X-Real-IP: 10.0.0." + std::to_string(i) + "\r\n"; });
    // All forged attempts come from loopback and so count as one client. At most 20 may be refused
    // as bad passwords; at least 10 must hit the limit (429).
    EXPECT_LE(forged[401], 20);
    EXPECT_GE(forged[429], 10) << "each forged address counted as a client of its own";

    // With the secret, each of the 30 addresses is a client of its own with a single guess. So
    // every answer is a plain 401 and none is 429.
    std::map<int, int> fronted = guesses([](int i) { return FrontHeaders("10.0.1." + std::to_string(i)); });
    EXPECT_EQ(fronted[401], 30);
    EXPECT_EQ(fronted[429], 0);
}

// Credentials that reached the front over plain HTTP from another machine
// are refused; only the front can say so.
TEST(FrontTrustTest, OnlyTheFrontSaysHowTheClientCame)
{
    // The right password is sent in every case; only the claimed scheme and address change. The
    // answer is 403 only when the front itself vouches for both plain HTTP and a remote address.
    ServerConfig config = ServerFixture::quietConfig();
    config.credentials = OneUser("staff", "s3cret");
    config.frontSecret = TestFrontSecret();
    ServerFixture server(config);
    const struct
    {
        const char* what;
        std::string headers;
        int status;
    } cases[] = {
        {"plain HTTP from another machine, says the front",
         "X-Forwarded-Proto: http\r\n" + FrontHeaders("198.51.100.2"), 403},
        {"HTTPS from another machine, says the front",
         "X-Forwarded-Proto: https\r\n" + FrontHeaders("198.51.100.2"), 200},
        {"plain HTTP from this machine, says the front",
         "X-Forwarded-Proto: http\r\n" + FrontHeaders("127.0.0.1"), 200},
        // A local peer's password crossed no network, whatever it claims.
        {"a local peer claiming plain HTTP from afar",
         "X-Forwarded-Proto: http\r\nX-Real-IP: 198.51.100.2\r\n", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RawAnswer answer =
            Exchange(server.port(), Request("/quickstats.php", "", Basic("staff:s3cret") + c.headers));
        EXPECT_EQ(answer.status, c.status) << answer.body;
        // The refusal text is checked word for word, since it is what a user sees.
        if (c.status == 403) {
            EXPECT_EQ(answer.body, "Error: signing in from another machine needs HTTPS.");
        }
    }
}

TEST(FrontTrustTest, TheSecretsFileIsItsOwnersAloneAndHoldsOneLine)
{
    // The files live in a temporary directory that is removed when `dir` goes out of scope.
    QTemporaryDir dir;
    // A 40-character token, inside the 32 to 128 characters that the cases show are accepted.
    const std::string token(40, 'k');
    const std::string line = Line(token);
    const struct
    {
        const char* what;
        std::string text;
        mode_t mode;
        // A non-empty `problem` is a piece of text the error message must contain.
        std::string problem; // empty: the file is taken
    } cases[] = {
        {"the line nginx includes", line + "\n", 0600, ""},
        {"with comments and blank lines", "# the front\n\n" + line + "\n# end\n", 0600, ""},
        {"with Windows line ends, read-only", "# x\r\n" + line + "\r\n", 0400, ""},
        {"32 characters", Line(std::string(32, 'a')) + "\n", 0600, ""},
        {"128 characters", Line(std::string(128, 'a')) + "\n", 0600, ""},
        {"readable by the group", line + "\n", 0640, "chmod 600"},
        {"readable by everyone", line + "\n", 0644, "chmod 600"},
        {"writable by others", line + "\n", 0602, "chmod 600"},
        {"the bare secret", token + "\n", 0600, "must hold one line"},
        {"31 characters", Line(std::string(31, 'a')) + "\n", 0600, "must hold one line"},
        {"129 characters", Line(std::string(129, 'a')) + "\n", 0600, "must hold one line"},
        {"a quote inside", Line(token + "\" x \"") + "\n", 0600, "must hold one line"},
        {"a blank inside", Line(token + " x") + "\n", 0600, "must hold one line"},
        {"two lines", line + "\n" + line + "\n", 0600, "must hold one line"},
        {"another header", "proxy_set_header X-Real-IP \"" + token + "\";\n", 0600,
         "must hold one line"},
        {"nothing", "", 0600, "must hold one line"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own file, named by a counter (1, 2, ...), so no case reads what
        // another one wrote.
        const std::string path = dir.filePath(QString::number(++n)).toStdString();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before chmod and Load run.
        std::ofstream(path) << c.text;
        // chmod sets the exact mode, whatever the umask gave the new file.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        // Load returns either a FrontSecret or an error string.
        auto loaded = FrontSecret::Load(path);
        if (c.problem.empty()) {
            ASSERT_TRUE(std::holds_alternative<FrontSecret>(loaded))
                << std::get<std::string>(loaded);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
            const std::string& message = std::get<std::string>(loaded);
            EXPECT_NE(message.find(c.problem), std::string::npos) << message;
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_EQ(message.find(token), std::string::npos) << "the message shows the secret";
        }
    }
    // A missing path and a directory must both come back as errors rather than secrets.
    for (const std::string& unusable : {dir.filePath(u"missing"_s).toStdString(), dir.path().toStdString()})
        EXPECT_TRUE(std::holds_alternative<std::string>(FrontSecret::Load(unusable))) << unusable;

    const FrontSecret secret(token);
    EXPECT_TRUE(secret.matches(token));
    // Only the exact token matches. Empty, one character short, one character longer and the same
    // length in capitals all fail.
    for (const std::string& wrong : {std::string(), token.substr(1), token + "k", std::string(40, 'K')})
        EXPECT_FALSE(secret.matches(wrong)) << wrong;

    // The program refuses to start with a file others can read, and does not
    // show the secret.
    const std::string shared = dir.filePath(u"shared"_s).toStdString();
    // A file with mode 0644, which the loader rejects with "chmod 600" in the table above.
    std::ofstream(shared) << line << "\n";
    ::chmod(shared.c_str(), 0644);
    QProcess server;
    // Port 0 lets the system choose a free port, so the start-up can only fail on the secret.
    server.start(QStringLiteral(TILLORA_SERVER_PATH),
                 {u"--listen"_s, u"127.0.0.1:0"_s, u"--db"_s, dir.filePath(u"db.sqlite"_s),
                  u"--front-secret"_s, QString::fromStdString(shared)});
    // The process must exit within 30 s with code 1. Its error output must name the fix and must
    // not show the token.
    ASSERT_TRUE(server.waitForFinished(30000));
    EXPECT_EQ(server.exitCode(), 1);
    const std::string error = server.readAllStandardError().toStdString();
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    EXPECT_EQ(error.find(token), std::string::npos) << error;
}

// Sends `bytes` one at a time, a second apart, and stops when the server
// answers or closes; returns how many were sent by then.
std::size_t Trickle(RawConnection& connection, const std::string& bytes)
{
    // Before each byte the loop waits up to 1 s for an answer. The returned index is how many
    // bytes had been sent when the server answered or a send failed.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (connection.answered(1s) || !connection.send(bytes.substr(i, 1)))
            return i;
    }
    return bytes.size();
}

// Each byte comes well within any time-out per read; the whole does not.
TEST(FrontTrustTest, AHeadOrBodySlowAsAWholeIsCutOff)
{
    // The default fixture, with its own head and body time limits.
    ServerFixture server;
    HttpClient client;
    const QString id = AddCustomer(client, server, u"Slow"_s);
    const std::string body =
        "ID=" + id.toStdString() + "&direction=In&Handler=Ann&textarea=" + std::string(12, 'x');
    const std::string request = Request("/manage/savecall.php", body);
    // The head is the request minus its body, so the body can be trickled after the head arrives
    // whole.
    const std::string head = request.substr(0, request.size() - body.size());
    const std::string chunkedHead =
        "POST /manage/savecall.php HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size[16];
    // The chunk-size line in lowercase hex. For example, a 60-byte body gives "3c\r\n".
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    const struct
    {
        const char* what;
        std::string atOnce;
        std::string trickled;
    } cases[] = {
        {"the head", "", "POST /quickstats.php HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"the body after its head", head, body},
        {"chunks after their head", chunkedHead, size + body + "\r\n0\r\n\r\n"},
    };
    // The three cases run in parallel, so the test waits about one time-out rather than three.
    std::vector<std::thread> senders;
    // Each thread writes only its own slot, and the slots are read only after every join.
    std::size_t sent[std::size(cases)] = {};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        senders.emplace_back([&, i] {
            RawConnection connection(server.port());
            connection.send(cases[i].atOnce);
            sent[i] = Trickle(connection, cases[i].trickled);
        });
    for (std::thread& t : senders)
        t.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        // A count below the trickled length means the server ended the exchange before the last
        // byte.
        EXPECT_LT(sent[i], cases[i].trickled.size()) << "the server waited for the last byte";
    }
    // No cut-off body may have been saved as a call.
    EXPECT_EQ(LoadCalls(client, server).CallCount(), 0);
}

// Heads that arrive a byte at a time wait without a worker: the workers
// serve whole requests, however many slow heads there are.
TEST(FrontTrustTest, SlowHeadsTakeNoWorker)
{
    ServerConfig config = ServerFixture::quietConfig();
    // Long enough that the slow heads are still arriving when the test ends.
    config.headTime = 10min;
    ServerFixture server(config);
    std::vector<std::unique_ptr<RawConnection>> slow;
    // 20 connections; the assert below checks that this is more than the workers.
    for (int i = 0; i < 20; ++i)
        slow.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_GT(slow.size(), refserver::WorkerThreads);
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    // Each round sends the next byte to every slow connection, then sleeps about 2 s in 100 ms
    // steps so that `done` stops it quickly.
    std::thread trickle([&] {
        const std::string request = Request("/quickstats.php", "");
        for (std::size_t i = 0; i < request.size() && !done; ++i) {
            for (auto& s : slow)
                s->send(request.substr(i, 1));
            ++rounds;
            for (int wait = 0; wait < 20 && !done; ++wait)
                std::this_thread::sleep_for(100ms);
        }
    });
    // Two rounds ensure every slow connection has started its head before the whole request is
    // sent.
    while (rounds < 2)
        std::this_thread::sleep_for(10ms);

    RawConnection staff(server.port());
    staff.send(Request("/quickstats.php", ""));
    const RawAnswer answer = ParseAnswer(staff.receive(60s));
    EXPECT_EQ(answer.status, 200) << answer.head;
    // The store is empty, so the quick statistics are all zero.
    EXPECT_EQ(answer.body, "0 current, 0 expired, 0 dormant customers; 0 calls logged");
    for (const auto& s : slow)
        EXPECT_FALSE(s->answered(0ms)) << "a slow head was cut off or answered";
    done = true;
    trickle.join();
}

// Connections that never send a head cannot pile up: beyond a few hundred
// the oldest are closed, and a request that comes whole is still served.
TEST(FrontTrustTest, SilentConnectionsArePushedOutByNewOnes)
{
    ServerConfig config = ServerFixture::quietConfig();
    config.headTime = 10min;
    ServerFixture server(config);
    std::vector<std::unique_ptr<RawConnection>> silent;
    // 700 connections, each sending one byte of a head and then nothing more.
    for (int i = 0; i < 700; ++i) {
        silent.push_back(std::make_unique<RawConnection>(server.port()));
        silent.back()->send("P");
    }
    RawConnection staff(server.port());
    staff.send(Request("/quickstats.php", ""));
    // A whole request must still be served despite the silent connections.
    EXPECT_EQ(ParseAnswer(staff.receive(60s)).status, 200);
    // The first ones went first.
    EXPECT_TRUE(silent.front()->answered(30s)) << "the oldest silent connection is still held";
    // The newest silent connection must still be held. The oldest, checked above, must have been
    // ended by the server within 30 s.
    EXPECT_FALSE(silent.back()->answered(0ms)) << "the newest silent connection was closed";
}

} // namespace
