// The kept answers of repeated writes, behind the server's back: one answer
// per RequestId on either engine, and on both a repeat that arrives while the
// first is still being stored waits for it.

#include "migrations.h"
#include "postgres.h"
#include "write_guards.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace refserver_test;
using namespace std::chrono_literals;

using RequestAnswersTest = EngineTest;

QStringList CallFields(const QString& id, const QString& note, char requestId)
{
    return {u"ID="_s + id, u"direction=Incoming"_s, u"Handler=Anna"_s, u"textarea="_s + note,
            u"RequestId="_s + QString(32, QChar::fromLatin1(requestId))};
}

TEST_P(RequestAnswersTest, TheDatabaseKeepsOneAnswerPerRequestId)
{
    ServerFixture server;
    HttpClient client;
    client.Post(server.address(u"/manage/newguy.php"), CustomerFields(u"0"_s, u"Kept"_s, u"K"_s));
    const QString id = QString::number(LoadActive(client, server).ID(0));
    ASSERT_EQ(PostFor(client, server.address(u"/manage/savecall.php"), CallFields(id, u"Hi"_s, 'a'))
                  .status,
              200);
    // Without the database's own guard, two writers racing with one id
    // could both store: the repeat would then be stored twice.
    bool refused = false;
    try {
        ExecBehindTheServer(server.dbPath(),
                            "INSERT INTO request_answers SELECT * FROM request_answers");
    } catch (const std::exception&) {
        refused = true;
    }
    EXPECT_TRUE(refused) << "a second answer for the same RequestId was taken";
}

// A database as the step before kept answers per user left it, with one
// kept answer: its RequestId with other fields.
void MakeDatabaseOfVersion3(const QString& database, const char* requestId)
{
    const bool postgres = refserver::IsPostgresAddress(database.toStdString());
    std::string sql = "CREATE TABLE schema_version (version integer PRIMARY KEY);\n";
    for (const refserver::Migration& step :
         postgres ? refserver::PostgresMigrations() : refserver::SqliteMigrations())
        if (step.version <= 3)
            sql += step.sql + ("INSERT INTO schema_version VALUES (" +
                               std::to_string(step.version) + ");\n");
    sql += std::string("INSERT INTO request_answers VALUES ('") + requestId +
           "', 'other fields', 'the first answer', " + std::to_string(refserver::SecondsNow()) +
           ");";
    ExecBehindTheServer(database, sql.c_str());
}

// A kept answer is its user's: another user's repeat of the id is a request
// of their own, stored and answered for them. Answers kept before the
// upgrade are anyone's, as they were.
TEST_P(RequestAnswersTest, AKeptAnswerBelongsToTheUserWhoMadeTheRequest)
{
    QTemporaryDir dir;
    const QString database = FreshDatabase(dir);
    MakeDatabaseOfVersion3(database, "dddddddddddddddddddddddddddddddd");
    ServerConfig config = ServerFixture::quietConfig();
    auto parsed = refserver::Credentials::Parse("anna:" + refserver::HashPassword("pw-anna") +
                                                "\nben:" + refserver::HashPassword("pw-ben"));
    config.credentials = std::make_shared<const refserver::Credentials>(
        std::get<refserver::Credentials>(std::move(parsed)));
    ServerFixture server(config, database);
    HttpClient anna(u"anna"_s, u"pw-anna"_s);
    HttpClient ben(u"ben"_s, u"pw-ben"_s);
    anna.Post(server.address(u"/manage/newguy.php"), CustomerFields(u"0"_s, u"Kept"_s, u"K"_s));
    const QString id = QString::number(LoadActive(anna, server).ID(0));
    const QString script = server.address(u"/manage/savecall.php"_s);

    const Answer first = PostFor(anna, script, CallFields(id, u"Hi"_s, 'c'));
    ASSERT_EQ(first.status, 200) << first.text.toStdString();
    const struct
    {
        HttpClient* client;
        QStringList fields;
        int status;
        int calls; // stored after the request
    } steps[] = {
        {&ben, CallFields(id, u"Hi"_s, 'c'), 200, 2},   // ben's own request
        {&ben, CallFields(id, u"Hi"_s, 'c'), 200, 2},   // and his repeat of it
        {&anna, CallFields(id, u"Hi"_s, 'c'), 200, 2},  // anna's repeat
        {&ben, CallFields(id, u"Bye"_s, 'c'), 409, 2},  // his id, other fields
        {&anna, CallFields(id, u"Hi"_s, 'd'), 409, 2},  // kept before the upgrade
        {&ben, CallFields(id, u"Hi"_s, 'd'), 409, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(&step - steps);
        const Answer answer = PostFor(*step.client, script, step.fields);
        EXPECT_EQ(answer.status, step.status) << answer.text.toStdString();
        EXPECT_EQ(LoadCalls(anna, server).CallCount(), step.calls);
    }
    EXPECT_EQ(server.store().auditTrail({}).back().user, "ben");
}

TILLORA_ON_BOTH_ENGINES(RequestAnswersTest);

// The number of the test database's sessions that wait for a lock.
int WaitingForALock(refserver::PgConnection& watcher)
{
    return int(watcher
                   .run("waiting",
                        "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                        "AND datname = current_database()")
                   .integer(0, 0));
}

TEST(PostgresRequestAnswersTest, ARepeatArrivingWhileTheFirstIsStoredWaitsForItsAnswer)
{
    CurrentEngine() = Engine::Postgres;
    ServerFixture server;
    CurrentEngine() = Engine::Sqlite;
    HttpClient client;
    client.Post(server.address(u"/manage/newguy.php"), CustomerFields(u"0"_s, u"Kept"_s, u"K"_s));
    const QString id = QString::number(LoadActive(client, server).ID(0));
    const std::string uri = server.dbPath().toStdString();
    const std::string requestId(32, 'b');

    // The first write of this id, still in its transaction: its answer is
    // stored but not yet committed, and it holds the id's lock as the
    // server's own writes do.
    refserver::PgConnection first(uri);
    first.exec("BEGIN");
    // Without sign-in the user is "-".
    first.run("lock", "SELECT pg_advisory_xact_lock(hashtextextended('-@' || $1, 0))",
              {requestId});
    first.run("answer",
              "INSERT INTO request_answers (user_name, request_id, fingerprint, answer, stored_at) "
              "SELECT '-', $1, 'another request', 'first answer', "
              "extract(epoch from now())::bigint",
              {requestId});

    auto repeat = std::async(std::launch::async, [&] {
        HttpClient other;
        return PostFor(other, server.address(u"/manage/savecall.php"), CallFields(id, u"Hi"_s, 'b'));
    });
    // Once the repeat waits (for the id's lock, or for the answer's row if
    // it took no lock), the first write commits.
    refserver::PgConnection watcher(uri);
    for (int i = 0; i < 1000 && WaitingForALock(watcher) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(WaitingForALock(watcher), 1) << "the repeat never waited for the first write";
    first.exec("COMMIT");

    const Answer answer = repeat.get();
    // The kept answer is another request's: the repeat is refused, not a 500.
    EXPECT_EQ(answer.status, 409) << answer.text.toStdString();
    EXPECT_TRUE(answer.text.startsWith(u"Error: the earlier save"_s)) << answer.text.toStdString();
    EXPECT_EQ(LoadCalls(client, server).CallCount(), 0);
}

// Counts the times an SQLite connection of this process sleeps because
// another holds the lock it needs: the default file system layer with its
// sleep watched, in place while the object lives.
class LockWaitWatch
{
public:
    LockWaitWatch()
    {
        s_real = sqlite3_vfs_find(nullptr);
        s_watched = *s_real;
        s_watched.zName = "lock-wait-watch";
        s_watched.xSleep = [](sqlite3_vfs*, int microseconds) {
            ++s_sleeps;
            return s_real->xSleep(s_real, microseconds);
        };
        s_sleeps = 0;
        sqlite3_vfs_register(&s_watched, 1);
    }
    ~LockWaitWatch()
    {
        sqlite3_vfs_unregister(&s_watched);
        sqlite3_vfs_register(s_real, 1);
    }
    int sleeps() const { return s_sleeps; }

private:
    static inline sqlite3_vfs* s_real = nullptr;
    static inline sqlite3_vfs s_watched{};
    static inline std::atomic<int> s_sleeps{0};
};

// Each guarded write on SQLite looks up its RequestId inside its own write
// transaction: a repeat that waits while the first write is being stored
// finds that write's answer once it may go on. A lookup before the
// transaction would miss it, write again and fail on the kept answer.
TEST(SqliteRequestAnswersTest, ARepeatWaitingForTheFirstWriteFindsItsAnswer)
{
    const LockWaitWatch watch;
    ServerFixture server;
    HttpClient client;
    client.Post(server.address(u"/manage/newguy.php"), CustomerFields(u"0"_s, u"Kept"_s, u"K"_s));
    const QString id = QString::number(LoadActive(client, server).ID(0));
    auto everything = [&] {
        return client.Post(server.address(u"/manage/datapile.php"), {}) +
               client.Post(server.address(u"/manage/dormantpile.php"), {}) +
               client.Post(server.address(u"/manage/callpile.php"), {});
    };
    const QString before = everything();

    const struct
    {
        QString script;
        QStringList fields;
    } writes[] = {
        {u"/manage/newguy.php"_s, CustomerFields(u"0"_s, u"Added"_s, u"F"_s)},
        {u"/manage/modify.php"_s, CustomerFields(id, u"Renamed"_s, u"K"_s)},
        {u"/manage/savecall.php"_s,
         {u"ID="_s + id, u"direction=Incoming"_s, u"Handler=Anna"_s, u"textarea=Hi"_s}},
        {u"/manage/dormantcontact.php?ID="_s + id, {}},
    };
    char fill = 'c';
    for (const auto& w : writes) {
        SCOPED_TRACE(w.script.toStdString());
        const std::string requestId(32, fill);
        const QStringList fields =
            w.fields + QStringList{u"RequestId="_s + QString(32, QChar::fromLatin1(fill++))};

        // The first write of this id, still in its transaction (without
        // sign-in the user is "-").
        refserver::Database first(server.dbPath().toStdString());
        first.exec("BEGIN IMMEDIATE");
        refserver::Statement answer = first.prepare(
            "INSERT INTO request_answers (user_name, request_id, fingerprint, answer, stored_at) "
            "VALUES ('-', ?, 'another request', 'first answer', strftime('%s', 'now'))");
        answer.bind(1, std::string_view(requestId)).step();

        const int sleptBefore = watch.sleeps();
        auto repeat = std::async(std::launch::async, [&] {
            HttpClient other;
            return PostFor(other, server.address(w.script), fields);
        });
        for (int i = 0; i < 1000 && watch.sleeps() == sleptBefore; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_GT(watch.sleeps(), sleptBefore) << "the repeat never waited for the first write";
        first.exec("COMMIT");

        const Answer got = repeat.get();
        EXPECT_EQ(got.status, 409) << got.text.toStdString();
        EXPECT_TRUE(got.text.startsWith(u"Error: the earlier save"_s)) << got.text.toStdString();
        EXPECT_EQ(everything(), before);
    }
}

} // namespace
