#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "util/json_utils.h"

namespace vok {

// Where a service publishes its discovery document, after the normalised service URL.
inline constexpr char kDiscoveryPath[] = "/.well-known/web-publication-protocol";

// The address of the discovery document of a service as typed for a site.
QString discoveryUrl(const QString& service);

// The protocol this client speaks; a service must list it.
inline constexpr char kTrennoProtocol[] = "trenno/0";

// A service's discovery document as read, before anything in it is required: the one reader of
// it, for launches and for the service's pages alike.
class DiscoveryDocument {
public:
    // Reads UTF-8 JSON. Throws "Failed to parse protocol discovery response: <reason>" for text
    // that is not a JSON object.
    static DiscoveryDocument parse(const QByteArray& utf8);

    // "protocols", each element in its text form; empty when absent or not an array.
    const QStringList& protocols() const { return m_protocols; }
    // A member that must be a string: none when absent or JSON null; a TypeError when it is of
    // another type.
    std::optional<QString> text(const char* name) const;
    // Whether a member is JSON true; anything else, or nothing, is false.
    bool flag(const char* name) const;

private:
    Json m_json;
    QStringList m_protocols;
};

// What a launch needs from the discovery document.
struct DiscoveryResult {
    QString baseUrl;       // "url": prefix of every endpoint URL, used verbatim
    QStringList protocols; // "protocols", each element in its text form
    // "apiKeyHeader": the service checks a missing-parts call's key in its Authorization header
    // before it reads the body, so a part of any size may go to it.
    bool apiKeyHeader = false;
};

// Reads and checks the discovery document (UTF-8 JSON). Throws, with the message the user
// sees inside "Protocol discovery failed: ...":
// - "Failed to parse protocol discovery response: <reason>" for text that is not a JSON object;
// - "Protocols field missing or empty in discovery response";
// - "Unknown protocols: <list>. Expected trenno/0" when trenno/0 is not offered;
// - a TypeError when "url" is present but not a string;
// - "URL field missing or empty in discovery response".
DiscoveryResult parseDiscoveryDocument(const QByteArray& utf8);

} // namespace vok
