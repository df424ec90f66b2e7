#pragma once

#include <QString>

#include <optional>

// The system keyring (the Secret Service, through QtKeychain), where an
// operator may let the client remember the password. Each call waits for
// the keyring's answer. A keyring that cannot be reached (no session bus,
// no Secret Service) is no error: the client then simply remembers nothing,
// and says why.
class PasswordKeyring
{
public:
    // One entry per server address and user name.
    PasswordKeyring(QString serverAddress, QString userName);

    // The remembered password, if any. A keyring that cannot be reached
    // makes available() false.
    std::optional<QString> read();
    // Both raise nothing: a failure makes available() false and is told by
    // whyUnavailable().
    bool remember(const QString& password);
    void forget();

    bool available() const { return m_whyUnavailable.isEmpty(); }
    QString whyUnavailable() const { return m_whyUnavailable; }

    // The keyring's service name, shared by every entry of the client.
    static QString Service();

private:
    QString m_key;
    QString m_whyUnavailable;
};
