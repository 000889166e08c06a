#include "support/memory_credential_store.h"

#include "util/errors.h"

namespace vok::test {

QCoro::Task<std::optional<QString>> MemoryCredentialStore::read(QString name) {
    if (locked)
        co_return std::nullopt;
    const auto it = items.find(name);
    if (it == items.end())
        co_return std::nullopt;
    // A copy: QCoro moves from a non-const lvalue of another type given to co_return.
    co_return std::optional<QString>(it->second);
}

QCoro::Task<void> MemoryCredentialStore::write(QString name, QString secret) {
    if (refusal)
        throw Exception(*refusal);
    locked = false;
    items[name] = secret;
    co_return;
}

QCoro::Task<void> MemoryCredentialStore::remove(QString name) {
    if (refusal)
        throw Exception(*refusal);
    items.erase(name);
    co_return;
}

} // namespace vok::test
