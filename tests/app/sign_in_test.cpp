// The operator's sign-in, through the client's real start: a settings file
// names the server and the operator, the Sign In dialog is answered with
// real typing and clicks, and the server asks every request for the
// operator's credentials.

#include "client_start.h"
#include "customer_list_model.h"
#include "gui_fixture.h"
#include "password_keyring.h"
#include "sign_in_dialog.h"
#include "tform4.h"
#include "tform5.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// What the operator does in each Sign In dialog, in turn.
struct Answer
{
    // Typed into the Password field.
    QString password;
    // The checkbox is ticked only when the dialog has it enabled.
    bool remember = false;
    // When true, the dialog's Cancel button is clicked instead of OK.
    bool cancel = false;
};

// Installs a dialog hook for its lifetime that answers each Sign In dialog with the next Answer
// and records what the dialog showed. It has to be constructed before the session starts. Its
// destructor clears the hook, so later tests meet no leftover answers.
class SignInScript
{
public:
    explicit SignInScript(std::vector<Answer> answers) : m_answers(std::move(answers))
    {
        OperatorSignIn::SetDialogHook([this](QWidget* widget) { answer(widget); });
    }
    ~SignInScript() { OperatorSignIn::SetDialogHook({}); }

    // The count includes dialogs beyond the scripted answers, which are rejected.
    int shown = 0;
    // This starts true and is ANDed with each answered dialog's focus, so a single dialog that
    // opens without focus on the password field makes it false.
    bool focusOnPassword = true;
    QString userShown, addressShown;
    bool rememberEnabled = true;
    QString rememberTip;

private:
    void answer(QWidget* widget)
    {
        // Only Sign In dialogs reach the hook, so the widget is cast without a check.
        auto* dialog = static_cast<SignInDialog*>(widget);
        ++shown;
        userShown = dialog->UserName->text();
        addressShown = dialog->ServerAddress->text();
        rememberEnabled = dialog->RememberPassword->isEnabled();
        rememberTip = dialog->RememberPassword->toolTip();
        // The dialog is activated and the test waits for it, so that the typed keys and the focus
        // check see an active window. The result of the wait is ignored.
        dialog->activateWindow();
        static_cast<void>(QTest::qWaitForWindowActive(dialog));
        // `shown` is 1-based, so dialog n uses m_answers[n - 1]. A dialog beyond the last answer
        // is rejected rather than left open.
        if (std::size_t(shown) > m_answers.size()) {
            dialog->reject(); // more dialogs than the test expected
            return;
        }
        const Answer& a = m_answers[std::size_t(shown) - 1];
        // Focus is checked before any typing moves it.
        focusOnPassword = focusOnPassword && dialog->Password->hasFocus();
        QTest::keyClicks(dialog->Password, a.password);
        // The click lands 4 pixels from the checkbox's left edge, vertically centred.
        if (a.remember && dialog->RememberPassword->isEnabled())
            QTest::mouseClick(dialog->RememberPassword, Qt::LeftButton, {},
                              QPoint(4, dialog->RememberPassword->height() / 2));
        QPushButton* button = dialog->Buttons->button(a.cancel ? QDialogButtonBox::Cancel
                                                               : QDialogButtonBox::Ok);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::vector<Answer> m_answers;
};

// A settings file of the operator's own, in a temporary XDG_CONFIG_HOME.
ClientSettings SettingsFor(const QTemporaryDir& dir, const QByteArray& text)
{
    // The file is written under the temporary directory, so no real settings file is read or
    // changed.
    const QString path = dir.filePath(u"config/Tillora/tillora.conf"_s);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    QStringList warnings;
    // Any warnings from reading the file are collected and then dropped.
    return ReadClientSettings({path, {}}, warnings);
}

QByteArray SettingsText(const GuiFixture& server, const char* user)
{
    // Besides the server and the user, the file names three call handlers and makes Ben the
    // operator's own handler. The call dialog is later expected to preselect Ben.
    return "[server]\naddress=" + server.baseAddress().toUtf8() + "\nuser=" + user +
           "\n[calls]\nhandlers=Anna;Ben;Cleo\nhandler=Ben\n";
}

// Waits until the first loads have started, the HTTP client is no longer busy and Form5 is hidden.
// The short wait first lets the events queued by Start run.
bool LoadsOver(ClientSession& session, int milliseconds = 15000)
{
    TForm1& form = *session.windows.Form1;
    QTest::qWait(50);
    return QTest::qWaitFor(
        [&] {
            return form.firstLoadsStarted() && !form.IdHTTP1.busy() &&
                   !session.windows.Form5->isVisible();
        },
        milliseconds);
}

std::vector<refserver::Customer> TwoCustomers()
{
    return {MakeCustomer("Adams", "Al"), MakeCustomer("Baker", "Bo")};
}

TEST(SignInTest, ASettingsFilePointsTheClientAtAnotherServer)
{
    GuiFixture server(TwoCustomers(), {{0, 1, "Incoming", "Anna", "2026-03-01", "09:00:00", "Hello"}});
    QTemporaryDir dir;
    // No user name: nothing is asked, and the lists come from the server the file names.
    const ClientSettings settings = SettingsFor(
        dir, "[server]\naddress=" + server.baseAddress().toUtf8() + "   ; this office's server\n");
    // With no answers, any dialog would be rejected and counted, so `shown` staying 0 proves that
    // nothing was asked.
    SignInScript script({});
    ClientSession session(settings);
    ASSERT_TRUE(session.Start());
    ASSERT_TRUE(LoadsOver(session));
    EXPECT_EQ(script.shown, 0);
    EXPECT_EQ(session.windows.Form1->ListModel->count(), 2);
    EXPECT_EQ(session.windows.Form1->Calls.CallCount(), 1);
    EXPECT_TRUE(server.errorBoxes.isEmpty()) << server.errorBoxes.join(u'\n').toStdString();
}

TEST(SignInTest, TheOperatorSignsInAndEveryClientUsesTheCredentials)
{
    GuiFixture server(GuiFixture::RequireAuthentication{}, TwoCustomers());
    QTemporaryDir dir;
    const ClientSettings settings = SettingsFor(dir, SettingsText(server, GuiFixture::User));
    SignInScript script({{QString::fromLatin1(GuiFixture::Password)}});
    ClientSession session(settings);
    server.clearRequests();
    ASSERT_TRUE(session.Start());
    EXPECT_EQ(script.shown, 1);
    EXPECT_EQ(script.userShown, QString::fromLatin1(GuiFixture::User));
    EXPECT_EQ(script.addressShown, server.baseAddress());
    EXPECT_TRUE(script.focusOnPassword);
    // "Remember" stays disabled while no keyring can be reached, and its tooltip says why.
    EXPECT_FALSE(script.rememberEnabled) << "no keyring is reachable in this test";
    EXPECT_TRUE(script.rememberTip.contains(u"keyring"_s)) << script.rememberTip.toStdString();
    ASSERT_TRUE(LoadsOver(session));
    EXPECT_TRUE(server.errorBoxes.isEmpty()) << server.errorBoxes.join(u'\n').toStdString();
    EXPECT_EQ(session.windows.Form1->ListModel->count(), 2);

    // The call dialog's own client signs in too, and preselects the operator's entry.
    TForm1& form = *session.windows.Form1;
    TForm4& call = *session.windows.Form4;
    ClickListEntry(form, 1);
    // The call is saved through the call dialog's own client. A stored call with Ben as handler
    // shows that this client signed in too.
    ASSERT_TRUE(WhileShown(
        call, [&] { form.SpeedButton9->click(); },
        [&] {
            EXPECT_EQ(call.ComboBox1->currentText(), u"Ben"_s);
            QTest::keyClicks(call.Memo1, u"Asked for the invoice"_s);
            QTest::mouseClick(call.Button2, Qt::LeftButton);
        }));
    EXPECT_TRUE(server.errorBoxes.isEmpty()) << server.errorBoxes.join(u'\n').toStdString();
    const std::vector<refserver::Call> calls = server.store().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].handler, "Ben");
    EXPECT_EQ(calls[0].text, "Asked for the invoice");
}

TEST(SignInTest, ARefusedPasswordIsSaidAndTheSignInAsksAgainThenReloads)
{
    GuiFixture server(GuiFixture::RequireAuthentication{}, TwoCustomers(),
                      {{0, 2, "Outgoing", "Ben", "2026-03-02", "10:00:00", "Called back"}});
    QTemporaryDir dir;
    const ClientSettings settings = SettingsFor(dir, SettingsText(server, GuiFixture::User));
    // The wrong password draws a 401 error box and a second dialog, which then gets the right
    // password.
    SignInScript script({{u"wrong"_s}, {QString::fromLatin1(GuiFixture::Password)}});
    ClientSession session(settings);
    ASSERT_TRUE(session.Start());
    TForm1& form = *session.windows.Form1;
    // The list is waited for separately, since it only arrives after the second sign-in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ListModel->count() == 2; }, 20000));
    ASSERT_TRUE(LoadsOver(session));
    EXPECT_EQ(script.shown, 2);
    ASSERT_EQ(server.errorBoxes.size(), 1) << server.errorBoxes.join(u'\n').toStdString();
    EXPECT_TRUE(server.errorBoxes[0].startsWith(u"HTTP/1.1 401"_s)) << server.errorBoxes[0].toStdString();
    EXPECT_TRUE(server.errorBoxes[0].contains(u"The server refused the user name or password."_s));
    EXPECT_EQ(form.Calls.CallCount(), 1) << "the call log is reloaded after signing in";
}

TEST(SignInTest, CancelEndsTheStartBeforeAnyRequest)
{
    GuiFixture server(GuiFixture::RequireAuthentication{}, TwoCustomers());
    QTemporaryDir dir;
    const ClientSettings settings = SettingsFor(dir, SettingsText(server, "anna"));
    // The Cancel button is clicked on the first dialog.
    SignInScript script({{u"typed"_s, false, true}});
    server.clearRequests();
    ClientSession session(settings);
    // Start fails, the main window never shows, and the server, cleared beforehand, has seen no
    // requests.
    EXPECT_FALSE(session.Start());
    QTest::qWait(200);
    EXPECT_FALSE(session.windows.Form1->isVisible());
    EXPECT_TRUE(server.requests().isEmpty()) << server.requests().join(u' ').toStdString();
}

// The real Secret Service: run by the KeyringRemembersThePassword test
// inside a session bus with GNOME Keyring; skipped elsewhere, so that no
// test touches the keyring of the person running them.
TEST(KeyringTest, ARememberedPasswordSignsInOnTheNextStartAndARefusedOneIsForgotten)
{
    // The test runs only when TILLORA_TEST_KEYRING is "1".
    if (qEnvironmentVariable("TILLORA_TEST_KEYRING") != u"1"_s)
        GTEST_SKIP() << "needs the keyring session of KeyringRemembersThePassword";
    GuiFixture server(GuiFixture::RequireAuthentication{}, TwoCustomers());
    QTemporaryDir dir;
    const ClientSettings settings = SettingsFor(dir, SettingsText(server, GuiFixture::User));
    const QString password = QString::fromLatin1(GuiFixture::Password);
    {
        // Ticking Remember on the first start stores the password in the keyring.
        SignInScript script({{password, true}});
        ClientSession first(settings);
        ASSERT_TRUE(first.Start());
        ASSERT_TRUE(script.rememberEnabled) << script.rememberTip.toStdString();
        ASSERT_TRUE(LoadsOver(first));
    }
    // Entries in the keyring are keyed by the server's base address and the user name.
    PasswordKeyring keyring(server.baseAddress(), QString::fromLatin1(GuiFixture::User));
    EXPECT_EQ(keyring.read(), std::optional<QString>(password));

    {
        // Again an empty script, so any dialog would be counted.
        SignInScript script({});
        ClientSession next(settings);
        ASSERT_TRUE(next.Start());
        ASSERT_TRUE(LoadsOver(next));
        EXPECT_EQ(script.shown, 0) << "the remembered password is used without asking";
        EXPECT_EQ(next.windows.Form1->ListModel->count(), 2);
    }
    EXPECT_TRUE(server.errorBoxes.isEmpty()) << server.errorBoxes.join(u'\n').toStdString();

    // The password changed on the server: the remembered one is refused and forgotten.
    ASSERT_TRUE(keyring.remember(u"an old password"_s));
    {
        SignInScript script({{password}});
        ClientSession later(settings);
        ASSERT_TRUE(later.Start());
        // The refused remembered password must lead to exactly one dialog.
        ASSERT_TRUE(QTest::qWaitFor([&] { return script.shown == 1; }, 20000));
        ASSERT_TRUE(LoadsOver(later));
        EXPECT_EQ(later.windows.Form1->ListModel->count(), 2);
    }
    // The only error box comes from the refused remembered password.
    EXPECT_EQ(server.errorBoxes.size(), 1);
    // The refused password is gone from the keyring, while the keyring itself is still reachable.
    EXPECT_EQ(keyring.read(), std::nullopt);
    EXPECT_TRUE(keyring.available());
}

} // namespace
