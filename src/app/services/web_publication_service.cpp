#include "services/web_publication_service.h"

#include <exception>
#include <memory>

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "publish/discovery_document.h"
#include "publish/reply_wait.h"
#include "util/errors.h"

namespace vok {

namespace {

QHash<QString, WebPublicationProtocol>& cache() {
    static QHash<QString, WebPublicationProtocol> entries;
    return entries;
}

std::chrono::milliseconds& fetchTimeLimit() {
    static std::chrono::milliseconds limit = WebPublicationService::kDefaultFetchTimeLimit;
    return limit;
}

// Null counts as absent: only a value of another type makes the document unusable.
std::optional<QString> optionalString(const QJsonObject& json, const QString& name) {
    const QJsonValue value = json.value(name);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw TypeError(QStringLiteral("\"%1\" is not a string").arg(name));
    return value.toString();
}

QString textForm(const QJsonValue& value) {
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isNull())
        return QStringLiteral("null");
    return value.toVariant().toString();
}

} // namespace

WebPublicationProtocol WebPublicationProtocol::fromJson(const QJsonObject& json) {
    WebPublicationProtocol protocol;
    const QJsonValue protocols = json.value(QStringLiteral("protocols"));
    if (protocols.isArray()) {
        for (const QJsonValue& element : protocols.toArray())
            protocol.protocols.append(textForm(element));
    }
    protocol.url = optionalString(json, QStringLiteral("url"));
    protocol.apiKeyManagementUrl =
        optionalString(json, QStringLiteral("apiKeyManagementUrl")).value_or(QString());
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
    const auto client = std::make_unique<QNetworkAccessManager>();
    try {
        QNetworkReply* reply = client->get(QNetworkRequest(QUrl(discoveryUrl(service))));
        QCoro::Task<HttpResponse> reading = awaitReplyWithin(
            reply, fetchTimeLimit(), QStringLiteral("No service metadata within the time limit"));
        const HttpResponse response = co_await std::move(reading);
        if (response.statusCode == 200) {
            QJsonParseError parseError;
            const QJsonDocument document =
                QJsonDocument::fromJson(response.bodyAsUtf8(), &parseError);
            if (parseError.error == QJsonParseError::NoError && document.isObject()) {
                result = WebPublicationProtocol::fromJson(document.object());
                cache().insert(service, *result);
            }
        }
    } catch (...) {
        // Every failure is an answer of none; nothing is cached, so the next call retries.
        result.reset();
    }
    co_return result;
}

QCoro::Task<QString> WebPublicationService::getApiKeyManagementUrl(QString service) {
    QCoro::Task<std::optional<WebPublicationProtocol>> fetching = getProtocolMetadata(service);
    const std::optional<WebPublicationProtocol> metadata = co_await std::move(fetching);
    if (metadata && !metadata->apiKeyManagementUrl.isEmpty()) {
        const QString page = metadata->apiKeyManagementUrl;
        co_return page;
    }
    throw Exception(QStringLiteral("Service ") + service +
                    QStringLiteral(" does not support Vantre Vok's protocol"));
}

void WebPublicationService::setFetchTimeLimit(std::chrono::milliseconds limit) {
    fetchTimeLimit() = limit;
}

void WebPublicationService::clearCache() {
    cache().clear();
}

bool WebPublicationService::isCached(const QString& service) {
    return cache().contains(service);
}

} // namespace vok
