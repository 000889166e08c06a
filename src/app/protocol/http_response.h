#pragma once

#include <QByteArray>
#include <QCborMap>

namespace vok {

// A response that arrived with an HTTP status, whatever the status.
struct HttpResponse {
    int statusCode = 0;
    QByteArray body;
    QByteArray contentType; // the Content-Type header as sent, empty when none
    QByteArray retryAfter;  // the Retry-After header as sent, empty when none

    // The body as UTF-8: converted from the character set that Content-Type names; kept as it is
    // when none is named, when it is UTF-8, or when the name is unknown.
    QByteArray bodyAsUtf8() const;
};

// A decoded API response: the service's map, and the status (200, the only one accepted).
struct ApiResponse {
    QCborMap map;
    int statusCode = 0;
};

} // namespace vok
