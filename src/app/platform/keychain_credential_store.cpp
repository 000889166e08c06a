#include "platform/keychain_credential_store.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>

#include "util/errors.h"

namespace vok {

namespace {

template <typename JobType>
QCoro::Task<void> runJob(JobType* job) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString serviceName)
    : m_serviceName(std::move(serviceName)) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString name) {
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_serviceName);
    job->setKey(name);
    co_await runJob(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw Exception(job->errorString());
    co_return job->textData();
}

QCoro::Task<void> KeychainCredentialStore::write(QString name, QString secret) {
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_serviceName);
    job->setKey(name);
    job->setTextData(secret);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError)
        throw Exception(job->errorString());
}

QCoro::Task<void> KeychainCredentialStore::remove(QString name) {
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_serviceName);
    job->setKey(name);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw Exception(job->errorString());
}

} // namespace vok
