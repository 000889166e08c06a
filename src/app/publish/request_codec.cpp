#include "publish/request_codec.h"

#include "publish/cbor_writer.h"
#include "publish/gzip.h"
#include "publish/gzip_compressor.h"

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
    // Written piece by piece into the compressor, so the parts go from their own buffers
    // straight into deflate; the heads are those CborWriter would write for the same map.
    const bool withTeam = teamId && !teamId->isEmpty();
    qsizetype size = 0;
    for (const QByteArray& content : contents)
        size += content.size();
    GzipCompressor gzip(size + 256);
    const auto text = [&gzip](const QString& value) {
        const QByteArray utf8 = value.toUtf8();
        gzip.append(CborWriter::head(3, static_cast<quint64>(utf8.size())));
        gzip.append(utf8);
    };
    gzip.append(CborWriter::head(5, withTeam ? 4 : 3));
    gzip.append(CborWriter::head(0, 5));
    text(domain);
    gzip.append(CborWriter::head(0, 7));
    const bool definite = CborWriter::usesDefiniteLength(contents.size());
    gzip.append(definite ? CborWriter::head(4, static_cast<quint64>(contents.size()))
                         : QByteArray(1, '\x9F'));
    for (const QByteArray& content : contents) {
        gzip.append(CborWriter::head(2, static_cast<quint64>(content.size())));
        gzip.append(content);
    }
    if (!definite)
        gzip.append(QByteArray(1, '\xFF'));
    gzip.append(CborWriter::head(0, kApiKeyKey));
    text(apiKey);
    if (withTeam) {
        gzip.append(CborWriter::head(0, kTeamIdKey));
        text(*teamId);
    }
    return gzip.finish();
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
