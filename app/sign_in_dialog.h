#pragma once

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;

// SignInDialog: asks the operator for the password before the client sends
// anything to the server, and whether the system keyring may remember it.
// The server address is shown for the operator to check, not to change.
class SignInDialog : public QDialog
{
    Q_OBJECT
public:
    SignInDialog(const QString& serverAddress, const QString& userName, QWidget* parent = nullptr);

    // With no keyring to remember in, the check box is off and says why.
    void setKeyringUnavailable(const QString& why);

    QString userName() const;
    QString password() const;
    bool remember() const;

    QLineEdit* ServerAddress;
    QLineEdit* UserName;
    QLineEdit* Password;
    QCheckBox* RememberPassword;
    QDialogButtonBox* Buttons;

private:
    void UpdateOk();
};
