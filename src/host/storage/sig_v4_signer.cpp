/*
 * Turns a request into the text that Signature Version 4 signs, and that text into an
 * Authorization value. authorization calls canonicalRequest, which encodes path and query with
 * uriEncode, and then chains hmacSha256 from the secret key to the signature. Nothing is kept
 * between calls but the keys, region and service, so one signer serves request after request. What
 * is sent must match what was signed byte for byte, so a query has to go out as canonicalQuery
 * gives it.
 */
#include "host/storage/sig_v4_signer.h"

#include <algorithm>
#include <map>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace vok::host {

namespace {

// The raw digest of 32 bytes, not hex: authorization feeds each result in as the next key.
QByteArray hmacSha256(QByteArrayView key, QByteArrayView data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), size_t(data.size()), digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

// A header's value as it is signed: without the spaces around it, and each run of spaces
// inside it as one.
QByteArray trimmedHeaderValue(QByteArrayView value) {
    QByteArray out;
    out.reserve(value.size());
    bool space = false;
    for (const char c : value) {
        if (c == ' ' || c == '\t') {
            // Only remembered here and written before the next other character, so spaces at the
            // end vanish: "  a   b " becomes "a b".
            space = !out.isEmpty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

} // namespace

SigV4Signer::SigV4Signer(QByteArray accessKey, QByteArray secretKey, QByteArray region,
                         QByteArray service)
    : m_accessKey(std::move(accessKey)), m_secretKey(std::move(secretKey)),
      m_region(std::move(region)), m_service(std::move(service)) {}

QByteArray SigV4Signer::uriEncode(QByteArrayView text, bool isPath) {
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that a byte from 0x80 up gives an index within hex: 0xE9 becomes %E9, where
        // a signed char could make the index negative.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
            (isPath && c == '/')) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

QByteArray SigV4Signer::canonicalQuery(const QList<std::pair<QByteArray, QByteArray>>& query) {
    QList<std::pair<QByteArray, QByteArray>> encoded;
    encoded.reserve(query.size());
    for (const auto& [name, value] : query)
        encoded.append({uriEncode(name, false), uriEncode(value, false)});
    // Sorted after encoding, as the order is that of the encoded bytes: prefix=a/b and list-type=2
    // come out as list-type=2&prefix=a%2Fb.
    std::sort(encoded.begin(), encoded.end());
    QByteArray out;
    for (const auto& [name, value] : encoded) {
        if (!out.isEmpty())
            out += '&';
        out += name + '=' + value;
    }
    return out;
}

QByteArray SigV4Signer::canonicalRequest(const Request& request) {
    // Lowercase names, sorted; a header given twice is one line with its values in order.
    std::map<QByteArray, QByteArray> headers;
    for (const auto& [name, value] : request.headers) {
        QByteArray& line = headers[name.toLower()];
        if (!line.isEmpty())
            line += ',';
        line += trimmedHeaderValue(value);
    }
    QByteArray canonicalHeaders;
    QByteArray signedHeaders;
    for (const auto& [name, value] : headers) {
        canonicalHeaders += name + ':' + value + '\n';
        if (!signedHeaders.isEmpty())
            signedHeaders += ';';
        signedHeaders += name;
    }
    // canonicalHeaders ends in a line break of its own, so one more leaves an empty line before
    // the signed names. authorization counts on those names being the next to last line.
    return request.method + '\n' + uriEncode(request.path.isEmpty() ? "/" : request.path, true) +
           '\n' + canonicalQuery(request.query) + '\n' + canonicalHeaders + '\n' + signedHeaders +
           '\n' + request.payloadHash;
}

QByteArray SigV4Signer::authorization(const Request& request, const QDateTime& at) const {
    const QByteArray date = amzDate(at);
    const QByteArray day = date.left(8);
    const QByteArray scope = day + '/' + m_region + '/' + m_service + "/aws4_request";
    const QByteArray canonical = canonicalRequest(request);
    const QByteArray toSign =
        "AWS4-HMAC-SHA256\n" + date + '\n' + scope + '\n' + sha256Hex(canonical);
    // The key is narrowed step by step to a day, a region and a service. These must be the values
    // that scope names: for the header's sample time, us-east-1 and s3, that is
    // 20150830/us-east-1/s3/aws4_request.
    QByteArray key = hmacSha256("AWS4" + m_secretKey, day);
    key = hmacSha256(key, m_region);
    key = hmacSha256(key, m_service);
    key = hmacSha256(key, "aws4_request");
    // The signed header names are the canonical request's next to last line.
    const qsizetype lastLine = canonical.lastIndexOf('\n');
    const qsizetype signedLine = canonical.lastIndexOf('\n', lastLine - 1);
    const QByteArray signedHeaders = canonical.mid(signedLine + 1, lastLine - signedLine - 1);
    return "AWS4-HMAC-SHA256 Credential=" + m_accessKey + '/' + scope +
           ", SignedHeaders=" + signedHeaders + ", Signature=" + hmacSha256(key, toSign).toHex();
}

QByteArray SigV4Signer::amzDate(const QDateTime& at) {
    return at.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

QByteArray SigV4Signer::sha256Hex(QByteArrayView bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), size_t(bytes.size()), digest);
    return QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH).toHex();
}

} // namespace vok::host
