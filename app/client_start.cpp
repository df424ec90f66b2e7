/*
 * Starts the client. It reads the settings and then either prints them, reports why they were
 * refused, or signs the operator in and runs the windows. ClientSession builds the window set
 * before the sign-in, which hands its credentials to it, and sends 401 refusals to the sign-in for
 * as long as the session lives.
 */
#include "client_start.h"

#include "error_handler.h"
#include "http_client.h"
#include "message_boxes.h"

#include <QApplication>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstring>

namespace {

using namespace Qt::StringLiterals;

void PrintLine(FILE* stream, const QString& line)
{
    std::fputs(line.toUtf8().append('\n').constData(), stream);
}

// A display to show a message box on; not the headless platforms, where a
// box could only wait for nobody.
bool HasDisplay()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString platform = env.value(u"QT_QPA_PLATFORM"_s);
    // Matched by prefix, so a platform name with options after it still counts as headless.
    if (platform.startsWith(u"offscreen"_s) || platform.startsWith(u"minimal"_s))
        return false;
    return !env.value(u"DISPLAY"_s).isEmpty() || !env.value(u"WAYLAND_DISPLAY"_s).isEmpty();
}

} // namespace

ServerSettings ServerSettingsFrom(const ClientSettings& settings)
{
    ServerSettings server;
    server.baseAddress = settings.address.text;
    server.callBaseAddress = settings.callAddress.text;
    server.userName = settings.user.text;
    server.caFile = settings.caFile.text;
    server.callHandlers = settings.handlerNames();
    server.ownHandler = settings.handler.text;
    return server;
}

ClientSession::ClientSession(const ClientSettings& settings)
    : windows(ServerSettingsFrom(settings)),
      signIn(settings.address.text, settings.user.text, settings.builtInPassword(),
             [this](const QString& user, const QString& password) {
                 // Credentials reach the clients only through the window set, which is declared,
                 // and so constructed, before signIn.
                 windows.SetCredentials(user, password);
             })
{
    SetCredentialsRefusedHandler([this](const HttpStatusError& refusal) {
        signIn.Refused(refusal, windows.Form1.get());
    });
}

ClientSession::~ClientSession()
{
    // Once cleared, a later 401 cannot call into a session that is gone.
    SetCredentialsRefusedHandler({});
}

bool ClientSession::Start()
{
    if (!signIn.SignInAtStart())
        return false;
    windows.Form1->show();
    return true;
}

int RunClient(int argc, char** argv)
{
    bool printSettings = false;
    // "--settings" counts wherever it appears among the arguments.
    for (int i = 1; i < argc; ++i)
        printSettings = printSettings || std::strcmp(argv[i], "--settings") == 0;

    ClientSettings settings;
    QStringList warnings;
    try {
        settings = ReadClientSettings(SettingsFiles::Standard(), warnings);
    } catch (const SettingsRefused& refused) {
        PrintLine(stderr, u"tillora: "_s + refused.message());
        // With --settings, or without a display, the refusal goes to stderr only; otherwise a
        // QApplication is made just to show the box.
        if (!printSettings && HasDisplay()) {
            QApplication app(argc, argv);
            PrepareApplication();
            MessageBoxes::Show(MessageBoxes::Kind::Error, refused.message());
        }
        return 2;
    }
    for (const QString& warning : warnings)
        PrintLine(stderr, warning);
    if (printSettings) {
        for (const QString& line : settings.describe())
            PrintLine(stdout, line);
        return 0;
    }

    QApplication app(argc, argv);
    PrepareApplication();
    ClientSession session(settings);
    // A cancelled sign-in ends the run with status 0 without entering the event loop.
    if (!session.Start())
        return 0;
    return app.exec();
}
