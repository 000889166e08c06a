/*
 * Checks the way from stored API keys to the editable entries of a form and back. The entries
 * carry generated ids and may be incomplete, while the stored form keeps one key for each service.
 */
#include <gtest/gtest.h>

#include "services/api_key_entry.h"

namespace vok {
namespace {

// Flattens entries to "service=key" strings, leaving out the generated ids, which could not be
// compared with fixed text. An entry without a key ends in the equals sign.
QStringList services(const QList<ApiKeyEntry>& entries) {
    QStringList result;
    for (const ApiKeyEntry& entry : entries)
        result.append(entry.service + u'=' + entry.key);
    return result;
}

TEST(ApiKeyEntryTest, StoredKeysAndThePrefilledService) {
    const ApiKeys stored = {{"a.example", "k1"}, {"b.example", "k2"}};
    EXPECT_EQ(services(ApiKeyEntry::fromStored(stored, std::nullopt)),
              QStringList({"a.example=k1", "b.example=k2"}));
    EXPECT_EQ(services(ApiKeyEntry::fromStored(stored, QStringLiteral("c.example"))),
              QStringList({"a.example=k1", "b.example=k2", "c.example="}));
    // A service that has a key is not added again.
    EXPECT_EQ(services(ApiKeyEntry::fromStored(stored, QStringLiteral("b.example"))),
              QStringList({"a.example=k1", "b.example=k2"}));
    const QList<ApiKeyEntry> entries = ApiKeyEntry::fromStored(stored, std::nullopt);
    EXPECT_TRUE(entries[0].id.startsWith("apikey_"));
    EXPECT_NE(entries[0].id, entries[1].id);
}

TEST(ApiKeyEntryTest, SavingKeepsCompleteEntriesEachServiceOnce) {
    const QList<ApiKeyEntry> entries = {
        ApiKeyEntry::make("a.example", "k1"), ApiKeyEntry::make("b.example", ""),
        ApiKeyEntry::make("", "orphan"),      ApiKeyEntry::make("c.example", "k3"),
        ApiKeyEntry::make("a.example", "k2"),
    };
    // Entries lacking a key or a service are dropped, and for a.example, entered twice, the later
    // key k2 wins over k1.
    EXPECT_EQ(ApiKeyEntry::toStored(entries), (ApiKeys{{"a.example", "k2"}, {"c.example", "k3"}}));
}

} // namespace
} // namespace vok
