#include "protocol/request_codec.h"

#include "protocol/cbor_writer.h"
#include "protocol/gzip.h"

namespace vok {

QByteArray encodeRequest(QCborMap fields, const QString& apiKey,
                         const std::optional<QString>& teamId) {
    // QCborMap appends new keys at the end, which gives the required order.
    fields.insert(kApiKeyKey, apiKey);
    if (teamId && !teamId->isEmpty())
        fields.insert(kTeamIdKey, *teamId);
    return encodeBody(fields);
}

QByteArray encodeBody(const QCborMap& map) {
    return gzipCompress(CborWriter::encode(map));
}

} // namespace vok
