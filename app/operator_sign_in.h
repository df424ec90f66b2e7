#pragma once

#include "password_keyring.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class HttpStatusError;
class QWidget;
class TForm1;

// The operator's sign-in: who talks to the server, with which password.
// The password lives here for the life of the process, and in the system
// keyring when the operator lets it remember; it is handed to the clients
// and never written anywhere else.
//
// With no user name set, nothing is asked and the clients send no
// credentials, as to an open server.
class OperatorSignIn
{
public:
    // `apply` gives the clients the user name and password.
    using Apply = std::function<void(const QString& userName, const QString& password)>;

    OperatorSignIn(QString serverAddress, QString userName, QString builtInPassword, Apply apply);
    ~OperatorSignIn();

    // Before the first request: takes the built-in or the remembered
    // password, else asks with the Sign In dialog. False when the operator
    // cancelled.
    bool SignInAtStart();

    // A request whose credentials the server refused: the error box says so,
    // a remembered password is forgotten, and once no request waits the
    // Sign In dialog asks again; signing in reloads the main window's view
    // and the call log.
    void Refused(const HttpStatusError& refusal, TForm1* form1);

    // The message the error box shows for a refusal.
    QString RefusalText(const HttpStatusError& refusal) const;

    const QString& userName() const { return m_userName; }

    // Tests answer the dialog: called with the dialog just before it shows.
    static void SetDialogHook(std::function<void(QWidget* dialog)> hook);

private:
    bool AskForPassword(QWidget* parent);
    void AskAgain(TForm1* form1);

    QString m_serverAddress;
    QString m_userName;
    QString m_password;
    QString m_builtInPassword;
    Apply m_apply;
    std::unique_ptr<PasswordKeyring> m_keyring;
    bool m_remembered = false;
    bool m_askPending = false;
};
