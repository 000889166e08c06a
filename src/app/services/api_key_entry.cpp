/*
 * Converts stored API keys into editable entries and back. The ids exist only while editing and
 * are left out on the way back.
 */
#include "services/api_key_entry.h"

#include <atomic>

#include "util/ordered_merge.h"

namespace vok {

namespace {
std::atomic<quint64> g_entries{0};
}

ApiKeyEntry ApiKeyEntry::make(QString service, QString key) {
    // The atomic increment gives each call its own number, beginning with "apikey_1", even when
    // threads call at once.
    return {QStringLiteral("apikey_%1").arg(++g_entries), std::move(service), std::move(key)};
}

QList<ApiKeyEntry> ApiKeyEntry::fromStored(const ApiKeys& stored,
                                           const std::optional<QString>& prefilledService) {
    QList<ApiKeyEntry> entries;
    bool prefilledStored = false;
    for (const ApiKey& key : stored) {
        entries.append(make(key.service, key.key));
        prefilledStored = prefilledStored || (prefilledService && key.service == *prefilledService);
    }
    if (prefilledService && !prefilledStored)
        entries.append(make(*prefilledService));
    return entries;
}

ApiKeys ApiKeyEntry::toStored(const QList<ApiKeyEntry>& entries) {
    QList<std::pair<QString, QString>> complete;
    // Incomplete entries are dropped before the merge, so a later entry with an empty key cannot
    // replace a filled one of the same service.
    for (const ApiKeyEntry& entry : entries)
        if (!entry.service.isEmpty() && !entry.key.isEmpty())
            complete.append({entry.service, entry.key});
    ApiKeys keys;
    for (const auto& [service, key] : mergeByKey(complete))
        keys.append({service, key});
    return keys;
}

} // namespace vok
