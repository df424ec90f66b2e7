#include "password_keyring.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>

namespace {

using namespace Qt::StringLiterals;

// Runs a keychain job to its end; the job reports through its signal.
void RunToEnd(QKeychain::Job& job)
{
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    // The job lives on the caller's stack, so it must not delete itself when it finishes.
    job.setAutoDelete(false);
    // Never the plain-text file that QtKeychain can fall back to.
    job.setInsecureFallback(false);
    job.start();
    // Waits here until the job finishes, still handling other events but not user input.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QString Reason(const QKeychain::Job& job)
{
    const QString detail = job.errorString().trimmed();
    return detail.isEmpty() ? u"the system keyring cannot be reached"_s
                            : u"the system keyring cannot be reached: "_s + detail;
}

} // namespace

PasswordKeyring::PasswordKeyring(QString serverAddress, QString userName)
    : m_key(userName + u'@' + serverAddress)
{
}

QString PasswordKeyring::Service()
{
    return u"Tillora Customer Management"_s;
}

std::optional<QString> PasswordKeyring::read()
{
    QKeychain::ReadPasswordJob job(Service());
    job.setKey(m_key);
    RunToEnd(job);
    switch (job.error()) {
    case QKeychain::NoError:
        m_whyUnavailable.clear();
        return job.textData();
    // A missing entry is not a keyring failure, so the reason is cleared.
    case QKeychain::EntryNotFound:
        m_whyUnavailable.clear();
        return std::nullopt;
    default:
        m_whyUnavailable = Reason(job);
        return std::nullopt;
    }
}

bool PasswordKeyring::remember(const QString& password)
{
    QKeychain::WritePasswordJob job(Service());
    job.setKey(m_key);
    job.setTextData(password);
    RunToEnd(job);
    if (job.error() != QKeychain::NoError) {
        m_whyUnavailable = Reason(job);
        return false;
    }
    return true;
}

void PasswordKeyring::forget()
{
    QKeychain::DeletePasswordJob job(Service());
    job.setKey(m_key);
    RunToEnd(job);
}
