// The front's own settings, each checked by breaking what it guards: where
// the site may send requests, and what of the stack's files others may read.

#include "server_fixture.h"
#include "stack_fixture.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace {

using namespace refserver_test;
using namespace Qt::StringLiterals;

struct Rendered
{
    int status = -1;
    QString errors;
    std::string site;
};

Rendered RenderSite(const QStringList& upstreams)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(u"site.conf"_s);
    QStringList arguments = {u"--listen"_s, u"127.0.0.1:8443"_s, u"--server-name"_s,
                             u"crm.example.com"_s, u"--output"_s, output};
    for (const QString& upstream : upstreams)
        arguments << u"--upstream"_s << upstream;
    QProcess render;
    render.start(QStringLiteral(TILLORA_RENDER_SITE_PATH), arguments);
    if (!render.waitForFinished(30000))
        render.kill();
    std::ifstream file(output.toStdString());
    std::stringstream site;
    site << file.rdbuf();
    return {render.exitCode(), QString::fromUtf8(render.readAllStandardError()), site.str()};
}

TEST(FrontSettingsTest, TheSiteSendsRequestsToLoopbackServersOnly)
{
    // The servers trust what the front tells them of the client; a site that
    // passed requests to another machine would hand that trust to the network.
    for (const QString& upstream : {u"127.0.0.1:8080"_s, u"127.0.0.2:18080"_s, u"[::1]:8080"_s,
                                    u"localhost:8080"_s}) {
        const Rendered r = RenderSite({upstream});
        EXPECT_EQ(r.status, 0) << upstream.toStdString() << ": " << r.errors.toStdString();
        EXPECT_NE(r.site.find("server " + upstream.toStdString() + " "), std::string::npos)
            << upstream.toStdString();
    }
    for (const QString& upstream :
         {u"10.0.0.5:8080"_s, u"0.0.0.0:8080"_s, u"192.0.2.7:80"_s, u"crm.example.com:8080"_s,
          u"[2001:db8::1]:8080"_s, u"127.0.0.1"_s, u"127.0.0.1:0"_s, u"127.0.0.1:8080;"_s,
          u"127.0.0.1:8080 backup"_s, u"localhost.example.com:8080"_s}) {
        const Rendered r = RenderSite({u"127.0.0.1:8080"_s, upstream});
        EXPECT_EQ(r.status, 2) << upstream.toStdString();
        EXPECT_TRUE(r.errors.contains(u"loopback"_s)) << r.errors.toStdString();
    }
}

// The value after `option` on the command line of process `pid`.
std::string OptionOf(pid_t pid, const std::string& option)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string argument;
    bool next = false;
    while (std::getline(file, argument, '\0')) {
        if (next)
            return argument;
        next = argument == option;
    }
    return {};
}

TEST(FrontSettingsTest, TheServersCopyOfTheUsersIsPrivate)
{
    QTemporaryDir dir;
    const std::string users = dir.filePath(u"users"_s).toStdString();
    std::ofstream(users) << "staff:" << refserver::HashPassword("s3cret") << "\n";
    ::chmod(users.c_str(), 0644); // as an administrator may leave it
    StackFixture stack({"--users", users});
    const auto servers = stack.servers();
    ASSERT_FALSE(servers.empty()) << stack.output();
    const std::string copy = OptionOf(servers.begin()->second.pid, "--users");
    ASSERT_FALSE(copy.empty());
    struct stat info{};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0) << copy;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << copy << ": the password hashes are for the servers alone";
}

} // namespace
