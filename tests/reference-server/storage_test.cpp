// The storage engines below the scripts: schema versions, and copying a
// whole database from one engine to the other with the server program.

#include "server_fixture.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace refserver_test;
using refserver::Call;
using refserver::Customer;
using refserver::Snapshot;

Customer Person(const std::string& last, int act = 1)
{
    Customer c;
    c.ln = last;
    c.fn = "Fé & \"Q\"";
    c.st = "DE";
    c.bd = "2024-02-29";
    c.act = act;
    return c;
}

// Customers, calls, and a dormant move that deletes the latest calls: the
// last identifiers handed out are then above the largest stored.
void Fill(Store& store)
{
    for (const char* name : {"Alpha", "beta", "Émile", ""})
        store.addCustomer(Person(name));
    for (std::int64_t id : {1, 2, 3, 3})
        store.saveCall({0, id, "In", "Ann", "2026-12-11", "09:30:00", "note & more"});
    ASSERT_TRUE(store.moveToDormant(3));
}

void ExpectSameData(const Snapshot& a, const Snapshot& b)
{
    EXPECT_EQ(a.customers, b.customers);
    EXPECT_EQ(a.calls, b.calls);
    EXPECT_EQ(a.lastCustomerId, b.lastCustomerId);
    EXPECT_EQ(a.lastCallId, b.lastCallId);
}

struct ProgramRun
{
    int exitCode = -1;
    QString output;
};

ProgramRun Server(const QStringList& arguments,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(environment);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromUtf8(TILLORA_SERVER_PATH), arguments);
    p.waitForFinished(-1);
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

using StorageTest = EngineTest;

TEST_P(StorageTest, IdentifiersFollowTheLastHandedOutAndSurviveACopy)
{
    QTemporaryDir dir;
    const QString from = FreshDatabase(dir);
    Snapshot before;
    {
        const auto store = refserver::OpenStore(from.toStdString());
        Fill(*store);
        before = store->snapshot();
    }
    ASSERT_EQ(before.customers.size(), 4u);
    ASSERT_EQ(before.calls.size(), 2u); // customer 3's two calls went with the move
    EXPECT_EQ(before.lastCallId, 4);
    EXPECT_EQ(before.customers[2].act, -1);
    EXPECT_EQ(before.customers[2].ln, "Émile");

    // Into the other engine, and back again.
    const QString other = GetParam() == Engine::Sqlite
                              ? QString::fromStdString(PostgresCluster::Shared().createDatabase())
                              : dir.filePath(u"copy.sqlite"_s);
    const QString back = GetParam() == Engine::Sqlite
                             ? dir.filePath(u"back.sqlite"_s)
                             : QString::fromStdString(PostgresCluster::Shared().createDatabase());
    for (const auto& [source, target] : {std::pair{from, other}, std::pair{other, back}}) {
        const ProgramRun copy = Server({u"--copy-db"_s, source, target});
        ASSERT_EQ(copy.exitCode, 0) << copy.output.toStdString();
        EXPECT_TRUE(copy.output.contains(u"copied 4 customers and 2 calls"))
            << copy.output.toStdString();
    }
    for (const QString& copy : {other, back}) {
        const auto store = refserver::OpenStore(copy.toStdString());
        ExpectSameData(store->snapshot(), before);
        EXPECT_EQ(store->addCustomer(Person("Next")), 5);
        EXPECT_EQ(store->saveCall({0, 1, "Out", "Bo", "2026-12-11", "10:00:00", ""}), 5)
            << "a deleted call's number is not handed out again";
    }

    // A target that holds data is refused and left as it was.
    const ProgramRun again = Server({u"--copy-db"_s, from, other});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.output.contains(u"already holds data")) << again.output.toStdString();
    EXPECT_EQ(refserver::OpenStore(other.toStdString())->snapshot().customers.size(), 5u);
}

TEST_P(StorageTest, ANewerSchemaIsRefusedAndTheCurrentOneIsKept)
{
    QTemporaryDir dir;
    const QString db = FreshDatabase(dir);
    refserver::OpenStore(db.toStdString())->addCustomer(Person("Kept"));
    // Opening again applies nothing twice.
    EXPECT_EQ(refserver::OpenStore(db.toStdString())->snapshot().customers.size(), 1u);

    ExecBehindTheServer(db, "INSERT INTO schema_version (version) VALUES (999)");
    try {
        refserver::OpenStore(db.toStdString());
        ADD_FAILURE() << "a schema from a newer server was opened";
    } catch (const refserver::DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("schema version 999, newer than this server knows"),
                  std::string::npos)
            << e.what();
    }
}

TILLORA_ON_BOTH_ENGINES(StorageTest);

// A write that loses to a concurrent one with a serialization failure runs
// again. Under the default isolation the counter's row lock makes writers
// wait instead; a database set to SERIALIZABLE turns the wait into the
// failure, which the test provokes by holding the counter row itself.
TEST(PostgresStoreTest, AWriteThatLosesASerializationConflictIsRunAgain)
{
    const std::string uri = PostgresCluster::Shared().createDatabase();
    const std::string name = uri.substr(uri.rfind('/') + 1);
    const auto store = refserver::OpenStore(uri);
    refserver::PgConnection(uri).exec(
        ("ALTER DATABASE " + name + " SET default_transaction_isolation TO 'serializable'")
            .c_str());
    // A fresh store: connections take the setting when they open.
    const auto serializable = refserver::OpenStore(uri);

    refserver::PgConnection rival(uri);
    rival.exec("BEGIN");
    rival.exec("UPDATE id_counters SET last = last + 1 WHERE name = 'customers'");
    std::int64_t id = 0;
    std::string failure;
    std::thread writer([&] {
        try {
            id = serializable->addCustomer(Person("Patient"));
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });

    // The writer waits for the rival's row lock.
    refserver::PgConnection watch(uri);
    while (watch
               .run("waiting", "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                               "current_database() AND wait_event_type = 'Lock'")
               .integer(0, 0) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rival.exec("COMMIT"); // the writer's update now fails with 40001
    writer.join();

    EXPECT_EQ(failure, "");
    EXPECT_EQ(id, 2) << "the rival took number 1";
    const Snapshot after = store->snapshot();
    ASSERT_EQ(after.customers.size(), 1u);
    EXPECT_EQ(after.customers[0].ln, "Patient");
    EXPECT_EQ(after.lastCustomerId, 2);
}

TEST(SqliteSchemaTest, ADatabaseOfTheUnversionedLayoutIsUpgradedInPlace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"old.sqlite"_s);
    // The layout as it was before schema versions, with a deleted call.
    ExecBehindTheServer(path, R"sql(
CREATE TABLE customers (
    id  INTEGER PRIMARY KEY AUTOINCREMENT,
    ln  TEXT NOT NULL, fn TEXT NOT NULL, bn TEXT NOT NULL, ad TEXT NOT NULL,
    cy  TEXT NOT NULL, st TEXT NOT NULL, zp TEXT NOT NULL, p1 TEXT NOT NULL,
    p2  TEXT NOT NULL, em TEXT NOT NULL, ho TEXT NOT NULL, dv TEXT NOT NULL,
    sn  TEXT NOT NULL, pk TEXT NOT NULL, pm TEXT NOT NULL,
    bd  TEXT, dd TEXT, ani TEXT, pd TEXT,
    act INTEGER NOT NULL CHECK (act IN (-1, 0, 1))
);
CREATE TABLE calls (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    customer_id INTEGER NOT NULL REFERENCES customers(id),
    direction   TEXT NOT NULL,
    handler     TEXT NOT NULL,
    call_date   TEXT NOT NULL,
    call_time   TEXT NOT NULL,
    text        TEXT NOT NULL
);
CREATE INDEX calls_by_customer ON calls(customer_id);
INSERT INTO customers VALUES (7, 'Old', 'Timer', '', '', '', 'OH', '', '', '', '', '', '', '',
    '', '', NULL, '2020-01-01', NULL, NULL, 0);
INSERT INTO calls VALUES (1, 7, 'In', 'Ann', '2020-01-02', '08:00:00', 'kept');
INSERT INTO calls VALUES (2, 7, 'In', 'Ann', '2020-01-02', '08:05:00', 'deleted');
DELETE FROM calls WHERE id = 2;
)sql");

    ServerFixture server(ServerFixture::quietConfig(), path);
    HttpClient client;
    const TCustomerTable table = LoadActive(client, server);
    ASSERT_EQ(table.CustomerCount(), 1);
    EXPECT_EQ(table.LN(0), u"Old");
    EXPECT_EQ(table.DD(0), u"2020-01-01");
    EXPECT_EQ(LoadCalls(client, server).CallCount(), 1);
    client.Post(server.address(u"/manage/savecall.php"),
                {u"ID=7"_s, u"direction=Out"_s, u"Handler=Bo"_s, u"textarea=new"_s});
    EXPECT_EQ(server.store().calls().back().id, 3);
    EXPECT_EQ(server.store().addCustomer(Person("New")), 8);

    refserver::Database db(path.toStdString());
    refserver::Statement version = db.prepare("SELECT group_concat(version) FROM schema_version");
    ASSERT_TRUE(version.step());
    EXPECT_EQ(version.text(0), "1,2,3,4");
}

TEST(DatabaseOptionTest, BadSourcesAndTargetsAreRefusedAndNothingIsMade)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(u"missing.sqlite"_s);
    const QString target = dir.filePath(u"target.sqlite"_s);
    const struct
    {
        QStringList arguments;
        int exitCode;
        QString message;
    } cases[] = {
        {{u"--copy-db"_s, missing, target}, 1, u"there is no database file"_s},
        {{u"--copy-db"_s, target, target}, 2, u"two different databases"_s},
        {{u"--copy-db"_s, missing}, 2, u"--copy-db needs two databases"_s},
        {{u"--copy-db"_s, missing, u"postgresql://u:pw-7Rq2@127.0.0.1:1/db"_s}, 2,
         u"must not carry the password"_s},
        {{u"--copy-db"_s, missing, u"postgresql://u@127.0.0.1:1/db?password=pw-7Rq2"_s}, 2,
         u"must not carry the password"_s},
        // libpq's keyword form is no file name; its password is refused alike.
        {{u"--db"_s, u"host=127.0.0.1 dbname=db password=secret"_s}, 2,
         u"--db must not carry the password"_s},
        {{u"--db"_s, u"password=secret"_s}, 2, u"--db must not carry the password"_s},
        {{u"--copy-db"_s, missing, u"host=127.0.0.1 password='secret'"_s}, 2,
         u"--db must not carry the password"_s},
        {{u"--db"_s, u"postgresql://u@[bad"_s}, 2, u"is not a PostgreSQL connection URI"_s},
        {{u"--db"_s, u"postgresql://u:pw-7Rq2@[bad"_s}, 2, u"is not a PostgreSQL connection URI"_s},
        {{u"--copy-db"_s, missing, target, u"--demo"_s}, 2, u"cannot be combined"_s},
    };
    for (const auto& c : cases) {
        const ProgramRun run = Server(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(run.output.contains(c.message)) << run.output.toStdString();
        EXPECT_FALSE(run.output.contains(u"pw-7Rq2")) << run.output.toStdString();
    }
    EXPECT_FALSE(std::filesystem::exists(missing.toStdString()));
}

// The URI names no password; libpq takes it from the password file, and
// what the URI leaves out from the PG* variables.
TEST(DatabaseOptionTest, ThePasswordComesFromThePasswordFileNeverFromTheAddress)
{
    PostgresCluster& cluster = PostgresCluster::Shared();
    refserver::PgConnection(cluster.uri("postgres"))
        .exec("CREATE ROLE tillora_staff LOGIN PASSWORD 'pw-in-file'");
    const std::string target = cluster.createDatabase("tillora_staff");
    const QString name = QString::fromStdString(target.substr(target.rfind('/') + 1));

    QTemporaryDir dir;
    const QString source = dir.filePath(u"source.sqlite"_s);
    {
        const auto store = refserver::OpenStore(source.toStdString());
        store->addCustomer(Person("One"));
        store->addCustomer(Person("Two"));
    }
    auto passwordFile = [&](const QString& password) {
        const QString path = dir.filePath(u"pgpass-"_s + password);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(u"127.0.0.1:%1:%2:tillora_staff:%3\n"_s.arg(cluster.port()).arg(name, password)
                       .toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return path;
    };

    QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
    for (const QString& variable : {u"PGPASSFILE"_s, u"PGPASSWORD"_s, u"PGHOST"_s, u"PGPORT"_s,
                                    u"PGUSER"_s, u"PGDATABASE"_s})
        bare.remove(variable);
    bare.insert(u"HOME"_s, dir.path()); // no ~/.pgpass
    QProcessEnvironment wrong = bare;
    wrong.insert(u"PGPASSFILE"_s, passwordFile(u"not-the-pw"_s));
    QProcessEnvironment right = bare;
    right.insert(u"PGPASSFILE"_s, passwordFile(u"pw-in-file"_s));
    right.insert(u"PGHOST"_s, u"127.0.0.1"_s);
    right.insert(u"PGPORT"_s, QString::number(cluster.port()));

    const QString full = QString::fromStdString(target);
    const QString hostless = u"postgresql://tillora_staff@/"_s + name;
    const struct
    {
        const QProcessEnvironment* environment;
        QString address;
        int exitCode;
        QString message;
    } cases[] = {
        {&bare, full, 1, u"no password supplied"_s},
        {&wrong, full, 1, u"password authentication failed"_s},
        {&right, hostless, 0, u"copied 2 customers and 0 calls"_s},
    };
    for (const auto& c : cases) {
        const ProgramRun run = Server({u"--copy-db"_s, source, c.address}, *c.environment);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(c.message)) << run.output.toStdString();
        EXPECT_FALSE(run.output.contains(u"pw-in-file"_s)) << run.output.toStdString();
    }
    refserver::PgConnection owner(cluster.uri(name.toStdString()));
    EXPECT_EQ(owner.run("count", "SELECT count(*) FROM customers").integer(0, 0), 2);
}

TEST(DatabaseOptionTest, AnUnreachablePostgresServerIsNamed)
{
    QTemporaryDir dir;
    const ProgramRun run = Server({u"--listen"_s, u"127.0.0.1:0"_s, u"--db"_s,
                            u"postgresql://postgres@127.0.0.1:1/none"_s});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.output.contains(u"cannot connect to PostgreSQL at postgresql://postgres@127.0.0.1:1/none"))
        << run.output.toStdString();
}

} // namespace
