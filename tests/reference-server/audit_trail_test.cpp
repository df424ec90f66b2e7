// The audit trail of the server's writes, on both engines, through the
// client's own transport: each stored write leaves its rows (who, when, from
// where, each field before and after, the calls a dormant move removes);
// refused and repeated writes leave none, and nothing changes or deletes it.

#include "server_fixture.h"

#include "raw_connection.h"

#include "audit_trail.h"

#include <QRegularExpression>

#include <tuple>
#include <vector>

namespace {

using namespace refserver_test;
using refserver::AuditRow;

using AuditTrailTest = EngineTest;

// Form paths for adding a customer, changing one and saving a call.
const QString NewGuy = u"/manage/newguy.php"_s;
const QString Modify = u"/manage/modify.php"_s;
const QString SaveCall = u"/manage/savecall.php"_s;

// The users "anna" and "ben", each with the password "pw-" and the name.
std::shared_ptr<const refserver::Credentials> AnnaAndBen()
{
    // The text also holds a comment line and a trailing newline, which Parse must accept. std::get
    // throws if Parse returned its error alternative.
    auto parsed = refserver::Credentials::Parse("anna:" + refserver::HashPassword("pw-anna") +
                                                "\n# a comment\nben:" +
                                                refserver::HashPassword("pw-ben") + "\n");
    return std::make_shared<const refserver::Credentials>(
        std::get<refserver::Credentials>(std::move(parsed)));
}

// A row without its time and address: what the write decides.
using Entry = std::tuple<std::string, std::string, std::int64_t, std::string, std::string,
                         std::string>; // user, action, customer, field, before, after

// Drops the time and address, so the comparisons do not depend on the clock or the peer.
std::vector<Entry> Entries(const std::vector<AuditRow>& rows)
{
    std::vector<Entry> out;
    for (const AuditRow& r : rows)
        out.emplace_back(r.user, r.action, r.customerId, r.field, r.before, r.after);
    return out;
}

// `fields` with the value of the field `name` ("txtP2") replaced.
QStringList With(QStringList fields, const QString& name, const QString& value)
{
    // Rewrites every entry that starts with "name=". A name not in the list leaves it unchanged;
    // it is never appended.
    for (QString& field : fields)
        if (field.startsWith(name + u'='))
            field = name + u'=' + value;
    return fields;
}

// Reads the new customer's number from an answer of the form "Customer N added.". Any other answer
// fails the expectation, and toLongLong of the empty capture gives 0.
std::int64_t AddedId(const QString& answer)
{
    static const QRegularExpression added(u"^Customer (\\d+) added\\.$"_s);
    const auto match = added.match(answer);
    EXPECT_TRUE(match.hasMatch()) << answer.toStdString();
    return match.captured(1).toLongLong();
}

// Form fields of a saved call, in the names savecall.php reads.
QStringList Call(std::int64_t id, const QString& direction, const QString& handler,
                 const QString& text)
{
    return {u"ID="_s + QString::number(id), u"direction="_s + direction, u"Handler="_s + handler,
            u"textarea="_s + text};
}

// The dormant move takes the customer number in the query string and is posted with no fields.
QString Dormant(const ServerFixture& server, std::int64_t id)
{
    return server.address(u"/manage/dormantcontact.php?ID="_s + QString::number(id));
}

TEST_P(AuditTrailTest, EachStoredWriteIsRecordedFieldByFieldWithItsUserAddressAndTime)
{
    ServerConfig config = ServerFixture::quietConfig();
    config.credentials = AnnaAndBen();
    int stamps = 0;
    // The first call saved is stamped 09:30:00 and every later one 10:15:07, all on 2026-12-11.
    // Anna's call gets the first stamp and both of ben's calls get the second, which call1 and
    // call3 reflect.
    config.callStamp = [&stamps] {
        return std::pair<std::string, std::string>("2026-12-11",
                                                   stamps++ == 0 ? "09:30:00" : "10:15:07");
    };
    ServerFixture server(config);
    HttpClient anna(u"anna"_s, u"pw-anna"_s);
    HttpClient ben(u"ben"_s, u"pw-ben"_s);
    // Taken before any write, while end is taken after reading the trail. Both are fixed-width UTC
    // strings, so comparing them as strings orders them as times.
    const std::string start = refserver::AuditTimeNow();

    const QStringList lee = CustomerFields(u"0"_s, u"Lee"_s, u"Ann"_s);
    const std::int64_t id = AddedId(anna.Post(server.address(NewGuy), lee));
    const std::int64_t other =
        AddedId(ben.Post(server.address(NewGuy), CustomerFields(u"0"_s, u"Other"_s, u"O"_s)));
    // Starting from lee, the real number and four changed fields; exactly these four show up as
    // ben's modify rows.
    QStringList changed = With(lee, u"ID"_s, QString::number(id));
    changed = With(changed, u"txtLN"_s, u"Leigh"_s);
    changed = With(changed, u"txtP2"_s, u"302 555 0199"_s);
    // Typed as MM/DD/YYYY and recorded as 2026-03-01.
    changed = With(changed, u"txtPD"_s, u"03/01/2026"_s);
    changed = With(changed, u"txtACT"_s, u"0"_s);
    ben.Post(server.address(Modify), changed);
    // The same values again after ben's save, so no field differs, yet one row with empty field,
    // before and after is expected.
    anna.Post(server.address(Modify), changed); // nothing changes
    anna.Post(server.address(SaveCall),
              Call(id, u"In"_s, u"Anna"_s, u"Asked\tabout\r\nrenewal \\ soon"_s));
    // A call for the other customer, saved between the two calls for id; the move of id must leave
    // it in place.
    ben.Post(server.address(SaveCall), Call(other, u"In"_s, u"Ben"_s, u"not moved"_s));
    ben.Post(server.address(SaveCall), Call(id, u"Out"_s, u"Ben"_s, u"Called back"_s));
    anna.Post(Dormant(server, id), {});

    const std::vector<AuditRow> rows = server.store().auditTrail({});
    const std::string end = refserver::AuditTimeNow();
    // Removed calls are recorded whole, with the date and time callStamp gave. The call rows
    // themselves leave these out of their after value.
    const std::string call1 = "2026-12-11©09:30:00©In©Anna©Asked\tabout\r\nrenewal \\ soon";
    const std::string call3 = "2026-12-11©10:15:07©Out©Ben©Called back";
    const std::vector<Entry> expected = {
        // Every non-empty field but ID; P2 and the paid date are empty.
        {"anna", "add", id, "LN", "", "Lee"},
        {"anna", "add", id, "FN", "", "Ann"},
        {"anna", "add", id, "BN", "", "  Feed & Seed "},
        {"anna", "add", id, "AD", "", "12 Elm St\r\nSuite 4"},
        {"anna", "add", id, "CY", "", "Dover"},
        {"anna", "add", id, "ST", "", "DE"},
        {"anna", "add", id, "ZP", "", "19901"},
        {"anna", "add", id, "P1", "", "3025550143"},
        {"anna", "add", id, "EM", "", "a+b@example.com"},
        {"anna", "add", id, "HO", "", "Word Of Mouth"},
        {"anna", "add", id, "DV", "", "CD By Mail"},
        {"anna", "add", id, "SN", "", "0042"},
        {"anna", "add", id, "PK", "", "TLR-1=2"},
        {"anna", "add", id, "PM", "", "Starter (Receipts)"},
        {"anna", "add", id, "BD", "", "2024-01-15"},
        {"anna", "add", id, "DD", "", "2024-02-29"},
        {"anna", "add", id, "ANI", "", "2025-12-31"},
        {"anna", "add", id, "ACT", "", "1"},
        {"ben", "add", other, "LN", "", "Other"},
        {"ben", "add", other, "FN", "", "O"},
        {"ben", "add", other, "BN", "", "  Feed & Seed "},
        {"ben", "add", other, "AD", "", "12 Elm St\r\nSuite 4"},
        {"ben", "add", other, "CY", "", "Dover"},
        {"ben", "add", other, "ST", "", "DE"},
        {"ben", "add", other, "ZP", "", "19901"},
        {"ben", "add", other, "P1", "", "3025550143"},
        {"ben", "add", other, "EM", "", "a+b@example.com"},
        {"ben", "add", other, "HO", "", "Word Of Mouth"},
        {"ben", "add", other, "DV", "", "CD By Mail"},
        {"ben", "add", other, "SN", "", "0042"},
        {"ben", "add", other, "PK", "", "TLR-1=2"},
        {"ben", "add", other, "PM", "", "Starter (Receipts)"},
        {"ben", "add", other, "BD", "", "2024-01-15"},
        {"ben", "add", other, "DD", "", "2024-02-29"},
        {"ben", "add", other, "ANI", "", "2025-12-31"},
        {"ben", "add", other, "ACT", "", "1"},
        // Only what changed, before and after.
        {"ben", "modify", id, "LN", "Lee", "Leigh"},
        {"ben", "modify", id, "P2", "", "302 555 0199"},
        {"ben", "modify", id, "PD", "", "2026-03-01"},
        {"ben", "modify", id, "ACT", "1", "0"},
        // A save that changed nothing is still on record.
        {"anna", "modify", id, "", "", ""},
        {"anna", "call", id, "call", "", "In©Anna©Asked\tabout\r\nrenewal \\ soon"},
        {"ben", "call", other, "call", "", "In©Ben©not moved"},
        {"ben", "call", id, "call", "", "Out©Ben©Called back"},
        // The move's status, and each call it removed, whole; the other
        // customer's call stays where it was.
        {"anna", "dormant", id, "ACT", "0", "-1"},
        {"anna", "dormant", id, "call", call1, ""},
        {"anna", "dormant", id, "call", call3, ""},
    };
    // The comparison is of the full ordered list, so both row order and the absence of extra rows
    // are checked.
    EXPECT_EQ(Entries(rows), expected);

    // UTC to the second, with a Z suffix.
    static const QRegularExpression utc(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"_s);
    for (const AuditRow& row : rows) {
        EXPECT_TRUE(utc.match(QString::fromStdString(row.time)).hasMatch()) << row.time;
        EXPECT_GE(row.time, start);
        EXPECT_LE(row.time, end);
        EXPECT_EQ(row.address, "127.0.0.1");
    }
    // After the move, one call is left, in line with the other customer's call staying.
    EXPECT_EQ(LoadCalls(anna, server).CallCount(), 1);
}

// Without sign-in the user is "-"; the address is the one the front
// reports, else the peer's.
TEST_P(AuditTrailTest, TheAddressIsTheOneTheFrontReportsAndTheUserADashWithoutSignIn)
{
    ServerConfig config = ServerFixture::quietConfig();
    // With a front secret set, the address in FrontHeaders is believed. The HttpClient add sends
    // no such headers, so its rows carry the peer address.
    config.frontSecret = TestFrontSecret();
    ServerFixture server(config);
    // No credentials are configured and the client gives no name, so every row's user is "-".
    HttpClient client;
    const std::int64_t id = AddedId(
        client.Post(server.address(NewGuy), CustomerFields(u"0"_s, u"Lee"_s, u"Ann"_s)));
    // The form body is written by hand, because the raw connection must add the front's headers
    // itself.
    const std::string body = "ID=" + std::to_string(id) + "&direction=In&Handler=Ann&textarea=x";
    RawConnection front(server.port());
    front.send("POST /manage/savecall.php HTTP/1.1\r\nHost: localhost\r\n" +
               FrontHeaders("203.0.113.7") +
               "Content-Type: application/x-www-form-urlencoded\r\n"
               "Content-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // Waits up to 30 seconds for the whole answer.
    EXPECT_EQ(ParseAnswer(front.receive(std::chrono::seconds(30))).status, 200);

    const std::vector<AuditRow> rows = server.store().auditTrail({});
    ASSERT_FALSE(rows.empty());
    for (const AuditRow& row : rows)
        EXPECT_EQ(row.user, "-");
    // The add's rows come first and carry the peer address; the last row is the call sent through
    // the front.
    EXPECT_EQ(rows.front().address, "127.0.0.1");
    EXPECT_EQ(rows.back().action, "call");
    EXPECT_EQ(rows.back().address, "203.0.113.7");
}

// A refused write stores nothing and so records nothing; a repeat answered
// from its RequestId records nothing either.
TEST_P(AuditTrailTest, RefusedAndRepeatedWritesLeaveNoRows)
{
    ServerFixture server;
    HttpClient client;
    const std::int64_t id = AddedId(
        client.Post(server.address(NewGuy), CustomerFields(u"0"_s, u"Lee"_s, u"Ann"_s)));
    const QString number = QString::number(id);
    // Changing only the city makes each modify that is stored record exactly one row, Dover to
    // Kent.
    const QStringList lee = With(CustomerFields(number, u"Lee"_s, u"Ann"_s), u"txtCY"_s, u"Kent"_s);
    // One RequestId for the modify, which the later SaveCall reuses with other fields.
    const QString requestId = u"RequestId="_s + QString(32, u'a');
    const QString guarded = u"/manage/dormantcontact.php?ID="_s + number;

    // Each step gives its expected status and how many rows it adds; "a move with a RequestId"
    // adds one row, ACT 1 to -1, because no call was ever stored for this customer.
    const struct
    {
        const char* what;
        QString path;
        QStringList fields;
        int status;
        std::size_t rowsAdded;
    } steps[] = {
        {"impossible date", Modify, With(lee, u"txtBD"_s, u"02/30/2024"_s), 400, 0},
        {"unknown customer", Modify, CustomerFields(u"999"_s, u"X"_s, u"Y"_s), 404, 0},
        {"stale row digest", Modify, lee + QStringList{u"RowDigest="_s + QString(64, u'0')}, 409,
         0},
        {"call for nobody", SaveCall, Call(999, u"In"_s, u"Ann"_s, u"x"_s), 404, 0},
        {"call holding ©", SaveCall, Call(id, u"In"_s, u"Ann"_s, u"a©b"_s), 400, 0},
        {"dormant move of nobody", u"/manage/dormantcontact.php?ID=999"_s, {}, 404, 0},
        {"first write of a RequestId", Modify, lee + QStringList{requestId}, 200, 1},
        {"its repeat", Modify, lee + QStringList{requestId}, 200, 0},
        {"the RequestId with other fields", SaveCall,
         Call(id, u"In"_s, u"Ann"_s, u"x"_s) + QStringList{requestId}, 409, 0},
        {"a move with a RequestId", guarded, {u"RequestId="_s + QString(32, u'b')}, 200, 1},
        {"its repeat", guarded, {u"RequestId="_s + QString(32, u'b')}, 200, 0},
    };
    // The add's rows are the starting count; each step is measured against the count after the
    // step before it.
    std::size_t count = server.store().auditTrail({}).size();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(PostFor(client, server.address(step.path), step.fields).status, step.status);
        const std::size_t now = server.store().auditTrail({}).size();
        EXPECT_EQ(now, count + step.rowsAdded);
        count = now;
    }
}

// Nothing changes or deletes a row, not even a statement behind the
// server's back.
TEST_P(AuditTrailTest, RowsCannotBeChangedOrDeleted)
{
    ServerFixture server;
    HttpClient client;
    client.Post(server.address(NewGuy), CustomerFields(u"0"_s, u"Lee"_s, u"Ann"_s));
    const std::vector<AuditRow> before = server.store().auditTrail({});
    ASSERT_FALSE(before.empty());
    // Each statement runs straight on the database, not through the server, and each must fail
    // with DatabaseError.
    std::vector<const char*> statements = {"UPDATE audit_trail SET after = 'forged'",
                                           "DELETE FROM audit_trail",
                                           "DELETE FROM audit_trail WHERE field = 'LN'"};
    // TRUNCATE is tried only on PostgreSQL, since SQLite has no TRUNCATE statement.
    if (GetParam() == Engine::Postgres)
        statements.push_back("TRUNCATE audit_trail");
    for (const char* sql : statements) {
        SCOPED_TRACE(sql);
        EXPECT_THROW(ExecBehindTheServer(server.dbPath(), sql), refserver::DatabaseError);
    }
    // Whole rows must still equal the ones read before the attempts.
    EXPECT_EQ(server.store().auditTrail({}), before);
}

TEST_P(AuditTrailTest, TheFilterSelectsByCustomerUserAndDay)
{
    ServerConfig config = ServerFixture::quietConfig();
    config.credentials = AnnaAndBen();
    ServerFixture server(config);
    HttpClient anna(u"anna"_s, u"pw-anna"_s);
    HttpClient ben(u"ben"_s, u"pw-ben"_s);
    const std::int64_t first = AddedId(
        anna.Post(server.address(NewGuy), CustomerFields(u"0"_s, u"Lee"_s, u"Ann"_s)));
    const std::int64_t second = AddedId(
        ben.Post(server.address(NewGuy), CustomerFields(u"0"_s, u"Ray"_s, u"Bo"_s)));
    anna.Post(server.address(SaveCall), Call(second, u"In"_s, u"Ann"_s, u"x"_s));
    const std::vector<AuditRow> all = server.store().auditTrail({});
    // The date part of the oldest time; every row of this run falls on or after it.
    const std::string today = all.front().time.substr(0, 10);

    // Keeps rows of all in their stored order, so the store's filtered answer must preserve that
    // order too.
    auto where = [&](auto keep) {
        std::vector<AuditRow> out;
        for (const AuditRow& row : all)
            if (keep(row))
                out.push_back(row);
        return out;
    };
    const struct
    {
        const char* what;
        // Braced in the order customer, user, since day, as the cases below use it.
        refserver::AuditFilter filter;
        std::vector<AuditRow> expected;
    } cases[] = {
        {"customer", {first, {}, {}}, where([&](auto& r) { return r.customerId == first; })},
        {"user", {{}, "ben", {}}, where([&](auto& r) { return r.user == "ben"; })},
        {"customer and user", {second, "anna", {}},
         where([&](auto& r) { return r.customerId == second && r.user == "anna"; })},
        {"since today", {{}, {}, today}, all},
        {"since the year 2999", {{}, {}, "2999-01-01"}, {}},
        {"a user who wrote nothing", {{}, "cleo", {}}, {}},
    };
    // Guards the combined case from passing vacuously: exactly one row, anna's call on the second
    // customer.
    ASSERT_EQ(where([&](auto& r) { return r.customerId == second && r.user == "anna"; }).size(),
              1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares whole rows, time and address included.
        EXPECT_EQ(server.store().auditTrail(c.filter), c.expected);
    }
}

TILLORA_ON_BOTH_ENGINES(AuditTrailTest);

} // namespace
