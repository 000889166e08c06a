/*
 * Turns the decoded CBOR map of a service answer into a typed struct for each endpoint.
 */
#include "protocol/endpoint_responses.h"

#include "protocol/response_decoder.h"

namespace vok {

SuggestResponse SuggestResponse::from(const ApiResponse& response) {
    // The values fill the struct by position, so they must follow its field order; unlike the
    // others, this answer reads key 5.
    return {response.statusCode, parseCborBool(response.map, 5), parseCborHashList(response.map),
            ResponseMessageLines(response.map)};
}

UploadResponse UploadResponse::from(const ApiResponse& response) {
    return {parseCborBool(response.map, kSuccessKey), parseCborBytes(response.map),
            parseCborHashList(response.map), ResponseMessageLines(response.map)};
}

FinalizeResponse FinalizeResponse::from(const ApiResponse& response) {
    return {parseCborBool(response.map, kSuccessKey), ResponseMessageLines(response.map)};
}

} // namespace vok
