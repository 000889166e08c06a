#include "publish/request_codec.h"

#include "publish/cbor_writer.h"
#include "publish/gzip.h"

namespace vok {

QByteArray encodeRequest(QCborMap fields, const QString& apiKey,
                         const std::optional<QString>& teamId) {
    // QCborMap appends new keys at the end, which gives the required order.
    fields.insert(kApiKeyKey, apiKey);
    if (teamId && !teamId->isEmpty())
        fields.insert(kTeamIdKey, *teamId);
    return encodeBody(fields);
}

QByteArray encodeMissingPartsRequest(const QString& domain, const QList<QByteArray>& contents,
                                     const QString& apiKey, const std::optional<QString>& teamId) {
    const bool withTeam = teamId && !teamId->isEmpty();
    qint64 size = 64 + domain.size() * 3 + apiKey.size() * 3;
    for (const QByteArray& content : contents)
        size += content.size() + 9;
    QByteArray cbor;
    cbor.reserve(size);
    CborWriter writer(&cbor);
    writer.startMap(withTeam ? 4 : 3);
    writer.writeUnsigned(5);
    writer.writeText(domain);
    writer.writeUnsigned(7);
    writer.startArray(contents.size());
    for (const QByteArray& content : contents)
        writer.writeBytes(content);
    writer.endArray();
    writer.writeUnsigned(kApiKeyKey);
    writer.writeText(apiKey);
    if (withTeam) {
        writer.writeUnsigned(kTeamIdKey);
        writer.writeText(*teamId);
    }
    writer.endMap();
    return gzipCompress(cbor);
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
