/*
 * Prepares a request without sending it: one media type is named both for the body sent and for
 * the answer accepted.
 */
#include "net/cbor_post_request.h"

#include "protocol/request_codec.h"

namespace vok {

QNetworkRequest cborPostRequest(const QUrl& url) {
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", kCborGzipMediaType);
    request.setRawHeader("Accept", kCborGzipMediaType);
    return request;
}

} // namespace vok
