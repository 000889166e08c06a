#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

#include "util/errors.h"

namespace vok::host {

// A body that unpacks to more than its call may hold.
class TooLargeException : public FormatException {
public:
    using FormatException::FormatException;
};

// The memory that bodies unpacking at once may take is spoken for: the call may come again in
// a moment.
class BusyException : public Exception {
public:
    using Exception::Exception;
};

// Asked before an unpacking body takes more memory: whether it may take bytes more now.
using MemoryGrant = std::function<bool(qsizetype bytes)>;

// One call of the publication API as vok-host reads it from its body: gzip holding one CBOR map
// with small-number keys, the endpoint's own fields first (5: the domain, 6: the bundle's hash or
// the bundle itself), then 1: the API key and 2: the team, when one is given. Read as strictly
// as the client writes it: anything else is refused whole.
class ApiRequest {
public:
    enum class Endpoint {
        suggest,  // {5: domain, 6: bundle hash}
        bundle,   // {5: domain, 6: bundle}
        finalize, // {5: domain, 6: bundle hash}
        teams,    // nothing of its own
    };

    // Throws FormatException saying what is wrong: a body that is not gzip, not one CBOR map, a
    // key the endpoint does not take or one given twice, a value of another type, no API key, a
    // hash that is not 32 bytes, a domain that is not a DNS name; TooLargeException for one that
    // unpacks to more than maxUnpacked bytes (told by the gzip trailer before anything unpacks,
    // where it can); BusyException when grant refuses the memory the body unpacks into.
    static ApiRequest read(Endpoint endpoint, const QByteArray& body, qsizetype maxUnpacked,
                           const MemoryGrant& grant = {});

    // Whether text is a domain a site can have: dot-separated labels of letters, digits and
    // hyphens (not first or last in a label), each 1 to 63 long, 253 in all.
    static bool isDomainName(const QString& text);
    // Whether a domain name is one that no site may have, as it names this machine or an
    // address rather than a site: localhost and the names under it, and what a browser takes
    // for an IPv4 address (a last label that is a number, in decimal or in hex as "0x1f").
    static bool isReservedName(const QString& domain);

    const QString& apiKey() const { return m_apiKey; }
    const std::optional<QString>& teamId() const { return m_teamId; }
    // In lowercase; empty for the teams call.
    const QString& domain() const { return m_domain; }
    // The bundle's hash (32 bytes) or the bundle's CBOR; empty for the teams call. Part of the
    // unpacked body, which is not copied: valid while the request is.
    const QByteArray& payload() const { return m_payload; }

private:
    QByteArray m_cbor; // the unpacked body
    QString m_apiKey;
    std::optional<QString> m_teamId;
    QString m_domain;
    QByteArray m_payload;
};

} // namespace vok::host
