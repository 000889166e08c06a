/*
 * Keeps named secrets in the system keyring by running one QtKeychain job per call. Reading,
 * writing and removing all follow the same path: build a job for the service name, set its key,
 * await runJob, then look at the job's error. An error that the operation doesn't accept goes
 * through keyringFailure, which turns it into an exception with a message for the user. A missing
 * entry is not a failure when reading or removing.
 */
#include "platform/keychain_credential_store.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>

#include "util/errors.h"

namespace vok {

namespace {

// Suspends the caller until the job has finished, without blocking the event loop. The result
// stays in the job, so the caller reads its error and data afterwards.
template <typename JobType> QCoro::Task<void> runJob(JobType* job) {
    // The callers hold the job in a unique_ptr and read it after it finishes. A job that deleted
    // itself would leave them a dangling pointer and be freed twice.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

// What the user reads when the keyring fails: which store it is and what to do, with the
// library's own words last. The text never holds a secret: the jobs report no data.
Exception keyringFailure(const QKeychain::Job& job) {
    const QString detail = job.errorString();
    switch (job.error()) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return Exception(QStringLiteral("The system keyring refused access: %1. Unlock the keyring "
                                        "(for example by logging in to the desktop) and try again.")
                             .arg(detail));
    // These two leave the switch for the "not available" message at the end.
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        break;
    // Other errors are sorted by their text. A detail such as "Connection refused" contains
    // "connect" in some case, so it falls through to the "not available" message; a detail with
    // neither phrase gets the general "failed" message.
    default:
        // Qt's D-Bus words when there is no session bus, or nothing answers for the secrets.
        if (!detail.contains(QStringLiteral("connect"), Qt::CaseInsensitive) &&
            !detail.contains(QStringLiteral("org.freedesktop.secrets")))
            return Exception(QStringLiteral("The system keyring failed: %1. Make sure a keyring "
                                            "such as GNOME Keyring or KWallet is running and "
                                            "unlocked, then try again.")
                                 .arg(detail));
    }
    return Exception(QStringLiteral("The system keyring is not available (no Secret Service on the "
                                    "session bus): %1. Start a keyring such as GNOME Keyring or "
                                    "KWallet in your desktop session and try again.")
                         .arg(detail));
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString serviceName)
    : m_serviceName(std::move(serviceName)) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString name) {
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_serviceName);
    job->setKey(name);
    co_await runJob(job.get());
    // An absent entry gives nullopt, so a caller can tell it from a stored empty secret.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw keyringFailure(*job);
    co_return job->textData();
}

QCoro::Task<void> KeychainCredentialStore::write(QString name, QString secret) {
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_serviceName);
    job->setKey(name);
    job->setTextData(secret);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError)
        throw keyringFailure(*job);
}

QCoro::Task<void> KeychainCredentialStore::remove(QString name) {
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_serviceName);
    job->setKey(name);
    co_await runJob(job.get());
    // Removing an entry that does not exist counts as done, so a removal can be repeated.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw keyringFailure(*job);
}

} // namespace vok
