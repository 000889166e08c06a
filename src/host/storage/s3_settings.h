#pragma once

#include <QString>

namespace vok::host {

// Where an S3-compatible object store is and how to sign in to it. Requests go to
// endpoint/bucket/key (path-style addressing), over plain HTTP.
struct S3Settings {
    QString endpoint; // http://HOST:PORT
    QString bucket;
    QString region = QStringLiteral("us-east-1");
    QString accessKey;
    QString secretKey;
    int listPageSize = 1000; // keys per page of a listing (the most S3 gives)
};

} // namespace vok::host
