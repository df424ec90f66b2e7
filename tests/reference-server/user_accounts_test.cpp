// tillora-server --add-user and --remove-user, the program itself, and a
// running server taking the changed users file without a restart.

#include "server_fixture.h"

#include "credentials.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cstring>
#include <filesystem>
#include <thread>

#include <pty.h>
#include <termios.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace refserver_test;
using namespace std::chrono_literals;

// Outcome of one run of the server binary. exitCode stays -1 unless the process reports one, and
// both streams are decoded as UTF-8.
struct ProgramRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the built binary and feeds `input` on standard input. It waits with no timeout (-1), so a
// program that never ends hangs the test instead of failing it.
ProgramRun Server(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess p;
    p.start(QString::fromUtf8(TILLORA_SERVER_PATH), arguments);
    p.write(input);
    // Closing standard input gives the program end of input after `input`. This is how the "no
    // input" case reaches the program as an empty password.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// An unreadable file yields the marker text instead of empty bytes, so a vanished file cannot
// compare equal to an expected empty file.
QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Being an ASSERT inside a void helper, a failed open returns only from this helper; the
    // calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

std::string Basic(const std::string& user, const std::string& password)
{
    // Builds the HTTP Basic Authorization value: "Basic " followed by base64 of "user:password".
    return "Basic " + QByteArray::fromStdString(user + ":" + password).toBase64().toStdString();
}

// Whom the users file signs in with `password`, if anyone.
std::optional<std::string> SignsIn(const QString& path, const std::string& user,
                                   const std::string& password)
{
    // Loads the file with the server's own Credentials code. A load error is recorded as a test
    // failure and yields nullopt, so a broken file is reported rather than passing as a refused
    // password.
    auto loaded = refserver::Credentials::Load(path.toStdString());
    if (const auto* error = std::get_if<std::string>(&loaded)) {
        ADD_FAILURE() << *error;
        return std::nullopt;
    }
    // verify takes the whole header value and returns the signed-in name, or nothing.
    return std::get<refserver::Credentials>(loaded).verify(Basic(user, password));
}

QStringList AddUser(const QString& name, const QString& path)
{
    return {u"--add-user"_s, name, u"--users"_s, path};
}

// The file starts with a comment, a blank line, ben and an indented comment. Adding anna must keep
// those four lines in place and append her line. Splitting on '\n' leaves an empty last element
// after the final newline, so a well-formed file of five lines gives six parts.
TEST(AddUserTest, AddsReplacesAndRemovesKeepingTheRestOfTheFile)
{
    QTemporaryDir dir;
    const QString users = dir.filePath(u"users"_s);
    const QByteArray ben = "ben:" + QByteArray::fromStdString(refserver::HashPassword("pw-ben"));
    Write(users, "# Tillora operators\n\n" + ben + "\n  # the end\n");

    // The input holds two lines. Only the first is taken as the password, which the check that the
    // two lines together do not sign in confirms.
    ProgramRun run = Server(AddUser(u"anna"_s, users), "pw-anna\nnot read\n");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    struct stat s{};
    ASSERT_EQ(::stat(users.toLocal8Bit().constData(), &s), 0);
    // The 07777 mask keeps the permission and special bits and drops the file-type bits of
    // st_mode.
    EXPECT_EQ(s.st_mode & 07777, 0600u);
    QList<QByteArray> lines = Read(users).split('\n');
    ASSERT_EQ(lines.size(), 6) << Read(users).toStdString();
    EXPECT_EQ(lines[0], "# Tillora operators");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], ben);
    EXPECT_EQ(lines[3], "  # the end");
    EXPECT_TRUE(lines[4].startsWith("anna:$6$")) << lines[4].toStdString();
    // Kept so the loop can show that adding anna again, even with the same password, writes a
    // different line.
    const QByteArray firstHash = lines[4];
    EXPECT_EQ(SignsIn(users, "anna", "pw-anna"), "anna");
    EXPECT_EQ(SignsIn(users, "anna", "pw-anna\nnot read"), std::nullopt);
    EXPECT_EQ(SignsIn(users, "ben", "pw-ben"), "ben");

    // A new password replaces the line where it is; the same password
    // again gets a fresh salt.
    for (const char* password : {"pw-anna", "new: pw é"}) {
        SCOPED_TRACE(password);
        // Each run replaces anna's line where it stands, so the count stays six and her entry
        // stays fifth. The second password shows that a colon, a space and a non-ASCII letter are
        // taken.
        run = Server(AddUser(u"anna"_s, users), QByteArray(password) + "\n");
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        lines = Read(users).split('\n');
        ASSERT_EQ(lines.size(), 6);
        EXPECT_TRUE(lines[4].startsWith("anna:$6$"));
        EXPECT_NE(lines[4], firstHash);
        EXPECT_EQ(SignsIn(users, "anna", password), "anna");
    }
    // The loop ended on "new: pw é", so the first password no longer signs in.
    EXPECT_EQ(SignsIn(users, "anna", "pw-anna"), std::nullopt);

    run = Server({u"--remove-user"_s, u"ben"_s, u"--users"_s, users});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    lines = Read(users).split('\n');
    EXPECT_EQ(lines.size(), 5);
    // Checking for "ben:" anywhere shows that no line for ben is left behind, not only that the
    // count dropped by one.
    EXPECT_FALSE(Read(users).contains("ben:"));
    EXPECT_EQ(SignsIn(users, "ben", "pw-ben"), std::nullopt);
    EXPECT_EQ(SignsIn(users, "anna", "new: pw é"), "anna");

    // A new file is made; no temporary file is left behind.
    const QString fresh = dir.filePath(u"fresh"_s);
    // 64 characters is the longest name taken; the refusal cases show 65 is refused. The target
    // file does not exist yet.
    run = Server(AddUser(QString(64, u'x'), fresh), "p\n");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(SignsIn(fresh, std::string(64, 'x'), "p"), std::string(64, 'x'));
    // Two entries, users and fresh. A leftover temporary file, hidden or not, would raise the
    // count.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// Argument errors exit with 2 and refused input with 1. Every case must leave the file byte for
// byte as `before`.
TEST(AddUserTest, BadNamesAndPasswordsAreRefusedAndTheFileStaysAsItWas)
{
    QTemporaryDir dir;
    const QString users = dir.filePath(u"users"_s);
    const QByteArray before =
        "# staff\nanna:" + QByteArray::fromStdString(refserver::HashPassword("pw-anna")) + "\n";
    Write(users, before);
    // 511 bytes is the longest password taken. The "512 bytes" case adds one byte to it.
    const QByteArray longest(511, 'p');
    const struct
    {
        const char* what;
        QStringList arguments;
        QByteArray input;
        int exitCode;
        QString message;
    } cases[] = {
        {"blank in the name", AddUser(u"an na"_s, users), "pw\n", 2, u"user name"_s},
        {"colon in the name", AddUser(u"anna:x"_s, users), "pw\n", 2, u"user name"_s},
        {"slash in the name", AddUser(u"../anna"_s, users), "pw\n", 2, u"user name"_s},
        {"letter beyond ASCII", AddUser(u"änna"_s, users), "pw\n", 2, u"user name"_s},
        {"empty name", AddUser(QString(), users), "pw\n", 2, u"user name"_s},
        {"65 characters", AddUser(QString(65, u'x'), users), "pw\n", 2, u"user name"_s},
        {"no users file", {u"--add-user"_s, u"ben"_s}, "pw\n", 2, u"needs --users"_s},
        {"empty password", AddUser(u"ben"_s, users), "\n", 1, u"the password is empty"_s},
        {"no input", AddUser(u"ben"_s, users), "", 1, u"the password is empty"_s},
        {"NUL", AddUser(u"ben"_s, users), QByteArray("a\0b\n", 4), 1, u"control character"_s},
        {"tab", AddUser(u"ben"_s, users), "a\tb\n", 1, u"control character"_s},
        {"CR", AddUser(u"ben"_s, users), "ab\r\n", 1, u"control character"_s},
        {"escape", AddUser(u"ben"_s, users), "a\x1b[0m\n", 1, u"control character"_s},
        {"DEL", AddUser(u"ben"_s, users), "a\x7f\n", 1, u"control character"_s},
        {"C1 control", AddUser(u"ben"_s, users), "a\xc2\x85\n", 1, u"control character"_s},
        {"512 bytes", AddUser(u"ben"_s, users), longest + "p\n", 1, u"longer than 511"_s},
        {"unknown user", {u"--remove-user"_s, u"ben"_s, u"--users"_s, users}, {}, 1,
         u"has no user \"ben\""_s},
        {"the last user", {u"--remove-user"_s, u"anna"_s, u"--users"_s, users}, {}, 1,
         u"names no user"_s},
        {"two commands", AddUser(u"ben"_s, users) + QStringList{u"--audit"_s}, "pw\n", 2,
         u"separate commands"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = Server(c.arguments, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        // Checked after every case, so a partial write by any one refusal is caught at once.
        EXPECT_EQ(Read(users), before);
    }
    // Only the users file remains, so no refused run left a temporary file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // The longest password there may be is taken.
    const ProgramRun run = Server(AddUser(u"ben"_s, users), longest + "\n");
    // The 511-byte password passes the length check and is stored usable.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(SignsIn(users, "ben", longest.toStdString()), "ben");
}

// What a terminal shows, until the program ends or `until` appears.
std::string ReadTerminal(int fd, const std::string& until = {})
{
    // Only text read during this call is searched, so a marker seen in an earlier call does not
    // count again.
    std::string seen;
    char buffer[256];
    while (until.empty() || seen.find(until) == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero or an error other than EINTR ends the loop. With an empty `until` this is the only
        // way out, so the call returns everything up to the program's end.
        if (n <= 0)
            break; // the program ended (EIO)
        seen.append(buffer, std::size_t(n));
    }
    return seen;
}

// Runs the program on a pseudo-terminal so it prompts as it would for an operator. The successful
// case is last: the two earlier cases can then check that no users file was created.
TEST(AddUserTest, OnATerminalThePasswordIsAskedTwiceWithoutEchoAndTwoThatDifferAreRefused)
{
    QTemporaryDir dir;
    const std::string users = dir.filePath(u"users"_s).toStdString();
    // A second password of nullptr: Ctrl-C at its prompt instead.
    const struct
    {
        const char* first;
        const char* second;
        int exitCode;
    } cases[] = {{"s3cret-one", "s3cret-two", 1}, {"s3cret-one", nullptr, -1},
                 {"s3cret-one", "s3cret-one", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second ? c.second : "Ctrl-C");
        int terminal = -1;
        // forkpty gives the parent the terminal's master side in `terminal` and makes the pty the
        // child's standard streams. If exec fails the child ends with 127.
        const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::execl(TILLORA_SERVER_PATH, "tillora-server", "--add-user", "anna", "--users",
                    users.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Typing only after the prompt appears matters. Text written before the program turns echo
        // off would be echoed, and the check that "s3cret" is never shown would fail.
        std::string shown = ReadTerminal(terminal, "Password for anna: ");
        ASSERT_NE(::write(terminal, c.first, std::strlen(c.first)), -1);
        ASSERT_NE(::write(terminal, "\n", 1), -1);
        shown += ReadTerminal(terminal, "Password again: ");
        if (c.second) {
            ASSERT_NE(::write(terminal, c.second, std::strlen(c.second)), -1);
            ASSERT_NE(::write(terminal, "\n", 1), -1);
        } else {
            // Under the terminal's default settings, Ctrl-C is the interrupt character, so the
            // line discipline sends SIGINT to the program while it waits for the second password.
            ASSERT_NE(::write(terminal, "\x03", 1), -1);
        }
        shown += ReadTerminal(terminal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The terminal shows what is typed again, however the program ended.
        termios after{};
        // The master side reports the terminal's settings. Echo must be back on even after the
        // program was killed by SIGINT.
        ASSERT_EQ(tcgetattr(terminal, &after), 0);
        EXPECT_NE(after.c_lflag & ECHO, 0u);
        ::close(terminal);
        // Neither password may appear in anything the terminal displayed.
        EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
        // -1 in the table marks the Ctrl-C case, which must end by SIGINT rather than by exit.
        if (c.exitCode < 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << shown;
        }
        if (c.exitCode != 0) {
            // Refused and interrupted runs must not create the file. This check holds only because
            // the successful case comes after them.
            EXPECT_FALSE(std::filesystem::exists(users));
        }
        if (c.exitCode == 1) {
            EXPECT_NE(shown.find("the two passwords differ"), std::string::npos) << shown;
        }
        if (c.exitCode == 0) {
            EXPECT_EQ(SignsIn(QString::fromStdString(users), "anna", "s3cret-one"), "anna");
        }
    }
}

// The status of a request signed in as `user`, once it is `wanted` (a
// running server takes a changed file within a second; the bound only keeps
// a broken server from hanging the test). The refusals on the way count
// against the sign-in limits (ten a minute for a name from one address), so
// the attempts are spaced out: the file is taken long before they add up.
int StatusOnceItIs(int wanted, const QString& address, const QString& user,
                   const QString& password)
{
    // Makes up to 400 attempts, 250 ms apart after the first, which bounds the wait near 100
    // seconds. The last status seen is returned, so a timeout shows as a mismatch with `wanted`.
    int status = 0;
    for (int attempt = 0; attempt < 400 && status != wanted; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(250ms);
        // A new client each attempt, so nothing from an earlier answer carries over.
        HttpClient client(user, password);
        status = PostFor(client, address, {}).status;
    }
    return status;
}

// Port 0 lets the system choose a free port. The chosen port is read back from the "serving" line
// the server writes to standard error.
TEST(UsersFileTest, ARunningServerTakesTheChangedFileAndKeepsItsUsersWhenItCannotBeUsed)
{
    QTemporaryDir dir;
    const QString users = dir.filePath(u"users"_s);
    ASSERT_EQ(Server(AddUser(u"anna"_s, users), "pw-anna\n").exitCode, 0);
    QProcess server;
    // waitForReadyRead then waits on standard error, where the server logs.
    server.setReadChannel(QProcess::StandardError);
    server.start(QString::fromUtf8(TILLORA_SERVER_PATH),
                 {u"--listen"_s, u"127.0.0.1:0"_s, u"--db"_s, dir.filePath(u"db.sqlite"_s),
                  u"--users"_s, users});
    QString log;
    static const QRegularExpression serving(u"serving .* on http://127\\.0\\.0\\.1:(\\d+)/"_s);
    // Gives up after 30 seconds with no new output; the ASSERT below then shows the log.
    while (!serving.match(log).hasMatch() && server.waitForReadyRead(30000))
        log += QString::fromUtf8(server.readAllStandardError());
    const auto match = serving.match(log);
    ASSERT_TRUE(match.hasMatch()) << log.toStdString();
    const QString address = u"http://127.0.0.1:%1/quickstats.php"_s.arg(match.captured(1));

    HttpClient ben(u"ben"_s, u"pw-ben"_s);
    // ben is not in the file yet, so the running server refuses him.
    EXPECT_EQ(PostFor(ben, address, {}).status, 401);
    EXPECT_EQ(StatusOnceItIs(200, address, u"anna"_s, u"pw-anna"_s), 200);

    // ben is added while the server runs. It must take him without a restart.
    ASSERT_EQ(Server(AddUser(u"ben"_s, users), "pw-ben\n").exitCode, 0);
    EXPECT_EQ(StatusOnceItIs(200, address, u"ben"_s, u"pw-ben"_s), 200);
    // A signed-in user who is removed is refused from then on.
    ASSERT_EQ(Server({u"--remove-user"_s, u"anna"_s, u"--users"_s, users}).exitCode, 0);
    // anna's credentials stayed correct, yet she is refused once the file no longer lists her.
    EXPECT_EQ(StatusOnceItIs(401, address, u"anna"_s, u"pw-anna"_s), 401);

    // A file that cannot be used is reported once, and the users stay.
    Write(users, "ben:not-a-hash\n");
    // The file now has ben with a line the server cannot use. Reading waits until the server logs
    // that it kept its earlier users.
    while (!log.contains(u"keeping the users read before"_s) && server.waitForReadyRead(30000))
        log += QString::fromUtf8(server.readAllStandardError());
    EXPECT_EQ(log.count(u"keeping the users read before"_s), 1) << log.toStdString();
    // ben still signs in from the users read before. anna, removed earlier, stays refused.
    EXPECT_EQ(StatusOnceItIs(200, address, u"ben"_s, u"pw-ben"_s), 200);
    EXPECT_EQ(StatusOnceItIs(401, address, u"anna"_s, u"pw-anna"_s), 401);

    server.terminate();
    server.waitForFinished(-1);
    log += QString::fromUtf8(server.readAllStandardError());
    // After the server kept running and was stopped, the message still appears only once. It is
    // not repeated on each later look at the unchanged bad file.
    EXPECT_EQ(log.count(u"keeping the users read before"_s), 1) << log.toStdString();
}

} // namespace
