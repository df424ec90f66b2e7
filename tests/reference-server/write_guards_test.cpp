// The two write guards end to end: RowDigest on the customer save and
// RequestId on every write, through the client's own transport, digest and
// parsers against the real server.

#include "server_fixture.h"

#include "write_requests.h"

#include <QCryptographicHash>

#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace refserver_test;

using RowDigestTest = EngineTest;
using RequestIdTest = EngineTest;
using WriteGuardsTest = EngineTest;

// Paths of the write scripts the tests post to. Modify carries the customer save and RowDigest.
const QString Modify = u"/manage/modify.php"_s;
const QString NewGuy = u"/manage/newguy.php"_s;
const QString SaveCall = u"/manage/savecall.php"_s;

// Everything the server lists, to show that nothing changed.
QString Snapshot(const ServerFixture& server)
{
    // The three listings joined. Two equal snapshots mean no write reached active customers,
    // dormant customers or calls. Each call uses a fresh client.
    HttpClient client;
    return client.Post(server.address(u"/manage/datapile.php"), {}) +
           client.Post(server.address(u"/manage/dormantpile.php"), {}) +
           client.Post(server.address(u"/manage/callpile.php"), {});
}

// The row of the customer with this last name, and its table.
struct Loaded
{
    // Holds the whole table from one load. The row index refers into it, and -1 means the name was
    // not found.
    TCustomerTable table;
    std::int32_t row = -1;
    QString id() const { return QString::number(table.ID(row)); }
    // Digest of the row as this table holds it. It is computed again on each call rather than
    // stored.
    QString digest() const { return RowDigest(table, row); }
};

Loaded Load(const ServerFixture& server, const QString& last)
{
    HttpClient client;
    // Reads the active list through the client's own parser.
    Loaded loaded{LoadActive(client, server)};
    // If several customers share the last name, the last match wins.
    for (std::int32_t r = 0; r < loaded.table.CustomerCount(); ++r)
        if (loaded.table.LN(r) == last)
            loaded.row = r;
    // A missing name is recorded as a failure, but the helper still returns with row -1.
    EXPECT_GE(loaded.row, 0) << "no customer " << last.toStdString();
    return loaded;
}

// The customer save of `loaded` with one field changed and the guards given.
QStringList Save(const Loaded& loaded, const QString& last, const QString& changed,
                 const QStringList& guards)
{
    // Starts from the standard customer form for this id and last name.
    QStringList fields = CustomerFields(loaded.id(), last, u"F"_s);
    // The field name is the text up to and including '='. For example, "txtCY=Dover" gives
    // "txtCY=", and every field with that prefix is replaced by the whole `changed`.
    const QString name = changed.left(changed.indexOf(u'=') + 1);
    for (QString& f : fields)
        if (f.startsWith(name))
            f = changed;
    // The guards go last. A test can therefore swap the RowDigest with `back()`.
    return fields + guards;
}

QString Id(char fill)
{
    // A 32-character value of one repeated character, such as Id('a'). The refusal cases show that
    // 32 lowercase hex digits are taken, while 31 or 33, an uppercase letter or 'z' are refused.
    return QString(32, QChar::fromLatin1(fill));
}

TEST_P(RowDigestTest, CanonicalRecordAndDigestAgreeOverBothCharsetsAndWithTheServer)
{
    QTemporaryDir dir;
    const QString db = FreshDatabase(dir);
    ServerConfig latin1 = ServerFixture::quietConfig();
    latin1.latin1 = true;
    ServerFixture utf8Server(ServerFixture::quietConfig(), db);
    ServerFixture latin1Server(latin1, db);
    HttpClient client;
    QStringList fields = CustomerFields(u"0"_s, u"Müller & Söhne"_s, u" Zoë "_s);
    fields[3] = u"txtBN=Café «Ñandú» & Co  "_s;
    client.Post(utf8Server.address(NewGuy), fields);

    const TCustomerTable overUtf8 = LoadActive(client, utf8Server);
    const TCustomerTable overLatin1 = LoadActive(client, latin1Server);
    ASSERT_EQ(overUtf8.CustomerCount(), 1);
    ASSERT_EQ(overLatin1.CustomerCount(), 1);
    const QString id = QString::number(overUtf8.ID(0));
    // The expected canonical record lists the fields in order, each separated by '©', with blanks
    // and the CRLF inside the address kept as stored.
    const QString expected = id + u"©Müller & Söhne© Zoë ©Café «Ñandú» & Co  ©12 Elm St\r\nSuite 4©"
                                  "Dover©DE©19901©3025550143©©a+b@example.com©Word Of Mouth©"
                                  "CD By Mail©0042©TLR-1=2©Starter (Receipts)©2024-01-15©"
                                  "2024-02-29©2025-12-31©0000-00-00©1"_s;
    EXPECT_EQ(CanonicalRecord(overUtf8, 0), expected);
    EXPECT_EQ(CanonicalRecord(overLatin1, 0), expected);
    // The digest is the lowercase hex SHA-256 of the record's UTF-8 bytes; toHex yields lowercase.
    // Reading over either charset must give this value.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(expected.toUtf8(), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(RowDigest(overUtf8, 0), digest);
    EXPECT_EQ(RowDigest(overLatin1, 0), digest);

    // Each server takes the digest read over the other's charset.
    Loaded loaded{overLatin1, 0};
    // A digest taken from the Latin-1 read is accepted by the UTF-8 server, since both reads give
    // the same record.
    EXPECT_EQ(
        PostFor(client, utf8Server.address(Modify),
                Save(loaded, u"Müller & Söhne"_s, u"txtCY=Dover"_s, {u"RowDigest="_s + digest}))
            .status,
        200);
    // Reloaded because the city changed, so the old digest no longer matches.
    loaded = Load(latin1Server, u"Müller & Söhne"_s);
    EXPECT_EQ(PostFor(client, latin1Server.address(Modify),
                      Save(loaded, u"Müller & Söhne"_s, u"txtCY=Lewes"_s,
                           {u"RowDigest="_s + loaded.digest()}))
                  .status,
              200);
    EXPECT_EQ(Load(utf8Server, u"Müller & Söhne"_s).table.CY(0), u"Lewes");

    // A character beyond Latin-1 reaches a Latin-1 reader as "?": the digest
    // that server expects is that of the record its reader has.
    fields = CustomerFields(u"0"_s, u"Euro €"_s, u"E"_s);
    // The euro sign has no Latin-1 form, so the Latin-1 server lists this customer as "Euro ?".
    // The customer is loaded under that name.
    client.Post(utf8Server.address(NewGuy), fields);
    const Loaded euro = Load(latin1Server, u"Euro ?"_s);
    // The digest of the "?" record is the one this server compares against, so the save is
    // accepted.
    EXPECT_EQ(
        PostFor(client, latin1Server.address(Modify),
                Save(euro, u"Euro €"_s, u"txtCY=Milford"_s, {u"RowDigest="_s + euro.digest()}))
            .status,
        200);
    const Loaded after = Load(utf8Server, u"Euro €"_s);
    // Read back over UTF-8, the customer is still found as "Euro €" and carries the new city.
    EXPECT_EQ(after.table.CY(after.row), u"Milford");
}

TEST_P(RowDigestTest, ASaveOverAChangedRowIsRefusedWithTheStoredRecordUntilItIsBasedOnIt)
{
    ServerFixture server;
    HttpClient client;
    client.Post(server.address(NewGuy), CustomerFields(u"0"_s, u"Alpha"_s, u"F"_s));
    const Loaded first = Load(server, u"Alpha"_s);
    // Both loads see the same row, so both hold the same digest, as two operators would.
    const Loaded second = Load(server, u"Alpha"_s);

    // The first operator saves a new telephone number.
    ASSERT_EQ(
        PostFor(client, server.address(Modify),
                Save(first, u"Alpha"_s, u"txtP1=3025550199"_s, {u"RowDigest="_s + first.digest()}))
            .status,
        200);
    // The stored state after the first save. The refused save below must leave it exactly as it
    // is.
    const QString afterFirst = Snapshot(server);

    // The second, loaded before that, saves an address.
    const QStringList stale =
        Save(second, u"Alpha"_s, u"txtAD=9 Oak Rd"_s, {u"RowDigest="_s + second.digest()});
    const Answer refused = PostFor(client, server.address(Modify), stale);
    ASSERT_EQ(refused.status, 409);
    // Only the first line of the refusal is checked for the message. The rest carries the stored
    // row that ReadChangedRow parses.
    const QString line = refused.text.section(u'\n', 0, 0);
    EXPECT_TRUE(line.startsWith(u"Error: "_s)) << line.toStdString();
    EXPECT_TRUE(line.contains(u"Address, Phone 1 (Pref)."_s)) << line.toStdString();
    EXPECT_TRUE(line.contains(u"nothing was stored"_s)) << line.toStdString();
    EXPECT_EQ(Snapshot(server), afterFirst);

    // The refusal carries the row as it is now stored, parsed as a customer table. It must equal a
    // fresh load.
    const std::optional<ChangedRow> changed = ReadChangedRow(refused.text);
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->current.CustomerCount(), 1);
    EXPECT_EQ(changed->current.P1(0), u"3025550199");
    EXPECT_EQ(CanonicalRecord(changed->current, 0),
              CanonicalRecord(Load(server, u"Alpha"_s).table, 0));

    // Saved again with the digest of the record the refusal carried: a
    // deliberate overwrite, the old telephone number included.
    const QString current = RowDigest(changed->current, 0);
    QStringList deliberate = stale;
    // `back()` is the RowDigest field because Save appends guards after the form fields.
    deliberate.back() = u"RowDigest="_s + current;
    ASSERT_EQ(PostFor(client, server.address(Modify), deliberate).status, 200);
    const Loaded stored = Load(server, u"Alpha"_s);
    EXPECT_EQ(stored.table.AD(stored.row), u"9 Oak Rd");
    // The stale form still holds the form's standard telephone number. The deliberate save
    // therefore overwrites the first operator's number with it.
    EXPECT_EQ(stored.table.P1(stored.row), u"3025550143");

    // A save without the field, and any save to a server that ignores it,
    // is stored as it always was.
    EXPECT_EQ(
        PostFor(client, server.address(Modify), Save(stored, u"Alpha"_s, u"txtCY=Rehoboth"_s, {}))
            .status,
        200);
    EXPECT_EQ(Load(server, u"Alpha"_s).table.CY(0), u"Rehoboth");
    ServerConfig unguarded = ServerFixture::quietConfig();
    unguarded.writeGuards = false;
    // With writeGuards off, a server over the same database ignores RowDigest. The stale form is
    // stored, and its city, the form's standard "Dover", replaces "Rehoboth".
    ServerFixture vendor(unguarded, server.dbPath());
    EXPECT_EQ(PostFor(client, vendor.address(Modify), stale).status, 200);
    EXPECT_EQ(Load(server, u"Alpha"_s).table.CY(0), u"Dover");
}

TEST_P(RowDigestTest, SavesSentAtOnceWithOneDigestStoreExactlyOne)
{
    ServerFixture server;
    {
        HttpClient client;
        client.Post(server.address(NewGuy), CustomerFields(u"0"_s, u"Race"_s, u"F"_s));
    }
    const Loaded loaded = Load(server, u"Race"_s);
    // Eight savers send the same digest with different cities and different RequestIds. The ids
    // keep their requests from being taken as repeats of one another.
    constexpr int Savers = 8;
    // Every thread waits here until all eight have built their form, so the posts leave as close
    // together as possible.
    std::latch ready(Savers);
    std::vector<int> statuses(Savers);
    std::vector<std::thread> threads;
    for (int t = 0; t < Savers; ++t) {
        threads.emplace_back([&, t] {
            HttpClient client;
            const QStringList fields = Save(
                loaded, u"Race"_s, u"txtCY=City "_s + QString::number(t),
                {u"RowDigest="_s + loaded.digest(), u"RequestId="_s + Id("0123456789abcdef"[t])});
            ready.arrive_and_wait();
            statuses[std::size_t(t)] = PostFor(client, server.address(Modify), fields).status;
        });
    }
    for (std::thread& t : threads)
        t.join();

    std::string all;
    for (const int s : statuses)
        all += std::to_string(s) + ' ';
    SCOPED_TRACE(all);
    // The index of the one accepted save tells which city must be stored. For example, a winner at
    // index 3 leaves "City 3".
    const auto winner = std::find(statuses.begin(), statuses.end(), 200);
    ASSERT_NE(winner, statuses.end());
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    // The seven other saves must each be refused as conflicts, none failing any other way.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), Savers - 1);
    EXPECT_EQ(Load(server, u"Race"_s).table.CY(0),
              u"City "_s + QString::number(winner - statuses.begin()));
}

TEST_P(RequestIdTest, ARepeatedWriteGetsItsFirstAnswerAndOneWithOtherFieldsIsRefused)
{
    ServerFixture server;
    HttpClient client;
    client.Post(server.address(NewGuy), CustomerFields(u"0"_s, u"Base"_s, u"F"_s));
    const Loaded base = Load(server, u"Base"_s);
    // This write's customer is named in the query, not in the body.
    const QString dormant = u"/manage/dormantcontact.php?ID="_s + base.id();

    const struct
    {
        QString script;
        QStringList fields;
        QStringList other; // the same write with another value
    } writes[] = {
        {NewGuy, CustomerFields(u"0"_s, u"Added"_s, u"F"_s),
         CustomerFields(u"0"_s, u"Added"_s, u"G"_s)},
        {Modify, Save(base, u"Base"_s, u"txtCY=Seaford"_s, {u"RowDigest="_s + base.digest()}),
         Save(base, u"Base"_s, u"txtCY=Laurel"_s, {u"RowDigest="_s + base.digest()})},
        {SaveCall,
         {u"ID="_s + base.id(), u"direction=Incoming"_s, u"Handler=Anna"_s, u"textarea=Hi"_s},
         {u"ID="_s + base.id(), u"direction=Incoming"_s, u"Handler=Anna"_s, u"textarea=Ho"_s}},
        {dormant, {}, {u"ID=0"_s}},
    };
    // Increments per write, so each kind of write gets its own id: 'a', 'b', 'c', 'd'.
    char fill = 'a';
    for (const auto& w : writes) {
        SCOPED_TRACE(w.script.toStdString());
        const QString id = u"RequestId="_s + Id(fill++);
        const Answer first = PostFor(client, server.address(w.script), w.fields + QStringList{id});
        ASSERT_EQ(first.status, 200) << first.text.toStdString();
        const QString stored = Snapshot(server);

        const Answer again = PostFor(client, server.address(w.script), w.fields + QStringList{id});
        EXPECT_EQ(again.status, 200);
        // A repeat with the same id and fields gets the stored first answer word for word. The
        // snapshot shows that nothing was written again.
        EXPECT_EQ(again.text, first.text);
        EXPECT_EQ(Snapshot(server), stored);

        const Answer other = PostFor(client, server.address(w.script), w.other + QStringList{id});
        // The same id with other values is refused, not taken as a new write.
        EXPECT_EQ(other.status, 409);
        EXPECT_TRUE(other.text.startsWith(u"Error: the earlier save"_s))
            << other.text.toStdString();
        EXPECT_TRUE(other.text.contains(u"these changes were not stored"_s))
            << other.text.toStdString();
        EXPECT_EQ(Snapshot(server), stored);

        // The same number on another script is another request.
        const Answer elsewhere = PostFor(client, server.address(NewGuy),
                                         CustomerFields(u"0"_s, u"Other"_s, u"F"_s) << id);
        // The id alone is enough to refuse a write on another script.
        EXPECT_EQ(elsewhere.status, 409);
        EXPECT_EQ(Snapshot(server), stored);
    }
}

TEST_P(RequestIdTest, TheSameIdWithTheSameFieldsOnAnotherScriptOrCustomerIsAnotherRequest)
{
    ServerFixture server;
    HttpClient client;
    client.Post(server.address(NewGuy), CustomerFields(u"0"_s, u"First"_s, u"F"_s));
    client.Post(server.address(NewGuy), CustomerFields(u"0"_s, u"Second"_s, u"F"_s));
    const Loaded first = Load(server, u"First"_s);
    const Loaded second = Load(server, u"Second"_s);

    // A repeated id whose body is the same but whose query names another
    // customer: answering "moved" would acknowledge a move never made.
    const QString id = u"RequestId="_s + Id('d');
    // The body holds only the id. The customer comes from the query string, so the repeat below
    // differs only there.
    const Answer moved = PostFor(
        client, server.address(u"/manage/dormantcontact.php?ID="_s + first.id()), {id});
    ASSERT_EQ(moved.status, 200) << moved.text.toStdString();
    const QString stored = Snapshot(server);
    const Answer other = PostFor(
        client, server.address(u"/manage/dormantcontact.php?ID="_s + second.id()), {id});
    EXPECT_EQ(other.status, 409) << other.text.toStdString();
    EXPECT_EQ(Snapshot(server), stored);
    // The second customer must still be active: the refused request moved nothing.
    EXPECT_EQ(Load(server, u"Second"_s).table.ACT(Load(server, u"Second"_s).row), 1);

    // The same fields on another script.
    const QStringList fields = CustomerFields(second.id(), u"Second"_s, u"F"_s)
                               << u"RequestId="_s + Id('e');
    // A modify of the second customer with the full form and a new id 'e'.
    const Answer modified = PostFor(client, server.address(Modify), fields);
    ASSERT_EQ(modified.status, 200) << modified.text.toStdString();
    const QString afterModify = Snapshot(server);
    // The same fields and id sent to NewGuy are refused rather than adding a customer.
    const Answer added = PostFor(client, server.address(NewGuy), fields);
    EXPECT_EQ(added.status, 409) << added.text.toStdString();
    EXPECT_EQ(Snapshot(server), afterModify);
}

TEST_P(RequestIdTest, OneAdditionSentManyTimesAtOnceIsStoredOnce)
{
    ServerFixture server;
    // Six identical additions, sharing one RequestId, all released together by the latch.
    constexpr int Senders = 6;
    std::latch ready(Senders);
    std::vector<Answer> answers(Senders);
    std::vector<std::thread> threads;
    for (int t = 0; t < Senders; ++t) {
        threads.emplace_back([&, t] {
            HttpClient client;
            const QStringList fields = CustomerFields(u"0"_s, u"Once"_s, u"F"_s)
                                       << u"RequestId="_s + Id('7');
            ready.arrive_and_wait();
            answers[std::size_t(t)] = PostFor(client, server.address(NewGuy), fields);
        });
    }
    for (std::thread& t : threads)
        t.join();

    HttpClient client;
    // Exactly one customer is stored, and every sender gets the same 200 answer, as if each had
    // sent it alone.
    EXPECT_EQ(LoadActive(client, server).CustomerCount(), 1);
    for (const Answer& a : answers) {
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.text, answers[0].text);
    }
}

TEST_P(WriteGuardsTest, MalformedGuardsAreRefusedAndStoreNothing)
{
    ServerFixture server;
    HttpClient client;
    client.Post(server.address(NewGuy), CustomerFields(u"0"_s, u"Base"_s, u"F"_s));
    const Loaded base = Load(server, u"Base"_s);
    const QString before = Snapshot(server);
    const QString digest = base.digest();

    // An uppercase form, 63 and 65 characters, a non-hex 'g' and an empty value must each be
    // refused. Only 64 lowercase hex digits pass.
    const QString badDigests[] = {digest.toUpper(), digest.left(63), digest + u'0',
                                  digest.left(63) + u'g', u""_s};
    for (const QString& bad : badDigests) {
        const Answer a = PostFor(client, server.address(Modify),
                                 Save(base, u"Base"_s, u"txtCY=X"_s, {u"RowDigest="_s + bad}));
        EXPECT_EQ(a.status, 400) << bad.toStdString();
        EXPECT_TRUE(a.text.contains(u"\"RowDigest\""_s)) << a.text.toStdString();
    }
    const QString badIds[] = {Id('A'), Id('a').left(31), Id('a') + u'a',
                              Id('z'), u"RequestId"_s,   u""_s};
    const struct
    {
        QString script;
        QStringList fields;
    } writes[] = {
        {NewGuy, CustomerFields(u"0"_s, u"New"_s, u"F"_s)},
        {Modify, Save(base, u"Base"_s, u"txtCY=X"_s, {})},
        {SaveCall,
         {u"ID="_s + base.id(), u"direction=Incoming"_s, u"Handler=A"_s, u"textarea=x"_s}},
        {u"/manage/dormantcontact.php?ID="_s + base.id(), {}},
    };
    for (const auto& w : writes) {
        for (const QString& bad : badIds) {
            // Each malformed RequestId is tried on every kind of write. The answer must name the
            // field.
            const Answer a = PostFor(client, server.address(w.script),
                                     w.fields + QStringList{u"RequestId="_s + bad});
            EXPECT_EQ(a.status, 400) << w.script.toStdString() << ' ' << bad.toStdString();
            EXPECT_TRUE(a.text.contains(u"\"RequestId\""_s)) << a.text.toStdString();
        }
    }
    // None of the malformed requests stored anything.
    EXPECT_EQ(Snapshot(server), before);
}

TEST_P(RequestIdTest, AnswersAreKeptForAWeekAndForgottenAfterEightDays)
{
    ServerFixture server;
    HttpClient client;
    const auto add = [&](const QString& last, char id) {
        return PostFor(client, server.address(NewGuy),
                       CustomerFields(u"0"_s, last, u"F"_s) << u"RequestId="_s + Id(id));
    };
    const Answer weekOld = add(u"Week"_s, '1');
    const Answer monthOld = add(u"Month"_s, '2');
    ASSERT_EQ(weekOld.status, 200);
    ASSERT_EQ(monthOld.status, 200);
    // Moves the first answer back seven days and the second back thirty, in seconds, directly in
    // the database.
    const std::string age = "UPDATE request_answers SET stored_at = stored_at - "
                            "CASE request_id WHEN '" +
                            Id('1').toStdString() + "' THEN 7 * 86400 ELSE 30 * 86400 END";
    ExecBehindTheServer(server.dbPath(), age.c_str());
    // The aged rows are cleared only by a later write, which is why this addition comes before the
    // checks.
    ASSERT_EQ(add(u"Today"_s, '3').status, 200); // a write clears out what is too old

    const QString before = Snapshot(server);
    const Answer again = add(u"Week"_s, '1');
    EXPECT_EQ(again.status, 200);
    // A week-old answer is still kept, so the repeat gets it and stores nothing.
    EXPECT_EQ(again.text, weekOld.text);
    EXPECT_EQ(Snapshot(server), before);
    EXPECT_EQ(add(u"Month"_s, '2').status, 200);
    // The month-old answer was cleared, so its id counts as new. Week, Month, Today and the second
    // Month make four customers.
    EXPECT_EQ(LoadActive(client, server).CustomerCount(), 4) << "a month-old number is new again";
}

} // namespace

// The TEST_P suites above run only once instantiated. This macro does that for the row-digest
// suite, and the next two lines for the others.
TILLORA_ON_BOTH_ENGINES(RowDigestTest);
TILLORA_ON_BOTH_ENGINES(RequestIdTest);
TILLORA_ON_BOTH_ENGINES(WriteGuardsTest);
