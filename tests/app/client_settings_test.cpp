// The client's settings files: their format, which file wins, what is
// refused, and `tillora --settings` and the package script as run by a person.

#include "client_settings.h"
#include "settings_file_format.h"
#include "tillora/settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct FormatCase
{
    const char* name;
    QByteArray text;
    QSettings::SettingsMap expected; // empty with `problem` set: refused
    QString problem;
};

TEST(SettingsFileFormatTest, ReadsValuesAsAdministratorsWriteThem)
{
    const std::vector<FormatCase> cases = {
        {"a ; after a blank begins a comment, one inside a value does not",
         "[calls]\nhandlers=Anna;Ben;Cleo;Dev            ; the handler list\n",
         {{u"calls/handlers"_s, u"Anna;Ben;Cleo;Dev"_s}}, {}},
        {"comment lines, blank lines, CR LF and blanks around the =",
         "; first\r\n# second\r\n\r\n[server]\r\n  address = https://crm.example.com  # main\r\n",
         {{u"server/address"_s, u"https://crm.example.com"_s}}, {}},
        {"a comma is plain text, a quoted value keeps its ; and blanks",
         "[calls]\nhandler=Anna, Ben\nhandlers=\" Mary; Ann \" ; quoted\n",
         {{u"calls/handler"_s, u"Anna, Ben"_s}, {u"calls/handlers"_s, u" Mary; Ann "_s}}, {}},
        {"a key before any group, an empty value",
         "user=\n", {{u"user"_s, QString()}}, {}},
        {"an unclosed group", "[server\naddress=x\n", {}, u"line 1"_s},
        {"a line that is no key", "[server]\njust text\n", {}, u"line 2"_s},
        {"a key with no name", "=value\n", {}, u"line 1"_s},
        {"an unclosed quote", "a=\"open\n", {}, u"no closing quote"_s},
        {"text that is not UTF-8", "a=caf\xe9\n", {}, u"UTF-8"_s},
        {"a file far larger than any settings", QByteArray(70000, '#'), {}, u"larger"_s},
    };
    for (const FormatCase& c : cases) {
        QSettings::SettingsMap values;
        QString problem;
        const bool read = ReadSettingsText(c.text, values, problem);
        if (c.problem.isEmpty()) {
            EXPECT_TRUE(read) << c.name << ": " << problem.toStdString();
            EXPECT_EQ(values, c.expected) << c.name;
        } else {
            EXPECT_FALSE(read) << c.name;
            EXPECT_TRUE(problem.contains(c.problem)) << c.name << ": " << problem.toStdString();
        }
    }
}

class SettingsFilesTest : public ::testing::Test
{
protected:
    QString write(const QString& name, const QByteArray& text)
    {
        const QString path = m_dir.filePath(name + u"/Tillora/tillora.conf"_s);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }
    SettingsFiles files() const
    {
        return {m_dir.filePath(u"user/Tillora/tillora.conf"_s),
                {m_dir.filePath(u"first/Tillora/tillora.conf"_s),
                 m_dir.filePath(u"second/Tillora/tillora.conf"_s)}};
    }
    ClientSettings read()
    {
        warnings.clear();
        return ReadClientSettings(files(), warnings);
    }
    // The message of a refused reading, or empty when it was not refused.
    QString refusal()
    {
        try {
            read();
        } catch (const SettingsRefused& e) {
            return e.message();
        }
        return {};
    }

    QTemporaryDir m_dir;
    QStringList warnings;
};

TEST_F(SettingsFilesTest, WithNoFileEveryValueIsBuiltIn)
{
    const ClientSettings s = read();
    EXPECT_EQ(s.address.text, tillora::settings::ServerBaseAddress);
    EXPECT_EQ(s.callAddress.text, tillora::settings::CallServerBaseAddress);
    EXPECT_EQ(s.user.text, tillora::settings::HttpUser);
    EXPECT_EQ(s.handlerNames(), tillora::settings::CallHandlers);
    EXPECT_EQ(s.handler.text, tillora::settings::CallHandlers.first());
    for (const QString& line : s.describe())
        EXPECT_TRUE(line.endsWith(u"  (from built in)"_s)) << line.toStdString();
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(SettingsFilesTest, TheOperatorsFileWinsOverTheSystemsKeyByKey)
{
    const QString second = write(u"second"_s, "[server]\naddress=http://second:1\nuser=nobody\n"
                                               "[calls]\nhandlers=X;Y\n");
    const QString first = write(u"first"_s, "[server]\naddress=http://first:2/\ncall_address=http://calls:3\n"
                                             "user=anna\n[calls]\nhandlers=Anna;Ben;Cleo;Dev\n");
    const QString user = write(u"user"_s, "[calls]\nhandler=Ben\n");
    const ClientSettings s = read();
    EXPECT_EQ(s.address.text, u"http://first:2"_s) << "a trailing / is dropped";
    EXPECT_EQ(s.address.file, first);
    EXPECT_EQ(s.callAddress.text, u"http://calls:3"_s);
    EXPECT_EQ(s.user.text, u"anna"_s);
    EXPECT_EQ(s.handlerNames(), (QStringList{u"Anna"_s, u"Ben"_s, u"Cleo"_s, u"Dev"_s}));
    EXPECT_EQ(s.handler.text, u"Ben"_s);
    EXPECT_EQ(s.handler.file, user);
    EXPECT_TRUE(s.builtInPassword().isEmpty()) << "a built-in password is only for the built-in user";
    EXPECT_TRUE(s.describe().contains(u"server/user=anna  (from %1)"_s.arg(first)));
    EXPECT_TRUE(s.describe().contains(u"calls/handler=Ben  (from %1)"_s.arg(user)));
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(SettingsFilesTest, TheCallAddressFollowsTheAddressOfTheFileThatMovesTheClients)
{
    write(u"first"_s, "[server]\naddress=http://old:1\ncall_address=http://oldcalls:1\n");
    const QString user = write(u"user"_s, "[server]\naddress=https://new.example.com\n");
    ClientSettings s = read();
    EXPECT_EQ(s.callAddress.text, u"https://new.example.com"_s);
    EXPECT_EQ(s.callAddress.file, user);

    // A file that names only the call address keeps the other file's address.
    write(u"user"_s, "[server]\ncall_address=http://calls:9\n");
    s = read();
    EXPECT_EQ(s.address.text, u"http://old:1"_s);
    EXPECT_EQ(s.callAddress.text, u"http://calls:9"_s);
}

TEST_F(SettingsFilesTest, TheShippedFileChangesNothingAndEachExampleInItIsAccepted)
{
    QFile shipped(QStringLiteral(TILLORA_SOURCE_DIR "/packaging/xdg/tillora.conf"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const QByteArray text = shipped.readAll();
    write(u"first"_s, text);
    const ClientSettings asShipped = read();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    EXPECT_EQ(asShipped.describe(), ClientSettings(ReadClientSettings({}, warnings)).describe());

    // Every example uncommented, but the authority file, which must exist.
    QByteArray examples = text;
    examples.replace("\n;address=", "\naddress=").replace("\n;call_address=", "\ncall_address=")
        .replace("\n;user=", "\nuser=").replace("\n;handlers=", "\nhandlers=")
        .replace("\n;handler=", "\nhandler=");
    const QString path = write(u"first"_s, examples);
    const ClientSettings s = read();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    EXPECT_EQ(s.address.file, path);
    EXPECT_EQ(s.user.text, u"anna"_s);
    EXPECT_EQ(s.handlerNames(), (QStringList{u"Anna"_s, u"Ben"_s, u"Cleo"_s, u"Dev"_s}));
    EXPECT_EQ(s.handler.text, u"Anna"_s);
}

TEST_F(SettingsFilesTest, UnknownKeysAreReportedOnceAndIgnored)
{
    const QString path = write(u"first"_s, "[server]\nadress=http://typo:1\n[calls]\nhandler=Anna\n");
    const ClientSettings s = read();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(path));
    EXPECT_TRUE(warnings[0].contains(u"server/adress"_s));
    EXPECT_EQ(s.address.text, tillora::settings::ServerBaseAddress);
}

TEST_F(SettingsFilesTest, RefusesPasswordsAndValuesThatCannotBeRight)
{
    struct Case
    {
        const char* name;
        QByteArray text;
        QString key;     // named in the message
        QString because; // also in the message
    };
    const std::vector<Case> cases = {
        {"a password", "[server]\nuser=anna\npassword=secret\n", u"server/password"_s, u"sign-in"_s},
        {"a password in any case and group", "[calls]\nPassWord=x\n", u"calls/PassWord"_s, u"sign-in"_s},
        {"an address of another scheme", "[server]\naddress=ftp://crm\n", u"server/address"_s,
         u"http:// or https://"_s},
        {"an address without a scheme", "[server]\ncall_address=crm.example.com\n",
         u"server/call_address"_s, u"http:// or https://"_s},
        {"an address holding credentials", "[server]\naddress=https://anna:secret@crm\n",
         u"server/address"_s, u"password"_s},
        {"a handler name with =", "[calls]\nhandlers=Anna;B=n\n", u"calls/handlers"_s, u"\"=\""_s},
        {"a handler name with a control character", "[calls]\nhandler=An\x01na\n", u"calls/handler"_s,
         u"control character"_s},
        {"an empty handler name", "[calls]\nhandlers=Anna;;Ben\n", u"calls/handlers"_s, u"empty"_s},
        {"an own handler not in the list", "[calls]\nhandlers=Anna;Ben\nhandler=Cleo\n",
         u"calls/handler"_s, u"not among"_s},
        {"a user name with :", "[server]\nuser=an:na\n", u"server/user"_s, u"\":\""_s},
        {"an authority file that is not there", "[server]\nca_file=/nonexistent/ca.pem\n",
         u"server/ca_file"_s, u"not a file"_s},
        {"a file that is not in the format", "[server]\naddress\n", u"line 2"_s, u"key=value"_s},
    };
    for (const Case& c : cases) {
        const QString path = write(u"user"_s, c.text);
        const QString message = refusal();
        EXPECT_TRUE(message.contains(path)) << c.name << ": " << message.toStdString();
        EXPECT_TRUE(message.contains(c.key)) << c.name << ": " << message.toStdString();
        EXPECT_TRUE(message.contains(c.because)) << c.name << ": " << message.toStdString();
        EXPECT_FALSE(message.contains(u"secret"_s)) << c.name << ": a password is never repeated";
    }
}

TEST_F(SettingsFilesTest, AFileOfTheSystemIsCheckedEvenWhenTheOperatorsOverridesIt)
{
    const QString system = write(u"second"_s, "[server]\npassword=shared\n");
    write(u"user"_s, "[server]\nuser=anna\n");
    EXPECT_TRUE(refusal().contains(system));
}

// The program itself, as a person or a script runs it.
struct ProgramRun
{
    int status = -1;
    QString out, err;
};

ProgramRun RunClientProgram(const QStringList& arguments, const QString& configHome, const QString& configDirs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_CONFIG_HOME"_s, configHome);
    env.insert(u"XDG_CONFIG_DIRS"_s, configDirs);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.remove(u"DISPLAY"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TILLORA_CLIENT_PATH), arguments);
    if (!process.waitForFinished(60000))
        process.kill();
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

TEST_F(SettingsFilesTest, SettingsOptionPrintsWhereEachValueCameFromAndNoPassword)
{
    const QString system = write(u"first"_s, "[server]\naddress=http://127.0.0.1:1\nuser=anna\n");
    const QString user = write(u"user"_s, "[calls]\nhandlers=Anna;Ben\nhandler=Ben\nshade=blue\n");
    const ProgramRun run = RunClientProgram({u"--settings"_s}, m_dir.filePath(u"user"_s),
                                     m_dir.filePath(u"first"_s) + u':' + m_dir.filePath(u"second"_s));
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines, (QStringList{
                         u"server/address=http://127.0.0.1:1  (from %1)"_s.arg(system),
                         u"server/call_address=http://127.0.0.1:1  (from %1)"_s.arg(system),
                         u"server/ca_file=%1  (from built in)"_s.arg(tillora::settings::CaFile),
                         u"server/user=anna  (from %1)"_s.arg(system),
                         u"calls/handlers=Anna;Ben  (from %1)"_s.arg(user),
                         u"calls/handler=Ben  (from %1)"_s.arg(user),
                     }));
    EXPECT_FALSE(run.out.contains(u"password"_s, Qt::CaseInsensitive));
    EXPECT_TRUE(run.err.contains(u"calls/shade"_s)) << "the unknown key is named";

    // A refused file: status 2, the file named on standard error, no window.
    const QString refused = write(u"user"_s, "[server]\npassword=hunter2\n");
    for (const QStringList& arguments : {QStringList{u"--settings"_s}, QStringList{}}) {
        const ProgramRun bad = RunClientProgram(arguments, m_dir.filePath(u"user"_s), m_dir.filePath(u"first"_s));
        EXPECT_EQ(bad.status, 2);
        EXPECT_TRUE(bad.err.contains(refused)) << bad.err.toStdString();
        EXPECT_TRUE(bad.out.isEmpty());
        EXPECT_FALSE((bad.out + bad.err).contains(u"hunter2"_s));
    }
}

TEST(BuiltInPasswordTest, TheDefaultBuildHoldsNoPasswordAndThePackageRefusesOne)
{
    // The test builds use the defaults: a password built in by default would
    // be in every package.
    EXPECT_TRUE(tillora::settings::HttpPassword.isEmpty());

    QProcess package;
    package.start(u"bash"_s, {QStringLiteral(TILLORA_SOURCE_DIR "/scripts/package"),
                              u"-DTILLORA_HTTP_PASSWORD=shared-secret"_s});
    ASSERT_TRUE(package.waitForFinished(60000));
    EXPECT_EQ(package.exitCode(), 2);
    EXPECT_TRUE(package.readAllStandardError().contains("refusing"));
}

} // namespace
