// Several operators writing at once, on both engines: every acknowledged
// write has exactly its audit rows, under its own operator's name, and a
// refused or repeated one has none.

#include "server_fixture.h"

#include "audit_trail.h"

#include <QRegularExpression>

#include <algorithm>
#include <latch>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace refserver_test;
using refserver::AuditRow;

using AuditWritersTest = EngineTest;

// Four operators of twelve rounds each, all running at once.
constexpr int Operators = 4;
constexpr int Rounds = 12;

// user, action, customer, field, before, after
using Entry = std::tuple<std::string, std::string, std::int64_t, std::string, std::string,
                         std::string>;

// The rows of a customer added with CustomerFields(…, last, first).
std::vector<Entry> AddRows(const std::string& user, std::int64_t id, const std::string& last,
                           const std::string& first)
{
    // These values must match what CustomerFields sends. Each of the 18 fields gives one add row
    // with an empty before value.
    const std::pair<const char*, std::string> fields[] = {
        {"LN", last},
        {"FN", first},
        {"BN", "  Feed & Seed "},
        {"AD", "12 Elm St\r\nSuite 4"},
        {"CY", "Dover"},
        {"ST", "DE"},
        {"ZP", "19901"},
        {"P1", "3025550143"},
        {"EM", "a+b@example.com"},
        {"HO", "Word Of Mouth"},
        {"DV", "CD By Mail"},
        {"SN", "0042"},
        {"PK", "TLR-1=2"},
        {"PM", "Starter (Receipts)"},
        {"BD", "2024-01-15"},
        {"DD", "2024-02-29"},
        {"ANI", "2025-12-31"},
        {"ACT", "1"}};
    std::vector<Entry> rows;
    for (const auto& [code, value] : fields)
        rows.emplace_back(user, "add", id, code, "", value);
    return rows;
}

// What one operator's client expects of the trail, and what went wrong.
struct Expectations
{
    // rows are what this operator's writes should have recorded; failures are answers with an
    // unexpected status.
    std::vector<Entry> rows;
    std::vector<std::string> failures;
};

// Runs one operator's rounds and writes only its own Expectations, so the threads share nothing
// but the server.
void Work(const ServerFixture& server, int number, Expectations& out)
{
    const std::string user = "op" + std::to_string(number);
    const QString name = QString::fromStdString(user);
    HttpClient client(name, u"pw-"_s + name);
    static const QRegularExpression addedAnswer(u"^Customer (\\d+) added\\.$"_s);
    static const QRegularExpression callAnswer(
        u"^Call saved for customer \\d+ on (\\S+) at (\\S+)\\.$"_s);
    // Records a failure when the status differs and returns the answer text either way.
    auto post = [&](const QString& path, const QStringList& fields, int status) {
        const Answer answer = PostFor(client, server.address(path), fields);
        if (answer.status != status)
            out.failures.push_back(path.toStdString() + " answered " +
                                   std::to_string(answer.status) + ": " +
                                   answer.text.toStdString());
        return answer.text;
    };
    for (int round = 0; round < Rounds; ++round) {
        const QString marker = u"%1-%2"_s.arg(name).arg(round);
        // Unique for each operator and round: op2 in round 5 gives 2005, or 7d5 in hex,
        // zero-padded to 32 digits. Numbers never collide while Rounds stays under 1000.
        const QString requestId =
            u"RequestId="_s + u"%1"_s.arg(number * 1000 + round, 32, 16, QLatin1Char('0'));
        const QStringList added = CustomerFields(u"0"_s, marker, u"F"_s) + QStringList{requestId};
        const auto match = addedAnswer.match(post(u"/manage/newguy.php"_s, added, 200));
        // Without the new customer's number, the rest of the round cannot run; the failure is
        // already recorded by post.
        if (!match.hasMatch())
            continue;
        const std::int64_t id = match.captured(1).toLongLong();
        const QString customer = QString::number(id);
        for (Entry& row : AddRows(user, id, marker.toStdString(), "F"))
            out.rows.push_back(std::move(row));
        // The same request again is answered from its RequestId.
        post(u"/manage/newguy.php"_s, added, 200);

        std::vector<std::string> calls;
        // Pushes the expected call row and the stored call string, with the date and time from the
        // answer. The later dormant move must record that string as before.
        auto saveCall = [&](const QString& text) {
            const auto saved = callAnswer.match(post(
                u"/manage/savecall.php"_s,
                {u"ID="_s + customer, u"direction=In"_s, u"Handler="_s + name, u"textarea="_s + text},
                200));
            out.rows.emplace_back(user, "call", id, "call", "",
                                  "In©" + user + "©" + text.toStdString());
            calls.push_back(saved.captured(1).toStdString() + "©" + saved.captured(2).toStdString() +
                            "©In©" + user + "©" + text.toStdString());
        };
        saveCall(marker + u" first"_s);
        // Same fields but first name G, so only FN changes, from F to G.
        post(u"/manage/modify.php"_s, CustomerFields(customer, marker, u"G"_s), 200);
        out.rows.emplace_back(user, "modify", id, "FN", "F", "G");
        // Refused: nothing is stored.
        post(u"/manage/savecall.php"_s,
             {u"ID="_s + customer, u"direction=In"_s, u"Handler=©"_s, u"textarea=x"_s}, 400);
        saveCall(marker + u"\tsecond"_s);
        // Even rounds move the customer to dormant, with one ACT row and one row per removed call.
        // A round thus gives 18+1+1+1 = 21 rows, or 24 with the move. That is 270 per operator and
        // 1080 in all.
        if (round % 2 == 0) {
            post(u"/manage/dormantcontact.php?ID="_s + customer, {}, 200);
            out.rows.emplace_back(user, "dormant", id, "ACT", "1", "-1");
            for (const std::string& call : calls)
                out.rows.emplace_back(user, "dormant", id, "call", call, "");
        }
    }
}

TEST_P(AuditWritersTest, EveryAcknowledgedWriteHasExactlyItsRowsUnderItsOperator)
{
    std::string users;
    for (int i = 0; i < Operators; ++i)
        users += "op" + std::to_string(i) + ":" +
                 refserver::HashPassword("pw-op" + std::to_string(i)) + "\n";
    ServerConfig config = ServerFixture::quietConfig();
    config.credentials = std::make_shared<const refserver::Credentials>(
        std::get<refserver::Credentials>(refserver::Credentials::Parse(users)));
    ServerFixture server(config);

    std::vector<Expectations> expected(Operators);
    // Holds every thread until all four have started, so their writes overlap.
    std::latch start(Operators);
    std::vector<std::thread> threads;
    for (int i = 0; i < Operators; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each thread fills only its own element of expected.
            Work(server, i, expected[std::size_t(i)]);
        });
    for (std::thread& t : threads)
        t.join();

    std::vector<Entry> wanted;
    for (const Expectations& e : expected) {
        // gtest evaluates the streamed message only when the check fails, so front() is reached
        // only with a failure present.
        EXPECT_TRUE(e.failures.empty()) << e.failures.front();
        wanted.insert(wanted.end(), e.rows.begin(), e.rows.end());
    }
    std::vector<Entry> recorded;
    for (const AuditRow& r : server.store().auditTrail({}))
        recorded.emplace_back(r.user, r.action, r.customerId, r.field, r.before, r.after);
    // Writes from different operators interleave in any order, so both lists are sorted before
    // comparing.
    std::sort(wanted.begin(), wanted.end());
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded.size(), wanted.size());
    EXPECT_TRUE(recorded == wanted);
    // The first difference, readably.
    const auto [mismatch, other] = std::mismatch(recorded.begin(), recorded.end(), wanted.begin(),
                                                 wanted.end());
    if (mismatch != recorded.end() && other != wanted.end())
        ADD_FAILURE() << "recorded " << std::get<0>(*mismatch) << " " << std::get<1>(*mismatch)
                      << " " << std::get<2>(*mismatch) << " " << std::get<3>(*mismatch)
                      << ", expected " << std::get<0>(*other) << " " << std::get<1>(*other) << " "
                      << std::get<2>(*other) << " " << std::get<3>(*other);
}

TILLORA_ON_BOTH_ENGINES(AuditWritersTest);

} // namespace
