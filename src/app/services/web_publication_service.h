#pragma once

#include <chrono>
#include <optional>

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include "protocol/discovery_document.h"

namespace vok {

// What the app keeps of a service's discovery document when it only wants the service's pages
// (not a launch, so "trenno/0" and "url" are not required).
struct WebPublicationProtocol {
    QStringList protocols;
    std::optional<QString> url;
    QString apiKeyManagementUrl; // empty when the document names none

    // Throws TypeError when "url" or "apiKeyManagementUrl" is present but not a string.
    // "protocols" that is not an array reads as an empty list.
    static WebPublicationProtocol from(const DiscoveryDocument& document);

    friend bool operator==(const WebPublicationProtocol&, const WebPublicationProtocol&) = default;
};

// Service metadata for the settings form. Holds nothing but a process-wide cache of successful
// fetches, keyed by the service text exactly as the caller gave it; entries stay for the run.
class WebPublicationService {
public:
    static constexpr std::chrono::milliseconds kDefaultFetchTimeLimit = std::chrono::seconds(5);

    // The service's discovery document, fetched once per service text. Every failure (status,
    // time limit, transport, JSON, types) gives none and is not cached, so a later call retries.
    static QCoro::Task<std::optional<WebPublicationProtocol>> getProtocolMetadata(QString service);

    // The page where the user manages the service's API keys. Raises
    // "Service <service> does not support Vantre Vok's protocol" when there is no metadata or
    // the document names no such page.
    static QCoro::Task<QString> getApiKeyManagementUrl(QString service);

    // Tests shorten the fetch's time limit and start from an empty cache; the app uses neither.
    static void setFetchTimeLimit(std::chrono::milliseconds limit);
    static void clearCache();
    static bool isCached(const QString& service);
};

} // namespace vok
