#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "services/preferences_service.h"

namespace vok {

// One API key being edited in the settings. The id identifies the entry while it is dragged and
// while a key request for it runs.
struct ApiKeyEntry {
    QString id;
    QString service;
    QString key;

    // "apikey_" and a number that no other entry of this run of the app has.
    static ApiKeyEntry make(QString service = {}, QString key = {});

    // One entry per stored key in their order, and an empty one for prefilledService at the end
    // when no key is stored for it.
    static QList<ApiKeyEntry> fromStored(const ApiKeys& stored,
                                         const std::optional<QString>& prefilledService);
    // What saving stores: entries with both a service and a key, each service once, at the
    // place of its first entry with the key of its last.
    static ApiKeys toStored(const QList<ApiKeyEntry>& entries);
};

} // namespace vok
