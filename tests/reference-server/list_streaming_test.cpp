// The three lists are written while their rows are read. What the client
// receives must still be, byte for byte, the answer built whole from the
// same rows: at every size around the pieces and the database batches, in
// UTF-8 and Latin-1, chunked and close-delimited, and with writes committed
// while an answer is on its way. A reader that stops taking an answer is
// dropped after the send time-out, freeing its worker and its transaction.

#include "latin1.h"
#include "list_format.h"
#include "list_stream.h"
#include "raw_connection.h"
#include "server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace refserver_test;
using namespace std::chrono_literals;
using refserver::Call;
using refserver::Customer;
using refserver::ListBatchRows;
using refserver::ListPieceBytes;

TEST(Latin1EncoderTest, PiecesGiveWhatTheWholeTextGives)
{
    const struct
    {
        std::string utf8, latin1;
    } cases[] = {
        {"plain", "plain"},
        {"Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65", "Cr\xE8me br\xFBl\xE9\x65"},
        {"\xE6\x97\xA5\xE6\x9C\xAC and \xE2\x86\x92", "?? and ?"},
        {"\xC3", "?"},
        {"ab\xC3", "ab?"},
        {"\xE6\x97", "?"},
        {"\xF0\x9F\x98\x80 smile", "? smile"},
        {"\x80\xBF stray", "?? stray"},
        // Whatever follows a lead byte is read as its second byte.
        {"\xC3( a lead before ASCII", "\xE8 a lead before ASCII"},
        {"\xFF\xFE\xC3\xA9", "??\xE9"},
        {"\xC2\xA9\xC2\xAE", "\xA9\xAE"}};
    for (const auto& c : cases) {
        EXPECT_EQ(refserver::ToLatin1(c.utf8), c.latin1) << "\"" << c.utf8 << "\"";
        const std::string_view text = c.utf8;
        for (std::size_t a = 0; a <= text.size(); ++a) {
            for (std::size_t b = a; b <= text.size(); ++b) {
                refserver::Latin1Encoder encoder;
                std::string out;
                encoder.append(out, text.substr(0, a));
                encoder.append(out, text.substr(a, b - a));
                encoder.append(out, text.substr(b));
                encoder.finish(out);
                EXPECT_EQ(out, c.latin1) << "\"" << c.utf8 << "\" cut at " << a << " and " << b;
            }
        }
    }
}

// An answer as read off the wire, its chunks joined.
struct Fetched
{
    RawAnswer raw;
    std::string body;
    bool complete = false; // the last chunk came, or the close ended a plain body
};

// Joins the chunks of `bytes`; false when the body is not whole.
bool Dechunk(const std::string& bytes, std::string& body)
{
    std::size_t at = 0;
    for (;;) {
        const std::size_t line = bytes.find("\r\n", at);
        if (line == std::string::npos)
            return false;
        const std::size_t size = std::stoul(bytes.substr(at, line - at), nullptr, 16);
        at = line + 2;
        if (size == 0)
            return bytes.compare(at, std::string::npos, "\r\n") == 0;
        if (at + size + 2 > bytes.size())
            return false;
        body.append(bytes, at, size);
        at += size + 2;
    }
}

std::string ListRequest(const std::string& path, const char* version)
{
    return "POST " + path + " " + version +
           "\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Everything until the server closes, decoded by the framing it chose.
Fetched Decode(const std::string& bytes)
{
    Fetched f;
    f.raw = ParseAnswer(bytes);
    if (f.raw.header("Transfer-Encoding") == "chunked") {
        f.complete = Dechunk(f.raw.body, f.body);
    } else {
        f.body = f.raw.body;
        f.complete = f.raw.header("Content-Length").empty() ||
                     std::stoul(f.raw.header("Content-Length")) == f.body.size();
    }
    return f;
}

Fetched Fetch(int port, const std::string& path, const char* version)
{
    RawConnection connection(port);
    connection.send(ListRequest(path, version));
    bool closed = false;
    const std::string bytes = connection.receive(120s, &closed);
    EXPECT_TRUE(closed) << "the server did not end the answer to " << path;
    return Decode(bytes);
}

// Where two long texts first differ, instead of both texts.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& expected)
{
    if (got == expected)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure()
           << got.size() << " bytes where " << expected.size() << " were expected; first "
           << "difference at byte " << at << ": \"" << got.substr(at, 40) << "\" instead of \""
           << expected.substr(at, 40) << "\"";
}

// A customer whose record length varies with `i`, with names outside ASCII
// and outside Latin-1, and now and then a terminator stored behind the
// scripts' back.
Customer Varied(int i, int act)
{
    static const char* names[] = {
        "\xC3\x89mile", "Zo\xC3\xAB", "Stra\xC3\x9F\x65", "smith", "\xE6\x97\xA5\xE6\x9C\xAC",
        "O'Brien",      "",           "  padded  "};
    Customer c;
    c.ln = names[i % 8] + std::to_string(i % 97);
    c.fn = names[(i / 8) % 8];
    c.bn = i % 13 == 0 ? "Feed \xC2\xA9 Seed \xC2\xAE" : "";
    c.ad = std::string(std::size_t(i * 131 % 900), char('a' + i % 26));
    c.st = i % 3 ? "DE" : "TX";
    c.bd = i % 5 ? std::optional<std::string>("2024-02-29") : std::nullopt;
    c.act = act;
    return c;
}

Call VariedCall(int i)
{
    return {0,
            1,
            i % 2 ? "In" : "Out",
            "\xC3\x89lodie",
            "2026-12-11",
            "09:30:00",
            std::string(std::size_t(i * 77 % 1300), char('A' + i % 26)) + "\r\n\xE2\x86\x92"};
}

const char* const ListPaths[] = {"/manage/datapile.php", "/manage/dormantpile.php",
                                 "/manage/callpile.php"};

// The answer each list script gave before answers were streamed: the whole
// list read at once and formatted in one piece.
std::string WholeAnswer(Store& store, const std::string& path)
{
    if (path == "/manage/datapile.php")
        return refserver::CustomerListText(store.activeCustomers());
    if (path == "/manage/dormantpile.php")
        return refserver::CustomerListText(store.dormantCustomers());
    return refserver::CallListText(store.calls());
}

using ListStreamingTest = EngineTest;

TEST_P(ListStreamingTest, StreamedAnswersAreTheWholeAnswersByteForByte)
{
    ServerFixture utf8;
    ServerConfig latinConfig = ServerFixture::quietConfig();
    latinConfig.latin1 = true;
    ServerFixture latin1(latinConfig, utf8.dbPath());
    Store& store = utf8.store();

    // Sizes around the database's batches; the varied records put the
    // pieces' ends at every kind of place.
    const struct
    {
        const char* what;
        int active;
        int calls;
    } sizes[] = {{"empty", 0, 0},
                 {"one row", 1, 1},
                 {"a batch less one", ListBatchRows - 1, ListBatchRows - 1},
                 {"one batch", ListBatchRows, ListBatchRows},
                 {"a batch and one", ListBatchRows + 1, ListBatchRows + 1},
                 {"two batches and one", 2 * ListBatchRows + 1, 2 * ListBatchRows + 1}};
    int active = 0, calls = 0, added = 0;
    for (const auto& size : sizes) {
        if (size.active > 0) {
            // One more dormant customer each time, who takes the new calls;
            // in the last step a record and a call longer than a piece.
            std::vector<Customer> customers = {Varied(added++, -1)};
            for (; active < size.active; ++active, ++added)
                customers.push_back(Varied(added, added % 4 ? 1 : 0));
            std::vector<Call> newCalls;
            for (; calls < size.calls; ++calls)
                newCalls.push_back(VariedCall(calls));
            if (size.active == sizes[std::size(sizes) - 1].active) {
                customers.back().ad = std::string(ListPieceBytes + 5000, 'L');
                newCalls.back().text = std::string(2 * ListPieceBytes, 'T');
            }
            store.bulkInsert(customers, newCalls);
        }
        for (const std::string path : ListPaths) {
            const std::string whole = WholeAnswer(store, path);
            for (const char* version : {"HTTP/1.0", "HTTP/1.1"}) {
                for (ServerFixture* server : {&utf8, &latin1}) {
                    const bool latin = server == &latin1;
                    const std::string where = std::string(size.what) + ", " + path + ", " +
                                              version + (latin ? ", Latin-1" : ", UTF-8");
                    const Fetched f = Fetch(server->port(), path, version);
                    EXPECT_EQ(f.raw.status, 200) << where;
                    EXPECT_TRUE(f.complete) << where;
                    // An HTTP/1.0 reader cannot take chunks.
                    if (version == std::string_view("HTTP/1.0"))
                        EXPECT_EQ(f.raw.header("Transfer-Encoding"), "") << where;
                    EXPECT_EQ(f.raw.header("Content-Type"),
                              latin ? "text/html" : "text/html; charset=UTF-8")
                        << where;
                    EXPECT_TRUE(SameBytes(f.body, latin ? refserver::ToLatin1(whole) : whole))
                        << where;
                }
            }
        }
    }
}

// A connection that takes almost nothing: a small receive buffer, set before
// connecting so that it is not enlarged, and no reads until asked.
class StalledReader
{
public:
    StalledReader(int port, const std::string& request)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 ||
            ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            throw std::runtime_error("cannot send to the test server");
    }
    ~StalledReader() { ::close(m_fd); }
    StalledReader(const StalledReader&) = delete;
    StalledReader& operator=(const StalledReader&) = delete;

    // The answer has begun: the server has opened the list.
    bool answerBegun()
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 120'000) > 0;
    }

    // Reads everything until the server closes.
    std::string readAll()
    {
        std::string bytes;
        char buffer[65536];
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 120'000) <= 0)
                break;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            bytes.append(buffer, std::size_t(n));
        }
        return bytes;
    }

private:
    int m_fd = -1;
};

// Lists far larger than what the sockets between server and client can
// hold (at most 4 MiB sent and 8 KiB received here), so the server is in
// the middle of an answer while its reader waits.
void FillLarge(Store& store)
{
    std::vector<Customer> customers;
    std::vector<Call> calls;
    for (int i = 0; i < 6000; ++i) {
        customers.push_back(Varied(i, i % 4 ? 1 : 0));
        customers.back().ad = std::string(2000, char('a' + i % 26));
        calls.push_back(VariedCall(i));
        calls.back().text = std::string(2000, char('A' + i % 26));
    }
    store.bulkInsert(customers, calls);
}

TEST_P(ListStreamingTest, WritesCommittedWhileAnAnswerIsSentDoNotChangeIt)
{
    // Time enough for the writes below, however loaded the machine.
    ServerConfig config = ServerFixture::quietConfig();
    config.sendTimeout = 120s;
    ServerFixture server(config);
    Store& store = server.store();
    FillLarge(store);
    for (const std::string path : {"/manage/datapile.php", "/manage/callpile.php"}) {
        const std::string before = WholeAnswer(store, path);
        StalledReader reader(server.port(), ListRequest(path, "HTTP/1.1"));
        ASSERT_TRUE(reader.answerBegun()) << path;

        // Rows before, after and beside the part already sent change.
        Customer first = Varied(1, 1);
        first.ln = "Aaron";
        store.addCustomer(first);
        Customer last = Varied(2, 1);
        last.ln = "zzz";
        store.addCustomer(last);
        Customer changed = store.activeCustomers()[3000];
        changed.ad = "moved";
        ASSERT_TRUE(store.modifyCustomer(changed));
        ASSERT_TRUE(store.moveToDormant(store.activeCustomers()[10].id));
        ASSERT_TRUE(store.saveCall({0, changed.id, "In", "Ann", "2026-12-12", "10:00:00", "x"}));

        const Fetched streamed = Decode(reader.readAll());
        EXPECT_TRUE(streamed.complete) << path;
        EXPECT_TRUE(SameBytes(streamed.body, before)) << path;
        EXPECT_NE(WholeAnswer(store, path), before) << "the writes changed nothing in " << path;
    }
}

// Read transactions still open on the server's database.
int OpenReads(const QString& database)
{
    if (refserver::IsPostgresAddress(database.toStdString())) {
        refserver::PgConnection watch(database.toStdString());
        return int(watch
                       .run("open_reads", "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                          "current_database() AND pid <> pg_backend_pid() AND "
                                          "state <> 'idle'")
                       .integer(0, 0));
    }
    // An open reader keeps the newest writes in the log.
    refserver::Database db(database.toStdString());
    sqlite3_busy_timeout(db.handle(), 0);
    refserver::Statement checkpoint = db.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    checkpoint.step();
    return int(checkpoint.integer(0));
}

bool NoOpenReads(const QString& database)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (OpenReads(database) > 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// The request of a reader that stops, given a customer whose record is far
// larger than the sockets can hold.
struct StoppedReader
{
    const char* what;
    bool list; // written as it is read; else made whole before it is sent
    std::string (*request)(const std::string& id, std::size_t i);
};

const StoppedReader StoppedReaders[] = {
    {"list answers", true,
     [](const std::string&, std::size_t i) {
         return ListRequest(i % 2 ? "/manage/datapile.php" : "/manage/callpile.php", "HTTP/1.1");
     }},
    // The 409 answer of a save made on an outdated row carries the row.
    {"whole answers", false, [](const std::string& id, std::size_t) {
         QStringList fields = CustomerFields(QString::fromStdString(id), u"Large"_s, u"F"_s);
         fields << u"RowDigest="_s + QString(64, u'0');
         const std::string body = fields.join(u'&').toStdString();
         return "POST /manage/modify.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                "application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
     }}};

TEST_P(ListStreamingTest, AReaderThatStopsIsDroppedAndFreesItsWorker)
{
    for (const StoppedReader& kind : StoppedReaders) {
        ServerConfig config = ServerFixture::quietConfig();
        config.sendTimeout = 1s;
        ServerFixture server(config);
        FillLarge(server.store());
        Customer large = Varied(3, 1);
        large.ad = std::string(8 << 20, 'w');
        const std::string id = std::to_string(server.store().addCustomer(large));

        // Every worker busy with a reader that takes nothing.
        std::vector<std::unique_ptr<StalledReader>> stalled;
        for (std::size_t i = 0; i < refserver::WorkerThreads; ++i) {
            stalled.push_back(std::make_unique<StalledReader>(server.port(), kind.request(id, i)));
            ASSERT_TRUE(stalled.back()->answerBegun()) << kind.what << ", reader " << i;
        }
        // A write newer than every reader's snapshot: SQLite cannot copy it
        // from its log into the database while any of them is open.
        server.store().addCustomer(Varied(7, 1));

        // Answered only once a worker is free again: never, if the readers
        // held their workers.
        RawConnection next(server.port());
        next.send(ListRequest("/quickstats.php", "HTTP/1.1"));
        bool closed = false;
        const RawAnswer answer = ParseAnswer(next.receive(120s, &closed));
        EXPECT_TRUE(closed) << kind.what;
        EXPECT_EQ(answer.status, 200) << kind.what;

        // Every reader's transaction ends, though none of them has read on...
        EXPECT_TRUE(NoOpenReads(server.dbPath())) << kind.what;
        // ...and a list ends broken, not as a shorter list that looks whole.
        // (A whole answer has no transaction to show that its reader is
        // gone: one still waiting for its time-out would take it all now.)
        for (const auto& reader : stalled) {
            const Fetched f = Decode(reader->readAll());
            EXPECT_EQ(f.raw.status, kind.list ? 200 : 409) << kind.what;
            if (kind.list)
                EXPECT_FALSE(f.complete) << f.body.size() << " bytes";
        }
    }
}

TILLORA_ON_BOTH_ENGINES(ListStreamingTest);

} // namespace
