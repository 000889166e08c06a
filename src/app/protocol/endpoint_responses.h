#pragma once

#include <QByteArray>
#include <QStringList>

#include "protocol/http_response.h"
#include "protocol/response_messages.h"

namespace vok {

// The answer to a suggestion: whether the service holds the bundle, and which parts it lacks.
struct SuggestResponse {
    int statusCode = 0;
    bool present = false;
    QStringList missingHashes;
    ResponseMessageLines messages;

    // Throws TypeError when key 5 is there but not a boolean.
    static SuggestResponse from(const ApiResponse& response);
};

// The answer to a bundle upload: the bundle's hash as the service computed it, and the parts it
// still lacks.
struct UploadResponse {
    bool success = false;
    QByteArray bundleHash;
    QStringList missingHashes;
    ResponseMessageLines messages;

    static UploadResponse from(const ApiResponse& response);
};

struct FinalizeResponse {
    bool success = false;
    ResponseMessageLines messages;

    static FinalizeResponse from(const ApiResponse& response);
};

} // namespace vok
