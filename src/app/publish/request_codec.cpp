/*
 * Builds the bodies and headers of the service's requests: a CBOR map is completed with the
 * credentials, encoded and then compressed with gzip.
 */
#include "publish/request_codec.h"

#include "publish/cbor_writer.h"
#include "publish/gzip.h"

namespace vok {

QByteArray encodeRequest(QCborMap fields, const QString& apiKey,
                         const std::optional<QString>& teamId) {
    // QCborMap appends new keys at the end, which gives the required order.
    fields.insert(kApiKeyKey, apiKey);
    // An empty team ID is treated like a missing one: the key is left out instead of being sent
    // with an empty value.
    if (teamId && !teamId->isEmpty())
        fields.insert(kTeamIdKey, *teamId);
    return encodeBody(fields);
}

QByteArray encodeBody(const QCborMap& map) {
    return gzipCompress(CborWriter::encode(map));
}

QNetworkRequest cborPostRequest(const QUrl& url) {
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", kCborGzipMediaType);
    request.setRawHeader("Accept", kCborGzipMediaType);
    return request;
}

} // namespace vok
