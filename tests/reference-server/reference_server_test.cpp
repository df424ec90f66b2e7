// The reference server end to end: a real server on a free 127.0.0.1 port
// with a temporary database, reached through the client's own transport and
// read with the client's own parsers.

#include "server_fixture.h"

#include "dates.h"
#include "options.h"
#include "raw_connection.h"

#include <QDate>
#include <QUrl>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace refserver_test;

using ReferenceServerTest = EngineTest;

// The customers are added in the order Zoë, van Dijk, Olsen, but they come back ordered by last
// name. Every field other than ID, last name and first name comes from the fixed values that
// CustomerFields fills in, so this test also checks that those values survive the trip through the
// form and the store.
TEST_P(ReferenceServerTest, AddedCustomersComeBackFieldForFieldInNameOrder)
{
    ServerFixture server;
    HttpClient client;
    // The ID 99 sent here must not be kept: a new customer gets a number from the server, whatever
    // the form says.
    client.Post(server.address(u"/manage/newguy.php"), CustomerFields(u"99"_s, u"Zoë"_s, u"Ann"_s));
    client.Post(server.address(u"/manage/newguy.php"),
                CustomerFields(u"99"_s, u"van Dijk"_s, u"Piet"_s));
    client.Post(server.address(u"/manage/newguy.php"),
                CustomerFields(u"99"_s, u" Olsen"_s, u"Ole"_s));

    // LoadActive reads the active list back through the client's own parser, so a mismatch below
    // may come from the server's output or from the parser.
    const TCustomerTable table = LoadActive(client, server);
    ASSERT_EQ(table.CustomerCount(), 3);
    EXPECT_EQ(table.LN(0), u" Olsen"); // the leading blank sorts first
    EXPECT_EQ(table.LN(1), u"van Dijk");
    EXPECT_EQ(table.LN(2), u"Zoë");
    // Two different IDs for rows 0 and 1 show that each add makes a separate record rather than
    // overwriting the one before it.
    EXPECT_NE(table.ID(0), table.ID(1));
    for (std::int32_t row = 0; row < 3; ++row)
        EXPECT_NE(table.ID(row), 99) << "a new customer gets a new number";

    // Row 2 is Zoë, the customer added first with first name Ann. After sorting (" Olsen" < "van
    // Dijk" < "Zoë"), this is the row whose default fields are checked.
    const std::int32_t r = 2;
    EXPECT_EQ(table.FN(r), u"Ann");
    // The leading and trailing blanks, the ampersand, the CRLF inside the address and the plus
    // sign in the email must all come back byte for byte. A trim, or a mistake in form decoding,
    // would break one of these lines.
    EXPECT_EQ(table.BN(r), u"  Feed & Seed ");
    EXPECT_EQ(table.AD(r), u"12 Elm St\r\nSuite 4");
    EXPECT_EQ(table.ST(r), u"DE");
    EXPECT_EQ(table.P1(r), u"3025550143");
    EXPECT_EQ(table.P2(r), u"");
    EXPECT_EQ(table.EM(r), u"a+b@example.com");
    EXPECT_EQ(table.HO(r), u"Word Of Mouth");
    EXPECT_EQ(table.DV(r), u"CD By Mail");
    EXPECT_EQ(table.PM(r), u"Starter (Receipts)");
    EXPECT_EQ(table.SN(r), u"0042");
    EXPECT_EQ(table.PK(r), u"TLR-1=2");
    EXPECT_EQ(table.BD(r), u"2024-01-15");
    EXPECT_EQ(table.DD(r), u"2024-02-29");
    // An empty date field is stored and returned as the all-zero date, not as an empty string.
    EXPECT_EQ(table.PD(r), u"0000-00-00"); // sent empty
    EXPECT_EQ(table.ANI(r), u"2025-12-31");
    EXPECT_EQ(table.ACT(r), 1);

    // All three customers are in DE, so the state count answer is that single code.
    EXPECT_EQ(client.Post(server.address(u"/statecount.php"), {}), u"DE");
    // Adding customers never touches the dormant list.
    EXPECT_EQ(LoadDormant(client, server).CustomerCount(), 0);
}

// The test changes a customer, logs calls against both customers, then moves Beta to the dormant
// list. It checks each list after each step, and at the end checks the one-line summary.
TEST_P(ReferenceServerTest, ModifyCallsAndDormantMove)
{
    ServerFixture server;
    HttpClient client;
    client.Post(server.address(u"/manage/newguy.php"), CustomerFields(u"0"_s, u"Alpha"_s, u"A"_s));
    client.Post(server.address(u"/manage/newguy.php"), CustomerFields(u"0"_s, u"Beta"_s, u"B"_s));
    // Alpha sorts before Beta, so rows 0 and 1 give Alpha's and Beta's server-assigned IDs.
    TCustomerTable table = LoadActive(client, server);
    const QString alpha = QString::number(table.ID(0));
    const QString beta = QString::number(table.ID(1));

    QStringList changed = CustomerFields(alpha, u"Alpha"_s, u"Al"_s);
    // The field at index 6 is replaced to move Alpha to TX, and the last field clears the active
    // tick. The other fields keep the values from CustomerFields.
    changed[6] = u"txtST=TX"_s;
    changed.back() = u"txtACT=0"_s;
    client.Post(server.address(u"/manage/modify.php"), changed);
    table = LoadActive(client, server);
    EXPECT_EQ(table.FN(0), u"Al");
    EXPECT_EQ(table.ST(0), u"TX");
    EXPECT_EQ(table.ACT(0), 0); // expired customers stay on the active list

    // A separate client logs the calls, so the saves don't depend on any state in the client that
    // reads the tables.
    HttpClient callClient;
    const QString reply =
        callClient.Post(server.address(u"/manage/savecall.php"),
                        {u"ID="_s + beta, u"direction=Outgoing"_s, u"Handler=Carol"_s,
                         u"textarea=Called back & fixed.\r\n\tPrinter works."_s});
    EXPECT_TRUE(reply.startsWith(u"Call saved")) << reply.toStdString();
    callClient.Post(server.address(u"/manage/savecall.php"),
                    {u"ID="_s + alpha, u"direction=Incoming"_s, u"Handler=Anna"_s, u"textarea="_s});

    TCallTable calls = LoadCalls(client, server);
    ASSERT_EQ(calls.CallCount(), 2);
    // Beta's call was saved first and is listed first. Row 1 of the table reloaded after the
    // modify is still Beta.
    EXPECT_EQ(calls.CallCustomerID(0), table.ID(1));
    EXPECT_EQ(calls.CallTag1(0), u"Outgoing");
    EXPECT_EQ(calls.CallTag2(0), u"Carol");
    EXPECT_EQ(calls.CallText(0), u"Called back & fixed.\r\n\tPrinter works.");
    // Only the date is compared with today. The time is checked by length alone, because the exact
    // second can't be predicted.
    EXPECT_EQ(calls.CallDate(0), QDate::currentDate().toString(u"yyyy-MM-dd"));
    EXPECT_EQ(calls.CallTime(0).size(), 8);
    // An empty textarea is accepted and stored as empty text; it is not refused.
    EXPECT_EQ(calls.CallText(1), u"");

    // The dormant move takes the ID in the query string and posts an empty body.
    const QString moved =
        client.Post(server.address(u"/manage/dormantcontact.php?ID="_s + beta), {});
    EXPECT_FALSE(moved.isEmpty());
    table = LoadActive(client, server);
    ASSERT_EQ(table.CustomerCount(), 1);
    EXPECT_EQ(table.LN(0), u"Alpha");
    const TCustomerTable dormant = LoadDormant(client, server);
    ASSERT_EQ(dormant.CustomerCount(), 1);
    // The dormant list marks its customers with a status of -1, unlike the 0 and 1 used on the
    // active list.
    EXPECT_EQ(dormant.ACT(0), -1);
    calls = LoadCalls(client, server);
    // Moving Beta removed Beta's Outgoing call, so the only call left is Alpha's, handled by Anna.
    ASSERT_EQ(calls.CallCount(), 1) << "the moved customer's calls are gone";
    EXPECT_EQ(calls.CallTag2(0), u"Anna");

    // Editing a dormant customer with the box unticked keeps it dormant.
    client.Post(
        server.address(u"/manage/modify.php"),
        CustomerFields(beta, u"Beta"_s, u"B"_s).replaceInStrings(u"txtACT=1"_s, u"txtACT=0"_s));
    EXPECT_EQ(LoadDormant(client, server).CustomerCount(), 1);

    const QString stats = client.Post(server.address(u"/quickstats.php"), {});
    // Alpha (status 0) counts as expired and Beta as dormant. No customer is current, and only
    // Alpha's call remains.
    EXPECT_EQ(stats, u"0 current, 1 expired, 1 dormant customers; 1 calls logged");
}

// Each bad request must get its own status code, and afterwards the stored customers, calls and
// dormant list must be exactly as they were before.
TEST_P(ReferenceServerTest, BadInputIsRefusedAndNothingIsStored)
{
    ServerFixture server;
    HttpClient client;
    client.Post(server.address(u"/manage/newguy.php"), CustomerFields(u"0"_s, u"Keep"_s, u"K"_s));
    const QString id = QString::number(LoadActive(client, server).ID(0));
    // This snapshot of the full active list is compared again at the end, so even a partial write
    // by a refused request would show up.
    const QString before = client.Post(server.address(u"/manage/datapile.php"), {});

    QStringList missing = CustomerFields(u"0"_s, u"New"_s, u"N"_s);
    // Dropping the field at index 5 leaves the form one field short; this must be refused with
    // 400, not filled with a default.
    missing.removeAt(5);
    QStringList copyright = CustomerFields(id, u"Sm©ith"_s, u"N"_s);
    QStringList registered = CustomerFields(u"0"_s, u"New"_s, u"N®"_s);
    QStringList badDate = CustomerFields(u"0"_s, u"New"_s, u"N"_s);
    // February 30 has the right shape but is an impossible date, so the server must check the
    // calendar, not just the format.
    badDate[16] = u"txtBD=02/30/2024"_s;
    QStringList badStatus = CustomerFields(id, u"New"_s, u"N"_s);
    // A status of -1 is set only by the dormant move. Sending it through modify must be refused.
    badStatus.back() = u"txtACT=-1"_s;
    QStringList huge = CustomerFields(u"0"_s, u"New"_s, u"N"_s);
    // About 1.1 MiB of address text. The expected 413 means the server's body limit lies below
    // this size.
    huge[4] = u"txtAD="_s + QString(1100 * 1024, u'x');

    const struct
    {
        const char* what;
        const char16_t* path;
        QStringList fields;
        int status;
    } cases[] = {
        {"missing field", u"/manage/newguy.php", missing, 400},
        {"© in a name", u"/manage/modify.php", copyright, 400},
        {"® in a name", u"/manage/newguy.php", registered, 400},
        {"impossible date", u"/manage/newguy.php", badDate, 400},
        {"bad status", u"/manage/modify.php", badStatus, 400},
        {"non-numeric ID", u"/manage/modify.php", CustomerFields(u"7x"_s, u"N"_s, u"N"_s), 400},
        {"unknown ID", u"/manage/modify.php", CustomerFields(u"123456"_s, u"N"_s, u"N"_s), 404},
        {"oversized body", u"/manage/newguy.php", huge, 413},
        {"call for nobody",
         u"/manage/savecall.php",
         {u"ID=424242"_s, u"direction=Incoming"_s, u"Handler=Anna"_s, u"textarea=x"_s},
         404},
        {"call without text",
         u"/manage/savecall.php",
         {u"ID="_s + id, u"direction=Incoming"_s, u"Handler=Anna"_s},
         400},
        {"dormant move of nobody", u"/manage/dormantcontact.php?ID=424242", {}, 404},
        {"dormant move without number", u"/manage/dormantcontact.php?ID=abc", {}, 400},
    };
    // SCOPED_TRACE adds the case name to any failure, so a wrong status points to its case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // StatusOf gives the HTTP status itself. A plain Post is used only where a test reads the
        // answer's text.
        EXPECT_EQ(StatusOf(client, server.address(c.path), c.fields), c.status);
    }
    // The snapshot from before the loop must be unchanged, and no call or dormant move may have
    // slipped through.
    EXPECT_EQ(client.Post(server.address(u"/manage/datapile.php"), {}), before);
    EXPECT_EQ(LoadCalls(client, server).CallCount(), 0);
    EXPECT_EQ(LoadDormant(client, server).CustomerCount(), 0);
}

TEST_P(ReferenceServerTest, OnlyAUsersOwnPasswordSignsThemIn)
{
    ServerConfig config = ServerFixture::quietConfig();
    // Each line of the parsed text is "user:hash". std::get throws if Parse returned an error
    // string instead of Credentials.
    auto parsed = refserver::Credentials::Parse("staff:" + refserver::HashPassword("s3cret") +
                                                "\nanna:" + refserver::HashPassword("annapw") + "\n");
    config.credentials = std::make_shared<const refserver::Credentials>(
        std::get<refserver::Credentials>(std::move(parsed)));
    config.failedSignInsPerSecond = 1000; // the refused ones fail on purpose
    ServerFixture server(config);

    // Anyone who knows one password must not sign in under another name:
    // the log and the audit trail would name someone who never came.
    const struct
    {
        const char16_t* user;
        const char16_t* password;
        int status;
    } cases[] = {
        {u"staff", u"s3cret", 200},    {u"anna", u"annapw", 200},
        {u"nobody", u"s3cret", 401},   {u"nobody", u"annapw", 401},
        {u"anna", u"s3cret", 401},
        {u"staff", u"annapw", 401},    {u"STAFF", u"s3cret", 401},
        {u"staff ", u"s3cret", 401},   {u"", u"s3cret", 401},
        {u"staff", u"s3cret ", 401},   {u"staff", u"S3CRET", 401},
    };
    for (const auto& c : cases) {
        // A new client is built for each case because the credentials belong to the client.
        HttpClient client(QString::fromUtf16(c.user), QString::fromUtf16(c.password));
        EXPECT_EQ(PostFor(client, server.address(u"/quickstats.php"), {}).status, c.status)
            << QString::fromUtf16(c.user).toStdString() << " / "
            << QString::fromUtf16(c.password).toStdString();
    }
}

// Every script, the reading ones and the writing ones, must answer 401 both with no credentials
// and with a wrong password. The data must stay exactly as they were.
TEST_P(ReferenceServerTest, BasicAuthenticationGuardsEveryScript)
{
    ServerConfig config = ServerFixture::quietConfig();
    config.credentials = OneUser("staff", "s3cret");
    config.failedSignInsPerSecond = 1000; // the wrong client fails on purpose, many times
    ServerFixture server(config);
    HttpClient staff(u"staff"_s, u"s3cret"_s);
    staff.Post(server.address(u"/manage/newguy.php"), CustomerFields(u"0"_s, u"A"_s, u"B"_s));
    const QString id = QString::number(LoadActive(staff, server).ID(0));
    const QString before = staff.Post(server.address(u"/manage/datapile.php"), {});

    // The write scripts too: without credentials anyone could add or
    // overwrite customers and log calls.
    const struct
    {
        const char16_t* path;
        QStringList fields;
    } scripts[] = {
        {u"/manage/datapile.php", {}},
        {u"/manage/dormantpile.php", {}},
        {u"/quickstats.php", {}},
        {u"/manage/callpile.php", {}},
        {u"/statecount.php", {}},
        {u"/manage/dormantcontact.php?ID=", {}},
        {u"/manage/newguy.php", CustomerFields(u"0"_s, u"Intruder"_s, u"I"_s)},
        {u"/manage/modify.php", CustomerFields(id, u"Intruder"_s, u"I"_s)},
        {u"/manage/savecall.php",
         {u"ID="_s + id, u"direction=Incoming"_s, u"Handler=Anna"_s, u"textarea=x"_s}},
    };
    HttpClient anonymous;
    HttpClient wrong(u"staff"_s, u"guess"_s);
    for (const auto& s : scripts) {
        QString path = QString::fromUtf16(s.path);
        // The dormant-move path ends in "=", so the real customer's ID is appended. Without
        // sign-in, the move would hit an existing record, and only authentication stands in its
        // way.
        if (path.endsWith(u'='))
            path += id;
        SCOPED_TRACE(path.toStdString());
        const Answer refused = PostFor(anonymous, server.address(path), s.fields);
        EXPECT_EQ(refused.status, 401);
        // The refusal body is compared exactly, so changing its wording breaks this test.
        EXPECT_EQ(refused.text, u"Please sign in to the Tillora server.");
        EXPECT_EQ(PostFor(wrong, server.address(path), s.fields).status, 401);
    }
    EXPECT_EQ(staff.Post(server.address(u"/manage/datapile.php"), {}), before);
    EXPECT_EQ(LoadCalls(staff, server).CallCount(), 0);
    EXPECT_EQ(LoadDormant(staff, server).CustomerCount(), 0);
}

// Guessing is slowed per client: past ten failures in a second the password
// is not even looked at, so the right one is refused too until the second
// is over. Other clients, as the front names them, are not held up.
TEST_P(ReferenceServerTest, FailedSignInsAreSlowedPerClient)
{
    // Unlike the other tests, this one keeps the normal failed-sign-in limit. The front secret
    // lets a request name its client through FrontHeaders.
    ServerConfig config = ServerFixture::quietConfig();
    config.credentials = OneUser("staff", "s3cret");
    config.frontSecret = TestFrontSecret();
    ServerFixture server(config);
    // The lambda builds the request by hand and sends it on a RawConnection, so the Authorization
    // and front headers go out exactly as written. "Connection: close" makes receive end when the
    // server closes. The status is read from offset 9, just past "HTTP/1.1 ". An answer of 12
    // bytes or fewer gives 0.
    const auto ask = [&](const std::string& password, const std::string& client = {}) {
        const std::string pair = "staff:" + password;
        const std::string request =
            "POST /quickstats.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            "Content-Length: 0\r\nAuthorization: Basic " +
            QByteArray::fromStdString(pair).toBase64().toStdString() + "\r\n" +
            (client.empty() ? "" : FrontHeaders(client)) + "\r\n";
        RawConnection connection(server.port());
        connection.send(request);
        const std::string answer = connection.receive(std::chrono::seconds(10));
        return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
    };

    std::map<int, int> statuses;
    // Thirty wrong guesses, all from the same unnamed client.
    for (int i = 0; i < 30; ++i)
        ++statuses[ask("guess" + std::to_string(i))];
    EXPECT_GE(statuses[401], 10);
    // Ten 401s are allowed in each second, and the 30 guesses finish in under two seconds, so at
    // most 20 are judged on the password. The rest must be 429.
    EXPECT_LE(statuses[401], 20) << "at most ten a second, and the guesses took under two";
    EXPECT_GE(statuses[429], 10);
    EXPECT_EQ(statuses[200], 0);
    EXPECT_EQ(ask("s3cret", "10.0.0.7"), 200);
    EXPECT_EQ(ask("guess", "10.0.0.7"), 401);

    // Once 1.1 seconds have passed, the blocked second is over, and the first client's right
    // password works again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(ask("s3cret"), 200);
}

// The users file holds hashes only; a plain password or a broken line is
// named when the server starts instead of locking everyone out later.
TEST_P(ReferenceServerTest, UsersFiles)
{
    using refserver::Credentials;
    // The password contains a colon, a blank and a non-ASCII letter. Verifying "anna:pa:ss wörd"
    // works only if the Basic pair is split at its first colon.
    const std::string hash = refserver::HashPassword("pa:ss wörd");
    const auto users = std::get<Credentials>(
        Credentials::Parse("# staff\n\nanna:" + hash + "\r\nbrian:" + refserver::HashPassword("b") + "\n"));
    const auto basic = [](const std::string& pair) {
        return "Basic " + QByteArray::fromStdString(pair).toBase64().toStdString();
    };
    EXPECT_EQ(users.verify(basic("anna:pa:ss wörd")), "anna");
    EXPECT_EQ(users.verify(basic("anna:pa:ss wörd")), "anna") << "verified again from memory";
    // The word "basic" in lower case is accepted, so the scheme name is compared without regard to
    // case.
    EXPECT_EQ(users.verify("basic " + basic("brian:b").substr(6)), "brian");
    // These must all give no user: a wrong password, another user's password, an unknown user, a
    // pair with no colon, the scheme with no value or with text that isn't base64, another scheme,
    // and an empty header.
    for (const std::string& wrong : {basic("anna:pa:ss word"), basic("anna:b"), basic("carol:b"),
                                     basic("anna"), std::string("Basic"), std::string("Basic ***"),
                                     std::string("Bearer x"), std::string()}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(users.verify(wrong), std::nullopt);
    }

    const struct
    {
        std::string text;
        std::string error;
    } bad[] = {
        {"anna:secret\n", "line 1: the password of \"anna\" is not a crypt hash (make one with: "
                          "tillora-server --add-user)"},
        {"\nanna " + hash + "\n", "line 2 is not \"user:hash\""},
        {"anna:" + hash + "\nanna:" + hash, "line 2: the user \"anna\" is listed twice"},
        {"# nobody\n", "the users file names no user"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        const auto parsed = Credentials::Parse(b.text);
        // Every bad file must give an error string, which is checked word for word, so changing a
        // message means changing this table.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_EQ(std::get<std::string>(parsed), b.error);
    }
}

TEST_P(ReferenceServerTest, Latin1AndUtf8AnswersDecodeTheSame)
{
    ServerFixture utf8Server;
    HttpClient client;
    client.Post(utf8Server.address(u"/manage/newguy.php"),
                CustomerFields(u"0"_s, u"Müller"_s, u"Zoë"_s));
    ServerConfig latin1Config = ServerFixture::quietConfig();
    latin1Config.latin1 = true;
    // The second server opens the first server's database, so both serve the same stored names.
    // One answers in UTF-8, the other in Latin-1.
    ServerFixture latin1Server(latin1Config, utf8Server.dbPath());

    const QString utf8 = client.Post(utf8Server.address(u"/manage/datapile.php"), {});
    const QString latin1 = client.Post(latin1Server.address(u"/manage/datapile.php"), {});
    // After the client decodes each answer by its declared charset, the text must be identical,
    // and the umlaut must still parse.
    EXPECT_EQ(utf8, latin1);
    EXPECT_EQ(TCustomerTable::Parse(latin1).LN(0), u"Müller");
}

// Eight threads each send 200 requests in a repeating cycle of four: add a customer, save a call,
// read the active list, read the calls.
TEST_P(ReferenceServerTest, ConcurrentClientsLoseNothing)
{
    ServerFixture server;
    constexpr int Clients = 8;
    constexpr int Requests = 200;
    {
        HttpClient setup;
        setup.Post(server.address(u"/manage/newguy.php"),
                   CustomerFields(u"0"_s, u"Base"_s, u"B"_s));
    }
    // The ID of the one base customer is read once before the threads start, so every call the
    // threads log has a valid customer to attach to.
    const QString baseId = [&] {
        HttpClient c;
        return QString::number(LoadActive(c, server).ID(0));
    }();

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Clients; ++t) {
        // t is captured by value so each thread keeps its own number. The server and the failure
        // counter are shared by reference.
        threads.emplace_back([&, t] {
            HttpClient client;
            for (int i = 0; i < Requests; ++i) {
                try {
                    switch (i % 4) {
                    case 0:
                        client.Post(server.address(u"/manage/newguy.php"),
                                    CustomerFields(u"0"_s, u"T"_s + QString::number(t),
                                                   QString::number(i)));
                        break;
                    case 1:
                        client.Post(server.address(u"/manage/savecall.php"),
                                    {u"ID="_s + baseId, u"direction=Incoming"_s, u"Handler=Anna"_s,
                                     u"textarea=%1/%2"_s.arg(t).arg(i)});
                        break;
                    case 2:
                        LoadActive(client, server);
                        break;
                    default:
                        LoadCalls(client, server);
                    }
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(failures.load(), 0);
    HttpClient client;
    // Each thread adds 200 / 4 = 50 customers. With the base customer, that gives 1 + 8 × 50 =
    // 401.
    EXPECT_EQ(LoadActive(client, server).CustomerCount(), 1 + Clients * Requests / 4);
    // Each thread saves 50 calls, so 8 × 50 = 400 calls.
    EXPECT_EQ(LoadCalls(client, server).CallCount(), Clients * Requests / 4);
}

TEST_P(ReferenceServerTest, DataSurviveARestart)
{
    // The temporary directory outlives both servers, so the database file is still there for the
    // second one.
    QTemporaryDir dir;
    const QString path = FreshDatabase(dir);
    QString before;
    {
        // The inner scope destroys the first server before the second opens the same file, so the
        // data must come from disk, not from a running process.
        ServerFixture server(ServerFixture::quietConfig(), path);
        HttpClient client;
        client.Post(server.address(u"/manage/newguy.php"),
                    CustomerFields(u"0"_s, u"Kept"_s, u"K"_s));
        before = client.Post(server.address(u"/manage/datapile.php"), {});
    }
    ServerFixture again(ServerFixture::quietConfig(), path);
    HttpClient client;
    EXPECT_EQ(client.Post(again.address(u"/manage/datapile.php"), {}), before);
}

TEST_P(ReferenceServerTest, OptionsAndBusyPort)
{
    using refserver::Options;
    // The program name is put in front as argv[0], so each case lists only its options.
    const auto parse = [](std::vector<const char*> args) {
        args.insert(args.begin(), "tillora-server");
        return refserver::ParseOptions(int(args.size()), args.data());
    };
    const auto ok = parse({"--listen", "127.0.0.2:9000", "--db", "x.sqlite", "--users",
                           "staff.users", "--latin1", "--generate", "10,20"});
    ASSERT_TRUE(std::holds_alternative<Options>(ok));
    const Options& o = std::get<Options>(ok);
    EXPECT_EQ(o.host, "127.0.0.2");
    EXPECT_EQ(o.port, 9000);
    EXPECT_EQ(o.database, "x.sqlite");
    EXPECT_EQ(o.usersFile, "staff.users");
    EXPECT_TRUE(o.latin1);
    EXPECT_EQ(o.generate, std::make_pair(10L, 20L));
    // A bracketed IPv6 host is returned without its brackets, and port 0 is accepted.
    EXPECT_EQ(std::get<Options>(parse({"--listen", "[::1]:0"})).host, "::1");
    EXPECT_EQ(std::get<Options>(parse({"--listen", "localhost:80"})).host, "localhost");

    // Each of these must give an error string: an unknown option, a missing or out-of-range port,
    // any non-loopback or malformed address (the IPv6 wildcard included), options that are
    // refused, an option missing its value, a bad generate count, and demo together with generate.
    for (const std::vector<const char*>& bad : {std::vector<const char*>{"--bogus"},
                                                {"--listen", "8080"},
                                                {"--listen", "x:99999"},
                                                {"--listen", "0.0.0.0:8080"},
                                                {"--listen", "192.168.1.5:8080"},
                                                {"--listen", "127.0.0.1.evil.example:8080"},
                                                {"--listen", "127.0.0.256:8080"},
                                                {"--listen", "[::]:8080"},
                                                {"--auth", "u:p"},
                                                {"--tls-cert", "c.pem"},
                                                {"--users"},
                                                {"--generate", "5"},
                                                {"--generate", "0,3"},
                                                {"--db"},
                                                {"--demo", "--generate", "1,1"}}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(parse(bad))) << bad[0] << " " << bad.back();
    }
    // Listening on all interfaces is refused with a message that mentions an nginx front.
    const auto remote = parse({"--listen", "0.0.0.0:8080"});
    EXPECT_NE(std::get<std::string>(remote).find("nginx front"), std::string::npos);

    // A second server on the port the first already holds must report the failure from bind, not
    // throw.
    ServerFixture first;
    QTemporaryDir dir;
    const std::unique_ptr<Store> store = refserver::OpenStore(FreshDatabase(dir).toStdString());
    ReferenceServer second(*store, ServerFixture::quietConfig());
    EXPECT_FALSE(second.bind("127.0.0.1", QUrl(first.address(u"/")).port()));
}

TILLORA_ON_BOTH_ENGINES(ReferenceServerTest);

} // namespace
