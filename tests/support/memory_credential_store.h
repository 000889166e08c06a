#pragma once

#include <map>

#include "platform/credential_store.h"

namespace vok::test {

// A credential store that keeps its items in memory, for tests that need no real one.
class MemoryCredentialStore final : public CredentialStore {
public:
    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<void> write(QString name, QString secret) override;
    QCoro::Task<void> remove(QString name) override;

    std::map<QString, QString> items;
    // When set, every write and removal fails with this text, as with a locked keyring; reads
    // still work.
    std::optional<QString> refusal;
    // As a locked keyring that unlocks when written to (a desktop asks its user then): every
    // item reads as missing until the first write.
    bool locked = false;
};

} // namespace vok::test
