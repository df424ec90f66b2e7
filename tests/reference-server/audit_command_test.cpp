// tillora-server --audit, the program itself: the trail printed oldest
// first under its header, tab-separated with the escapes, selected by
// customer, user and day; bad option values refused; and --copy-db taking
// the trail along between the engines.

#include "server_fixture.h"

#include <QProcess>

#include <filesystem>

namespace {

using namespace refserver_test;

using AuditCommandTest = EngineTest;

// Result of one run of the server program; exitCode stays -1 until Server fills it from a finished
// process.
struct ProgramRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the program with the given arguments and blocks until it exits, since -1 means no
// timeout. Both streams are read only after that and decoded as UTF-8, so out holds everything the
// run printed and can be compared whole.
ProgramRun Server(const QStringList& arguments)
{
    QProcess p;
    p.start(QString::fromUtf8(TILLORA_SERVER_PATH), arguments);
    p.waitForFinished(-1);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The first line --audit prints. Its eight tab-separated names fix the column indexes the tests
// use: 0 time, 1 user, 3 action, 4 customer.
const QString Header = u"time\tuser\taddress\taction\tcustomer\tfield\tbefore\tafter"_s;

// Some writes by two operators, one of them with every character the
// printed trail escapes.
void Write(ServerFixture& server)
{
    HttpClient anna(u"anna"_s, u"pw-anna"_s);
    HttpClient ben(u"ben"_s, u"pw-ben"_s);
    // The later posts name customers 1 and 2 by number, so these two adds must come first and in
    // this order on a fresh database.
    anna.Post(server.address(u"/manage/newguy.php"_s), CustomerFields(u"0"_s, u"Lee"_s, u"A"_s));
    ben.Post(server.address(u"/manage/newguy.php"_s), CustomerFields(u"0"_s, u"Ray"_s, u"B"_s));
    // The call text holds a tab, CR LF and a backslash, so its printed form shows each escape.
    anna.Post(server.address(u"/manage/savecall.php"_s),
              {u"ID=2"_s, u"direction=In"_s, u"Handler=Anna"_s, u"textarea=a\tb\r\nc \\ d"_s});
    ben.Post(server.address(u"/manage/modify.php"_s), CustomerFields(u"1"_s, u"Lee"_s, u"Al"_s));
    // Moving customer 2 to dormant removes anna's call, so the newest rows carry that call as
    // their before value.
    ben.Post(server.address(u"/manage/dormantcontact.php?ID=2"_s), {});
}

// Quiet config with users anna and ben, whose passwords are pw-anna and pw-ben. std::get throws if
// Parse returned its error alternative instead of Credentials.
ServerConfig AnnaAndBen()
{
    ServerConfig config = ServerFixture::quietConfig();
    auto parsed = refserver::Credentials::Parse("anna:" + refserver::HashPassword("pw-anna") +
                                                "\nben:" + refserver::HashPassword("pw-ben"));
    config.credentials = std::make_shared<const refserver::Credentials>(
        std::get<refserver::Credentials>(std::move(parsed)));
    return config;
}

// Splits every printed line at its tabs. A value holding a raw tab would give more than eight
// columns, which the eight-column check catches.
QList<QStringList> Columns(const QStringList& lines)
{
    QList<QStringList> rows;
    for (const QString& line : lines)
        rows.append(line.split(u'\t'));
    return rows;
}

TEST_P(AuditCommandTest, PrintsTheTrailOldestFirstEscapedAndSelected)
{
    ServerFixture server(AnnaAndBen());
    Write(server);
    const std::vector<refserver::AuditRow> stored = server.store().auditTrail({});

    // --audit comes before --db here and after it in the filtered runs, so both option orders must
    // work.
    const ProgramRun all = Server({u"--audit"_s, u"--db"_s, server.dbPath()});
    ASSERT_EQ(all.exitCode, 0) << all.err.toStdString();
    ASSERT_TRUE(all.out.endsWith(u'\n'));
    // chopped(1) drops the final newline, so split gives no empty last element.
    const QStringList lines = all.out.chopped(1).split(u'\n');
    // One printed line per stored row, plus the header.
    ASSERT_EQ(lines.size(), qsizetype(stored.size()) + 1) << all.out.toStdString();
    EXPECT_EQ(lines.front(), Header);
    const QList<QStringList> rows = Columns(lines.mid(1));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 8) << lines[i + 1].toStdString();
        // Rows print in the order auditTrail({}) returns them, so each time column matches the
        // stored row at the same index.
        EXPECT_EQ(rows[i][0].toStdString(), stored[std::size_t(i)].time);
        EXPECT_EQ(rows[i][4], u"%1"_s.arg(stored[std::size_t(i)].customerId));
    }
    // Oldest first: the adds, the call, the modify, the move.
    EXPECT_EQ(rows.front()[3], u"add");
    EXPECT_EQ(rows.back()[3], u"dormant");
    // Each line without its time.
    QStringList untimed;
    for (const QString& line : lines.mid(1))
        untimed.append(line.section(u'\t', 1));
    // The printed form of anna's call: a tab becomes \t, CR LF becomes \r\n, and a backslash is
    // doubled.
    const QString call = u"In©Anna©a\\tb\\r\\nc \\\\ d"_s;
    EXPECT_TRUE(untimed.contains(u"anna\t127.0.0.1\tcall\t2\tcall\t\t"_s + call))
        << all.out.toStdString();
    // The last row is the removed call, and its before value is the stored call with its date and
    // time in front. These leading bytes are that prefix, so stamp followed by call gives the
    // printed before column.
    const QString stamp = QString::fromStdString(stored.back().before.substr(0, 22));
    EXPECT_TRUE(untimed.contains(u"ben\t127.0.0.1\tdormant\t2\tcall\t"_s + stamp + call + u'\t'))
        << all.out.toStdString();
    EXPECT_TRUE(untimed.contains(u"anna\t127.0.0.1\tadd\t1\tAD\t\t12 Elm St\\r\\nSuite 4"_s));

    // The date part of the oldest time, so --since with it keeps every row written in this run.
    const QString today = rows.front()[0].left(10);
    const struct
    {
        QStringList arguments;
        std::function<bool(const QStringList&)> selects;
    } cases[] = {
        {{u"--customer"_s, u"2"_s}, [](const QStringList& r) { return r[4] == u"2"; }},
        {{u"--user"_s, u"ben"_s}, [](const QStringList& r) { return r[1] == u"ben"; }},
        {{u"--user"_s, u"anna"_s, u"--customer"_s, u"2"_s},
         [](const QStringList& r) { return r[1] == u"anna" && r[4] == u"2"; }},
        {{u"--since"_s, today}, [](const QStringList&) { return true; }},
        {{u"--since"_s, u"2999-12-31"_s}, [](const QStringList&) { return false; }},
        {{u"--customer"_s, u"77"_s}, [](const QStringList&) { return false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        // The expected output is the header plus the matching unfiltered lines, unchanged and in
        // the same order. A filter that selects nothing prints only the header.
        QStringList expected{Header};
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (c.selects(rows[i]))
                expected.append(lines[i + 1]);
        const ProgramRun run =
            Server(QStringList{u"--db"_s, server.dbPath(), u"--audit"_s} + c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, expected.join(u'\n') + u'\n');
    }
}

TILLORA_ON_BOTH_ENGINES(AuditCommandTest);

// Each bad value must exit with status 2, name the problem on standard error and print nothing on
// standard output. A missing database file exits with status 1 instead.
TEST(AuditOptionsTest, BadValuesAreRefusedWithStatusTwo)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(u"missing.sqlite"_s);
    // Among the refusals: a negative or absent customer number, an impossible day, a month without
    // its leading zero, a name with a space, a 65-character name, a filter without --audit, and
    // --audit together with --copy-db.
    const struct
    {
        QStringList arguments;
        int exitCode;
        QString message;
    } cases[] = {
        {{u"--audit"_s, u"--customer"_s, u"abc"_s}, 2, u"--customer needs a customer number"_s},
        {{u"--audit"_s, u"--customer"_s, u"-3"_s}, 2, u"--customer needs a customer number"_s},
        {{u"--audit"_s, u"--customer"_s}, 2, u"--customer needs a customer number"_s},
        {{u"--audit"_s, u"--since"_s, u"2026-02-30"_s}, 2, u"--since needs a date"_s},
        {{u"--audit"_s, u"--since"_s, u"2026-1-01"_s}, 2, u"--since needs a date"_s},
        {{u"--audit"_s, u"--since"_s, u"12/11/2026"_s}, 2, u"--since needs a date"_s},
        {{u"--audit"_s, u"--user"_s, u"a b"_s}, 2, u"--user needs a user name"_s},
        {{u"--audit"_s, u"--user"_s, QString(65, u'a')}, 2, u"--user needs a user name"_s},
        {{u"--customer"_s, u"1"_s}, 2, u"go with --audit"_s},
        {{u"--audit"_s, u"--copy-db"_s, missing, u"x.sqlite"_s}, 2, u"separate commands"_s},
        {{u"--audit"_s, u"--db"_s, missing}, 1, u"there is no database file"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const ProgramRun run = Server(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_EQ(run.out, QString());
    }
    // No run, not even the one naming it with --db, may create the missing database file.
    EXPECT_FALSE(std::filesystem::exists(missing.toStdString()));
}

// The trail goes along with a copy, SQLite to PostgreSQL and back, row for
// row and in its order.
TEST(AuditCopyTest, TheTrailGoesAlongWithACopyBothWays)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(u"first.sqlite"_s);
    const QString back = dir.filePath(u"back.sqlite"_s);
    // A fresh PostgreSQL database from the shared cluster, used as the middle stop of the round
    // trip.
    const QString postgres = QString::fromStdString(PostgresCluster::Shared().createDatabase());
    std::vector<refserver::AuditRow> original;
    {
        // The fixture's scope closes before any copy runs, so the server has finished writing to
        // the first file.
        ServerFixture server(AnnaAndBen(), first);
        Write(server);
        original = server.store().auditTrail({});
    }
    ASSERT_FALSE(original.empty());
    // The trail printed from the first database is the reference that each copy must print
    // exactly.
    const QString printed = Server({u"--audit"_s, u"--db"_s, first}).out;
    // SQLite to PostgreSQL, then PostgreSQL to a new SQLite file.
    for (const auto& [from, to] : {std::pair{first, postgres}, std::pair{postgres, back}}) {
        SCOPED_TRACE(to.toStdString());
        const ProgramRun copy = Server({u"--copy-db"_s, from, to});
        ASSERT_EQ(copy.exitCode, 0) << copy.err.toStdString();
        // Whole rows, times and addresses included, must equal the original ones in the original
        // order.
        EXPECT_EQ(refserver::OpenStore(to.toStdString())->auditTrail({}), original);
        EXPECT_EQ(Server({u"--audit"_s, u"--db"_s, to}).out, printed);
    }
}

} // namespace
