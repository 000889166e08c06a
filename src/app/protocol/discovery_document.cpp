/*
 * Reads a service's discovery JSON in two stages. DiscoveryDocument::parse decodes the text and
 * collects the protocols without requiring any member, and parseDiscoveryDocument then applies the
 * checks that a launch needs. The member look-ups work on the decoded JSON that the document
 * keeps.
 */
#include "protocol/discovery_document.h"

#include "protocol/service_url.h"
#include "util/errors.h"
#include "util/json_utils.h"

namespace vok {

namespace {

// A string is taken without the quotes that dump() would add, since with them it could not match
// kTrennoProtocol. Other values keep their JSON text, so the number 7 becomes "7".
QString textForm(const Json& value) {
    if (value.is_string())
        return jsonString(value);
    return QString::fromStdString(value.dump());
}

} // namespace

QString discoveryUrl(const QString& service) {
    return normalizeServiceUrl(service) + QLatin1String(kDiscoveryPath);
}

DiscoveryDocument DiscoveryDocument::parse(const QByteArray& utf8) {
    DiscoveryDocument document;
    try {
        document.m_json = decodeJson(utf8);
    } catch (const Error& e) {
        throw Exception(QStringLiteral("Failed to parse protocol discovery response: ") +
                        e.displayText());
    }
    const Json& json = document.m_json;
    // An absent or mistyped list is left empty here; parseDiscoveryDocument is what rejects it.
    if (const auto it = json.find("protocols"); it != json.end() && it->is_array()) {
        for (const Json& element : *it)
            document.m_protocols.append(textForm(element));
    }
    return document;
}

std::optional<QString> DiscoveryDocument::text(const char* name) const {
    const auto it = m_json.find(name);
    if (it == m_json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw TypeError(QStringLiteral("The \"%1\" member of the discovery response is a %2, "
                                       "not a string")
                            .arg(QString::fromUtf8(name), QString::fromUtf8(it->type_name())));
    return jsonString(*it);
}

bool DiscoveryDocument::flag(const char* name) const {
    const auto it = m_json.find(name);
    // The type test comes first because get<bool>() throws for other types; the string "true" and
    // the number 1 give false.
    return it != m_json.end() && it->is_boolean() && it->get<bool>();
}

DiscoveryResult parseDiscoveryDocument(const QByteArray& utf8) {
    const DiscoveryDocument document = DiscoveryDocument::parse(utf8);
    DiscoveryResult result;
    result.protocols = document.protocols();
    // The order of the checks decides the message: a document that lacks both members is reported
    // for its protocols.
    if (result.protocols.isEmpty())
        throw Exception(QStringLiteral("Protocols field missing or empty in discovery response"));
    if (!result.protocols.contains(QLatin1String(kTrennoProtocol)))
        throw Exception(QStringLiteral("Unknown protocols: ") +
                        result.protocols.join(QStringLiteral(", ")) +
                        QStringLiteral(". Expected ") + QLatin1String(kTrennoProtocol));
    // Absent, null and "" all end in the same message below.
    result.baseUrl = document.text("url").value_or(QString());
    if (result.baseUrl.isEmpty())
        throw Exception(QStringLiteral("URL field missing or empty in discovery response"));
    result.apiKeyHeader = document.flag("apiKeyHeader");
    return result;
}

} // namespace vok
