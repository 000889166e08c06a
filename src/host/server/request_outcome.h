#pragma once

#include <cstdint>
#include <string>

namespace vok::host {

// What became of one request, as its handler tells it: what the access log writes and the
// metrics count.
struct RequestOutcome {
    // Why the service refused a request (or, for connections, a connection) by one of its
    // bounds or rules; the label of the refusals' metric.
    enum class Refusal : std::uint8_t {
        none,
        connections,     // more connections from an address than it may hold
        head,            // a head whose meaning a proxy in front could read otherwise
        uploads,         // more missing-parts calls at once from an address than it may make
        unverifiedBytes, // more bytes of parts on their way from callers whose key is unknown
        requestMemory,   // the memory for request bodies is spoken for
        tooLarge,        // a body larger than its call may carry
        invalidKey,      // an API key that is not one
        malformed,       // a body that is not the call it is sent as
        refusedCall,     // a call refused for what it asks: a domain of another key, a team
        keyRequests,     // more key requests from an address than it may make
        admin,           // an admin sign-in or form refused
    };
    static constexpr int kRefusals = int(Refusal::admin) + 1;
    // The status logged for a request that got no answer: its client went or stalled first.
    static constexpr int kNoAnswer = 499;

    int status = 0;          // of the answer; 0 while none was sent
    std::uint64_t bytes = 0; // of the answer's body that went out
    std::string site;        // the live site that answered (sites only); empty: none
    Refusal refusal = Refusal::none;
    bool storageFailure = false; // the service's storage failed the request
    // What a missing-parts call kept, and whether a finalize call made a release.
    int partsReceived = 0;
    std::uint64_t partBytesReceived = 0;
    bool releaseMade = false;
};

} // namespace vok::host
