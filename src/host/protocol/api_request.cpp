/*
 * Turns the gzipped CBOR body of an API call into an ApiRequest, or throws. read() has unpack()
 * inflate the body under a size bound and a memory grant, walks the one top-level map key by key,
 * then checks that the fields the endpoint needs are there. The request keeps the unpacked CBOR in
 * m_cbor because m_payload may point into it.
 */
#include "host/protocol/api_request.h"

#include <algorithm>

#include <QCborStreamReader>
#include <QSet>
#include <QtEndian>

#include "host/protocol/cbor_strings.h"
#include "host/protocol/request_outline.h"
#include "protocol/gzip.h"
#include "protocol/request_codec.h"
#include "host/protocol/request_format.h"
#include "util/errors.h"

namespace vok::host {

namespace {

// Relies on refuseRequest not returning, as read() does too: the optional is dereferenced below
// with no further test.
QString readText(QCborStreamReader& reader, qint64 key) {
    if (!reader.isString())
        refuseRequest(QStringLiteral("the value of key %1 is not text").arg(key));
    const std::optional<QString> text = CborStrings::readText(reader);
    if (!text)
        refuseRequest(QStringLiteral("the value of key %1 cannot be read").arg(key));
    return *text;
}

// The CBOR of a request's body, unpacked within maxUnpacked bytes, the memory it needs granted
// by what its heads declare before the bytes that fill it unpack.
QByteArray unpack(const QByteArray& gzip, qsizetype maxUnpacked, const MemoryGrant& grant) {
    const auto tooLarge = [maxUnpacked] {
        return TooLargeException(
            QStringLiteral("Invalid request: the body unpacks to more than %1 bytes")
                .arg(maxUnpacked));
    };
    // A gzip stream ends with the size of its last member's content (modulo 2^32): when that
    // alone is larger than the bound, the body is, and nothing need unpack to tell.
    constexpr qsizetype kSmallestGzip = 18;
    // The length test keeps the read of the last four bytes inside the buffer. A size within the
    // bound proves nothing, as it may have wrapped or leave out earlier members, so the loop below
    // checks again.
    if (gzip.size() >= kSmallestGzip && gzip.startsWith("\x1f\x8b") &&
        qint64(qFromLittleEndian<quint32>(gzip.constData() + gzip.size() - 4)) > maxUnpacked)
        throw tooLarge();
    QByteArray cbor;
    RequestOutline outline(maxUnpacked);
    qsizetype granted = 0;
    gzipInflate(gzip, [&](QByteArrayView piece) {
        outline.take(piece);
        // With 100 bytes held, a piece of 50 and a declared end of 4000, wanted is 4000; with a
        // declared end of 120 it is 150, what the bytes themselves need.
        const qsizetype wanted = std::max(cbor.size() + piece.size(), outline.declaredEnd());
        if (wanted > maxUnpacked)
            throw tooLarge();
        // Only the growth is asked for: after 4000 granted, a need of 9000 asks for 5000 more. An
        // empty grant leaves maxUnpacked as the only limit.
        if (wanted > granted) {
            if (grant && !grant(wanted - granted))
                throw BusyException(QStringLiteral("The service is unpacking as many requests "
                                                   "as it can hold; try again shortly"));
            granted = wanted;
            cbor.reserve(granted);
        }
        cbor.append(piece);
    });
    return cbor;
}

} // namespace

// Splitting keeps empty labels, so "a..b" and "example.com." are both refused.
bool ApiRequest::isDomainName(const QString& text) {
    if (text.isEmpty() || text.size() > 253)
        return false;
    for (const QStringView label : QStringView(text).split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (const QChar c : label) {
            const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                                 (c >= u'0' && c <= u'9') || c == u'-';
            if (!allowed)
                return false;
        }
    }
    return true;
}

// Besides localhost, this catches names whose last label is a decimal or 0x number, such as
// "1.2.3" or "a.0x1"; a bare "0x" counts too, since digits() holds for empty text.
bool ApiRequest::isReservedName(const QString& domain) {
    const QString name = domain.toLower();
    if (name == u"localhost" || name.endsWith(u".localhost"))
        return true;
    const QStringView last = QStringView(name).mid(name.lastIndexOf(u'.') + 1);
    const auto digits = [](QStringView text, int base) {
        return std::all_of(text.begin(), text.end(), [base](QChar c) {
            const char16_t u = c.unicode();
            return (u >= u'0' && u <= u'9') || (base == 16 && u >= u'a' && u <= u'f');
        });
    };
    return last.startsWith(u"0x") ? digits(last.mid(2), 16) : !last.isEmpty() && digits(last, 10);
}

ApiRequest ApiRequest::read(Endpoint endpoint, const QByteArray& body, qsizetype maxUnpacked,
                            const MemoryGrant& grant) {
    ApiRequest request;
    request.m_cbor = unpack(body, maxUnpacked, grant);
    const QByteArray& cbor = request.m_cbor;
    QCborStreamReader reader(cbor);
    if (!reader.isMap() || !reader.enterContainer())
        refuseRequest(QStringLiteral("the body is not one CBOR map"));
    // For teams, the domain and payload keys fall through to the refusal of unknown keys.
    const bool ownFields = endpoint != Endpoint::teams;
    QSet<quint64> seen;
    while (reader.hasNext()) {
        if (!reader.isUnsignedInteger())
            refuseRequest(QStringLiteral("a key is not a small number"));
        const quint64 key = reader.toUnsignedInteger();
        reader.next();
        // Refusing repeats keeps a later value from replacing an earlier one. The set also tells
        // an empty payload from a missing one after the loop.
        if (seen.contains(key))
            refuseRequest(QStringLiteral("key %1 is given twice").arg(key));
        seen.insert(key);
        if (key == quint64(kApiKeyKey)) {
            request.m_apiKey = readText(reader, qint64(key));
        } else if (key == quint64(kTeamIdKey)) {
            request.m_teamId = readText(reader, qint64(key));
        } else if (ownFields && key == quint64(kDomainKey)) {
            request.m_domain = readText(reader, qint64(key)).toLower();
        } else if (ownFields && key == quint64(kPayloadKey)) {
            if (!reader.isByteArray())
                refuseRequest(QStringLiteral("the value of key 6 is not bytes"));
            if (reader.isLengthKnown()) {
                // A bundle may be most of the body: it stays where it is instead of being copied.
                const qint64 length = qint64(reader.length());
                if (!reader.next() || reader.lastError() != QCborError::NoError)
                    refuseRequest(QStringLiteral("the value of key 6 cannot be read"));
                // The reader now stands just past the string, so its content is the length bytes
                // before end: length 5 and end 40 give offsets 35 to 39.
                const qint64 end = reader.currentOffset();
                // This payload does not own its bytes: it is valid only while m_cbor's buffer
                // lives unchanged. Copying or moving the request keeps that buffer, as QByteArray
                // shares its data.
                request.m_payload =
                    QByteArray::fromRawData(cbor.constData() + end - length, qsizetype(length));
            } else {
                // A string of unknown length comes in chunks with heads between them, so its
                // content is not contiguous and has to be gathered into a buffer of its own.
                const std::optional<QByteArray> payload = CborStrings::readBytes(reader);
                if (!payload)
                    refuseRequest(QStringLiteral("the value of key 6 cannot be read"));
                request.m_payload = *payload;
            }
        } else {
            refuseRequest(QStringLiteral("this call takes no key %1").arg(key));
        }
    }
    // The loop also ends when the reader fails, so the error is checked before the map counts as
    // complete.
    if (reader.lastError() != QCborError::NoError || !reader.leaveContainer())
        refuseRequest(QStringLiteral("the map cannot be read: ") + reader.lastError().toString());
    if (reader.currentOffset() != cbor.size())
        refuseRequest(QStringLiteral("bytes follow the map"));
    // A missing key and an empty one are refused alike; the team ID may be absent.
    if (request.m_apiKey.isEmpty())
        refuseRequest(QStringLiteral("no API key"));
    if (ownFields) {
        if (!seen.contains(kDomainKey) || !isDomainName(request.m_domain))
            refuseRequest(QStringLiteral("\"%1\" is not a domain name").arg(request.m_domain));
        if (!seen.contains(kPayloadKey))
            refuseRequest(QStringLiteral("key 6 is missing"));
        // For a bundle call key 6 may have any size, even zero; the other calls that take it must
        // send exactly 32 bytes.
        if (endpoint != Endpoint::bundle && request.m_payload.size() != 32)
            refuseRequest(QStringLiteral("the bundle hash is not 32 bytes"));
    }
    return request;
}

} // namespace vok::host
