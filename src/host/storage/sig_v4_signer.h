#pragma once

#include <utility>

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>

namespace vok::host {

// Signs requests to an S3-compatible object store with AWS Signature Version 4: the canonical
// request, the string to sign, the signing key of the day and the Authorization header made of
// them. Paths are encoded once and never normalized, which is how S3 reads them (other AWS
// services normalize and encode twice; nothing here talks to them).
class SigV4Signer {
public:
    // A request as it is signed: the path and the query's names and values not encoded yet,
    // and every header that is to be signed (Host and x-amz-date among them; header names in
    // any case, values as sent).
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<std::pair<QByteArray, QByteArray>> query;
        QList<std::pair<QByteArray, QByteArray>> headers;
        // The hex SHA-256 of the body, or unsignedPayload for a body that is not hashed.
        QByteArray payloadHash;
    };

    static constexpr const char* unsignedPayload = "UNSIGNED-PAYLOAD";

    SigV4Signer(QByteArray accessKey, QByteArray secretKey, QByteArray region,
                QByteArray service = "s3");

    // The value of the Authorization header for the request, made at the time that its
    // x-amz-date header tells.
    QByteArray authorization(const Request& request, const QDateTime& at) const;

    static QByteArray canonicalRequest(const Request& request);
    // The query as it is sent and signed: names and values encoded, sorted by name and value.
    static QByteArray canonicalQuery(const QList<std::pair<QByteArray, QByteArray>>& query);
    // Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX, and '/' too unless the
    // text is a path.
    static QByteArray uriEncode(QByteArrayView text, bool isPath);
    // The time as x-amz-date gives it: 20150830T123600Z.
    static QByteArray amzDate(const QDateTime& at);
    static QByteArray sha256Hex(QByteArrayView bytes);

private:
    QByteArray m_accessKey;
    QByteArray m_secretKey;
    QByteArray m_region;
    QByteArray m_service;
};

} // namespace vok::host
