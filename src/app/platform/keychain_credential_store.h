#pragma once

#include "platform/credential_store.h"

namespace vok {

// QtKeychain: the Secret Service on Linux, the Keychain on macOS. There is no insecure
// fallback: when no secure store answers, the operation fails.
class KeychainCredentialStore final : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString serviceName);
    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<void> write(QString name, QString secret) override;
    QCoro::Task<void> remove(QString name) override;

private:
    QString m_serviceName;
};

} // namespace vok
