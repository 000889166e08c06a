/*
 * Fetches a service's discovery document over HTTP, reduces it to a WebPublicationProtocol and
 * keeps that in a cache shared by the whole process. getProtocolMetadata answers from the cache or
 * the network and turns failures into an empty result; getApiKeyManagementUrl builds on it and
 * throws when there is no page to give. The cache and the time limit are static and have no lock,
 * so calls must not overlap across threads.
 */
#include "services/web_publication_service.h"

#include <exception>
#include <memory>

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "protocol/discovery_document.h"
#include "net/network_client.h"
#include "net/reply_wait.h"
#include "util/errors.h"

namespace vok {

namespace {

// Entries do not expire; they stay until clearCache or the end of the program. The key is the
// service text exactly as given, so two spellings of one service are fetched and stored
// separately.
QHash<QString, WebPublicationProtocol>& cache() {
    static QHash<QString, WebPublicationProtocol> entries;
    return entries;
}

std::chrono::milliseconds& fetchTimeLimit() {
    static std::chrono::milliseconds limit = WebPublicationService::kDefaultFetchTimeLimit;
    return limit;
}

} // namespace

WebPublicationProtocol WebPublicationProtocol::from(const DiscoveryDocument& document) {
    WebPublicationProtocol protocol;
    protocol.protocols = document.protocols();
    protocol.url = document.text("url");
    // A missing entry becomes an empty string, which getApiKeyManagementUrl treats like an entry
    // that was left empty.
    protocol.apiKeyManagementUrl = document.text("apiKeyManagementUrl").value_or(QString());
    return protocol;
}

QCoro::Task<std::optional<WebPublicationProtocol>>
WebPublicationService::getProtocolMetadata(QString service) {
    if (const auto it = cache().constFind(service); it != cache().constEnd()) {
        const std::optional<WebPublicationProtocol> cached = it.value();
        co_return cached;
    }

    std::optional<WebPublicationProtocol> result;
    // A client of its own for this one request, closed when the fetch ends.
    const std::unique_ptr<QNetworkAccessManager> client(NetworkClient::create());
    try {
        QNetworkReply* reply = client->get(QNetworkRequest(QUrl(discoveryUrl(service))));
        const HttpResponse response = co_await awaitReplyWithin(
            reply, fetchTimeLimit(), QStringLiteral("No service metadata within the time limit"));
        // Another status, such as 404, leaves the result empty and uncached, so the next call asks
        // again. A 200 is stored only after its body has been parsed.
        if (response.statusCode == 200) {
            result = WebPublicationProtocol::from(DiscoveryDocument::parse(response.bodyAsUtf8()));
            cache().insert(service, *result);
        }
    } catch (...) {
        // Every failure is an answer of none; nothing is cached, so the next call retries.
        result.reset();
    }
    co_return result;
}

QCoro::Task<QString> WebPublicationService::getApiKeyManagementUrl(QString service) {
    const std::optional<WebPublicationProtocol> metadata = co_await getProtocolMetadata(service);
    // Metadata without a management page ends in the same exception as a failed fetch, even when
    // it came from the cache.
    if (metadata && !metadata->apiKeyManagementUrl.isEmpty()) {
        const QString page = metadata->apiKeyManagementUrl;
        co_return page;
    }
    throw Exception(QStringLiteral("Service ") + service +
                    QStringLiteral(" does not support Vantre Vok's protocol"));
}

void WebPublicationService::setFetchTimeLimit(std::chrono::milliseconds limit) {
    // Read when a request is sent, so a change applies to later fetches and not to one already
    // waiting.
    fetchTimeLimit() = limit;
}

void WebPublicationService::clearCache() {
    // A fetch still under way is not cancelled and will store its result after the clearing.
    cache().clear();
}

bool WebPublicationService::isCached(const QString& service) {
    return cache().contains(service);
}

} // namespace vok
