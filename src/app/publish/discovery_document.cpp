/*
 * Derives the discovery address from a service address and turns the reply into a DiscoveryResult.
 * Parsing checks the protocol list before the base URL, so a reply that fails both reports the
 * protocols.
 */
#include "publish/discovery_document.h"

#include "publish/service_url.h"
#include "util/errors.h"
#include "util/json_utils.h"

namespace vok {

namespace {

// Non-strings are rendered as JSON text, so an odd element such as 7 is listed as "7" in the error
// message instead of failing the parse.
QString textForm(const Json& value) {
    if (value.is_string())
        return jsonString(value);
    return QString::fromStdString(value.dump());
}

} // namespace

QString discoveryUrl(const QString& service) {
    return normalizeServiceUrl(service) + QLatin1String(kDiscoveryPath);
}

DiscoveryResult parseDiscoveryDocument(const QByteArray& utf8) {
    Json document;
    try {
        document = decodeJson(utf8);
    } catch (const Error& e) {
        throw Exception(QStringLiteral("Failed to parse protocol discovery response: ") +
                        e.displayText());
    }

    DiscoveryResult result;
    // A missing or non-array member leaves the list empty and so ends in the same error as an
    // empty array.
    if (const auto it = document.find("protocols"); it != document.end() && it->is_array()) {
        for (const Json& element : *it)
            result.protocols.append(textForm(element));
    }
    if (result.protocols.isEmpty())
        throw Exception(QStringLiteral("Protocols field missing or empty in discovery response"));
    // One exact, case-sensitive match is enough; other protocols may stand beside it.
    if (!result.protocols.contains(QLatin1String(kTrennoProtocol)))
        throw Exception(QStringLiteral("Unknown protocols: ") +
                        result.protocols.join(QStringLiteral(", ")) +
                        QStringLiteral(". Expected ") + QLatin1String(kTrennoProtocol));

    // JSON null counts as absent; any other non-string is a malformed document.
    if (const auto it = document.find("url"); it != document.end() && !it->is_null()) {
        if (!it->is_string())
            throw TypeError(QStringLiteral("The \"url\" member of the discovery response is a %1, "
                                           "not a string")
                                .arg(QString::fromUtf8(it->type_name())));
        result.baseUrl = jsonString(*it);
    }
    // Absent, null and "" all arrive here as an empty baseUrl.
    if (result.baseUrl.isEmpty())
        throw Exception(QStringLiteral("URL field missing or empty in discovery response"));
    return result;
}

} // namespace vok
