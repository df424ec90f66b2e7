// tillora-server --backup: a copy of a running SQLite database that holds
// every acknowledged write, put in place whole; what it refuses.

#include "server_fixture.h"

#include "database.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QProcess>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace refserver_test;
namespace fs = std::filesystem;

struct ProgramRun
{
    int exitCode = -1;
    QString output;
};

// Runs the built server binary with the given arguments and waits with no time limit, so a hung
// backup hangs the test rather than passing. Standard output and standard error are merged, so the
// expected messages are found on either stream.
ProgramRun Server(const QStringList& arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromUtf8(TILLORA_SERVER_PATH), arguments);
    p.waitForFinished(-1);
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

// Last names of the customers in an SQLite file.
std::set<std::string> LastNames(const std::string& path)
{
    // The set drops duplicates and ignores row order, so two files compare equal when they hold
    // the same last names.
    refserver::Database db(path);
    refserver::Statement s = db.prepare("SELECT ln FROM customers");
    std::set<std::string> names;
    while (s.step())
        names.insert(s.text(0));
    return names;
}

std::string IntegrityOf(const std::string& path)
{
    refserver::Database db(path);
    refserver::Statement s = db.prepare("PRAGMA integrity_check");
    return s.step() ? s.text(0) : "no answer";
}

TEST(BackupTest, ACopyTakenWhileFourWritersRunHoldsEveryAcknowledgedWrite)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(u"live.sqlite"_s);
    ServerFixture server(ServerFixture::quietConfig(), database);
    const QString backups = dir.filePath(u"backups"_s);
    ASSERT_TRUE(QDir().mkpath(backups));
    const QString target = backups + u"/copy.sqlite"_s;
    // The target already exists with non-database text, so a passing test also shows that the
    // backup replaces an earlier file rather than refusing it.
    std::ofstream(target.toStdString()) << "an older copy";

    std::mutex mutex;
    std::set<std::string> acknowledged;
    std::atomic<bool> stop = false;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            HttpClient client;
            for (int n = 0; !stop; ++n) {
                const QString name = u"W%1-%2"_s.arg(w).arg(n);
                client.Post(server.address(u"/manage/newguy.php"),
                            CustomerFields(u"0"_s, name, u"F"_s));
                std::lock_guard lock(mutex);
                acknowledged.insert(name.toStdString());
            }
        });
    // Returns a copy taken under the lock, so callers can read it while the writers keep
    // inserting.
    const auto acknowledgedNow = [&] {
        std::lock_guard lock(mutex);
        return acknowledged;
    };
    // Enough writes that some sit in the write-ahead log, not the file.
    while (acknowledgedNow().size() < 200)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // Every name in this snapshot was answered before the backup started, so each one must be in
    // the copy. Names answered while the backup ran may or may not be.
    const std::set<std::string> before = acknowledgedNow();
    const ProgramRun run = Server({u"--backup"_s, u"--db"_s, database, target});
    const std::size_t during = acknowledgedNow().size();
    // Writers are stopped only after the backup process has exited, so the copy is taken from a
    // database that is being written to the whole time.
    stop = true;
    for (std::thread& writer : writers)
        writer.join();
    // The exit code is checked before the copy is opened; on failure the server's output is
    // printed.
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(u"backed up "_s)) << run.output.toStdString();

    EXPECT_EQ(IntegrityOf(target.toStdString()), "ok");
    const std::set<std::string> copied = LastNames(target.toStdString());
    for (const std::string& name : before)
        EXPECT_TRUE(copied.contains(name)) << name << " was acknowledged but is not in the copy";
    // After the joins every answered post has been recorded, so the copy cannot hold more names
    // than the set.
    EXPECT_LE(copied.size(), acknowledgedNow().size());
    EXPECT_GT(acknowledgedNow().size(), during - 1) << "the writers ran on";

    // The copy is the backup user's alone, one file, nothing left beside it.
    EXPECT_EQ(fs::status(target.toStdString()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Hidden entries are listed too, so a temporary file or an SQLite side file left next to the
    // copy would fail this check.
    EXPECT_EQ(QDir(backups).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"copy.sqlite"_s});
}

TEST(BackupTest, WhatCannotBeCopiedIsRefusedAndTheTargetIsLeftAlone)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(u"live.sqlite"_s);
    // Creates a real SQLite store for the cases that must fail for some other reason than a bad
    // source.
    refserver::OpenStore(database.toStdString());
    const QString text = dir.filePath(u"notes.txt"_s);
    std::ofstream(text.toStdString()) << "not a database, but long enough to be read as one "
                                      << std::string(5000, 'x');
    const QString folder = dir.filePath(u"out"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = folder + u"/copy.sqlite"_s;
    // This marker text must survive every refused case unchanged, which shows that no case
    // truncated or replaced the target.
    std::ofstream(target.toStdString()) << "the last good copy";

    // In this table, exit code 2 goes with the command-line cases: a PostgreSQL URL, a missing
    // TARGET, no --backup and --demo added. Exit code 1 goes with failures found while running: a
    // missing or non-database source, an unmakeable target folder, and a target that is a folder.
    const struct
    {
        QStringList arguments;
        int exitCode;
        QString message;
    } cases[] = {
        {{u"--backup"_s, u"--db"_s, u"postgresql://u@127.0.0.1:1/db"_s, target}, 2,
         u"pg_dump"_s},
        {{u"--backup"_s, u"--db"_s, dir.filePath(u"missing.sqlite"_s), target}, 1,
         u"there is no database file"_s},
        {{u"--backup"_s, u"--db"_s, text, target}, 1, u"cannot copy"_s},
        {{u"--backup"_s, u"--db"_s, database, dir.filePath(u"nowhere/copy.sqlite"_s)}, 1,
         u"cannot make a file in"_s},
        {{u"--backup"_s, u"--db"_s, database, folder}, 1, u"is a folder"_s},
        {{u"--backup"_s, u"--db"_s, database}, 2, u"--backup needs TARGET"_s},
        {{u"--db"_s, database, target}, 2, u"unknown option"_s},
        {{u"--backup"_s, u"--db"_s, database, target, u"--demo"_s}, 2,
         u"cannot be combined"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const ProgramRun run = Server(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(c.message)) << run.output.toStdString();
        // The target is reread after every case, so a later case cannot hide damage done by an
        // earlier one.
        std::ifstream kept(target.toStdString());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the last good copy");
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{u"copy.sqlite"_s});
    }
    // A refused backup of a missing file must not create that file as a side effect of opening it.
    EXPECT_FALSE(fs::exists(dir.filePath(u"missing.sqlite"_s).toStdString()));
}

// The packaged daily script: a new copy named by its time, the newest seven
// of its own copies kept, anything else in the folder left alone.
TEST(BackupTest, TheDailyScriptKeepsTheNewestSevenCopies)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(u"live.sqlite"_s);
    // The live store holds exactly one customer, so the new copy can be recognised by its content.
    refserver::OpenStore(database.toStdString())->addCustomer({.ln = "Kept"});
    const QString backups = dir.filePath(u"backups"_s);
    ASSERT_TRUE(QDir().mkpath(backups));
    QStringList old;
    // Nine copies for days 1 to 9. Their names share a fixed prefix, so sorting by name also sorts
    // them by time.
    for (int day = 1; day <= 9; ++day)
        old << u"tillora-2026010%1T000000Z.sqlite"_s.arg(day);
    // Neither name matches the pattern used at the count below, so the script must leave both
    // alone.
    const QStringList others = {u"notes.txt"_s, u"tillora-by-hand.sqlite"_s};
    for (const QString& name : old + others)
        std::ofstream((backups + u'/' + name).toStdString()) << "old";

    // Puts the built server's directory first on PATH, so a program looked up by name from the
    // script resolves to the binary under test.
    const auto run = [&](const QString& keep) {
        QProcess script;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PATH"_s,
                           QFileInfo(QString::fromUtf8(TILLORA_SERVER_PATH)).path() + u':' +
                               environment.value(u"PATH"_s));
        environment.insert(u"TILLORA_DB"_s, database);
        environment.insert(u"TILLORA_BACKUP_DIR"_s, backups);
        // A null QString, as passed by run({}), leaves TILLORA_BACKUP_KEEP unset, so the script's
        // default count applies.
        if (!keep.isNull())
            environment.insert(u"TILLORA_BACKUP_KEEP"_s, keep);
        script.setProcessEnvironment(environment);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QString::fromUtf8(TILLORA_BACKUP_SCRIPT_PATH), {});
        script.waitForFinished(-1);
        return ProgramRun{script.exitCode(), QString::fromUtf8(script.readAll())};
    };
    // Zero, a non-number and a negative keep count must each exit with 2. All eleven files must
    // remain, so nothing is deleted before the value is checked.
    for (const QString& bad : {u"0"_s, u"x"_s, u"-1"_s}) {
        const ProgramRun refused = run(bad);
        EXPECT_EQ(refused.exitCode, 2) << bad.toStdString();
        EXPECT_EQ(QDir(backups).entryList(QDir::Files).size(), old.size() + others.size());
    }
    const ProgramRun done = run({});
    ASSERT_EQ(done.exitCode, 0) << done.output.toStdString();

    // The pattern matches only timestamped copies, and QDir::Name sorts them oldest first.
    QStringList made = QDir(backups).entryList({u"tillora-*Z.sqlite"_s}, QDir::Files, QDir::Name);
    ASSERT_EQ(made.size(), 7) << made.join(u' ').toStdString();
    // The new copy is the last name in sort order and must not be one of the nine old names.
    const QString copy = made.takeLast();
    EXPECT_FALSE(old.contains(copy));
    // old.mid(3) is days 4 to 9, six files. Together with the new copy that makes seven; days 1 to
    // 3 were deleted.
    EXPECT_EQ(made, old.mid(3)) << "the newest old ones stay";
    EXPECT_EQ(LastNames((backups + u'/' + copy).toStdString()), std::set<std::string>{"Kept"});
    for (const QString& name : others)
        EXPECT_TRUE(QFileInfo::exists(backups + u'/' + name)) << name.toStdString();
}

} // namespace
