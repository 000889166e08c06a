// The body of an API call as vok-host receives it from any client: the bytes are taken as the
// CBOR inside the gzip framing, so that the reader of the map is what gets fuzzed.

#include "fuzz_support.h"
#include "host/protocol/api_request.h"
#include "protocol/gzip.h"

using namespace vok;
using host::ApiRequest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body = gzipCompress(fuzz::bytesOf(data, size));
    for (const ApiRequest::Endpoint endpoint :
         {ApiRequest::Endpoint::suggest, ApiRequest::Endpoint::bundle,
          ApiRequest::Endpoint::finalize, ApiRequest::Endpoint::teams}) {
        std::optional<ApiRequest> request;
        if (!fuzz::raisesOnlyAppErrors(
                [&] { request = ApiRequest::read(endpoint, body, 1 << 20); }))
            continue;
        VOK_FUZZ_CHECK(!request->apiKey().isEmpty(), "a call without a key was accepted");
        if (endpoint == ApiRequest::Endpoint::teams) {
            VOK_FUZZ_CHECK(request->domain().isEmpty() && request->payload().isEmpty(),
                           "the teams call took fields of another call");
            continue;
        }
        VOK_FUZZ_CHECK(ApiRequest::isDomainName(request->domain()),
                       "a domain that is not a DNS name was accepted");
        VOK_FUZZ_CHECK(request->domain() == request->domain().toLower(),
                       "a domain was not made lowercase");
        if (endpoint != ApiRequest::Endpoint::bundle)
            VOK_FUZZ_CHECK(request->payload().size() == 32, "a hash of another length");
    }
    return 0;
}
