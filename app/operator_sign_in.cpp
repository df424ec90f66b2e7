/*
 * Gets the operator's password and hands it, with the user name, to the clients through the apply
 * callback. At start it prefers the compiled-in password, then one remembered in the keyring, then
 * the Sign In dialog. Later, a 401 reported through Refused forgets a remembered password and
 * schedules the dialog again, at most once at a time.
 */
#include "operator_sign_in.h"

#include "error_handler.h"
#include "http_client.h"
#include "message_boxes.h"
#include "sign_in_dialog.h"
#include "tform1.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

std::function<void(QWidget*)>& DialogHook()
{
    static std::function<void(QWidget*)> hook;
    return hook;
}

} // namespace

OperatorSignIn::OperatorSignIn(QString serverAddress, QString userName, QString builtInPassword,
                               Apply apply)
    : m_serverAddress(std::move(serverAddress)), m_userName(std::move(userName)),
      m_builtInPassword(std::move(builtInPassword)), m_apply(std::move(apply))
{
}

OperatorSignIn::~OperatorSignIn() = default;

void OperatorSignIn::SetDialogHook(std::function<void(QWidget*)> hook)
{
    DialogHook() = std::move(hook);
}

bool OperatorSignIn::SignInAtStart()
{
    // With no user name nothing is asked and apply is never called.
    if (m_userName.isEmpty())
        return true;
    if (!m_builtInPassword.isEmpty()) {
        m_password = m_builtInPassword;
        m_apply(m_userName, m_password);
        return true;
    }
    m_keyring = std::make_unique<PasswordKeyring>(m_serverAddress, m_userName);
    // A remembered but empty password counts as none, so the dialog asks.
    if (const std::optional<QString> remembered = m_keyring->read(); remembered && !remembered->isEmpty()) {
        m_password = *remembered;
        m_remembered = true;
        m_apply(m_userName, m_password);
        return true;
    }
    return AskForPassword(nullptr);
}

bool OperatorSignIn::AskForPassword(QWidget* parent)
{
    SignInDialog dialog(m_serverAddress, m_userName, parent);
    if (!m_keyring)
        m_keyring = std::make_unique<PasswordKeyring>(m_serverAddress, m_userName);
    if (!m_keyring->available()) {
        dialog.setKeyringUnavailable(m_keyring->whyUnavailable());
    } else if (m_keyring->read(); !m_keyring->available()) {
        dialog.setKeyringUnavailable(m_keyring->whyUnavailable());
    }
    if (DialogHook())
        QTimer::singleShot(0, &dialog, [&dialog] { DialogHook()(&dialog); });
    if (dialog.exec() != QDialog::Accepted)
        return false;

    if (dialog.userName() != m_userName) {
        m_userName = dialog.userName();
        // The keyring entry is keyed by user name, so a changed name needs a new keyring.
        m_keyring = std::make_unique<PasswordKeyring>(m_serverAddress, m_userName);
    }
    m_password = dialog.password();
    // True only when the operator asked to remember and the keyring write succeeded.
    m_remembered = dialog.remember() && m_keyring->remember(m_password);
    m_apply(m_userName, m_password);
    return true;
}

QString OperatorSignIn::RefusalText(const HttpStatusError& refusal) const
{
    const QString what = ErrorBoxText(refusal.message());
    if (m_userName.isEmpty())
        return what + u"\n\nThe server asks for a user name and password, and none is set: name "
                      "the operator as \"user\" under [server] in the settings file."_s;
    return what + u"\n\nThe server refused the user name or password."_s;
}

void OperatorSignIn::Refused(const HttpStatusError& refusal, TForm1* form1)
{
    ShowDefaultError(RefusalText(refusal));
    if (m_userName.isEmpty())
        return;
    if (m_remembered && m_keyring) {
        m_keyring->forget();
        m_remembered = false;
    }
    // Several refused requests before the dialog opens schedule it only once.
    if (m_askPending)
        return;
    m_askPending = true;
    // Asked once the failed handler has ended; while a request waits, the
    // deferral holds it until the wait is over, so no dialog opens inside one.
    QPointer<TForm1> window(form1);
    QTimer::singleShot(0, form1, [this, window] {
        if (window)
            Guarded(window, [this, window] { AskAgain(window); });
    });
}

void OperatorSignIn::AskAgain(TForm1* form1)
{
    // Cleared first, so a refusal during or after this dialog can schedule another.
    m_askPending = false;
    // Cancel here leaves the application as it is: an edit half typed is not
    // lost, and the next request asks again.
    if (!AskForPassword(form1))
        return;
    form1->SpeedButton3Click();
    form1->LoadCalls();
}
