#pragma once

#include <optional>
#include <string>

#include "host/server/http_exchange.h"

namespace vok::host {

class TrustedProxies;

// What both addresses require of a request's head before anything answers it, and the one
// form in which their handlers read it.
class RequestHead {
public:
    struct Refusal {
        int status = 400;
        std::string reason; // the answer's text
    };

    // Refuses a head whose meaning a proxy in front could read otherwise: several Host fields,
    // or a body framed by anything but chunked alone (which would leave its end to a guess).
    // A target in absolute form ("http://blog.example/docs/") becomes its path, and its host
    // replaces the Host field, as the target's host is the one asked for.
    static std::optional<Refusal> check(HttpRequest& request);

    // check(), with the refusal answered; false when the request is not to be answered and the
    // connection is to be closed.
    template <class Stream>
    static asio::awaitable<bool> admit(Stream& stream, HttpRequest& request) {
        const std::optional<Refusal> refusal = check(request);
        if (!refusal)
            co_return true;
        request.outcome.refusal = RequestOutcome::Refusal::head;
        co_await sendAnswer(stream, request, refusal->status, "text/plain; charset=utf-8",
                            refusal->reason, false);
        co_return false;
    }

    // The client of a request from peer: the one a trusted proxy names in X-Forwarded-For, else
    // the peer itself.
    static std::string clientOf(const HttpRequest& request, const asio::ip::address& peer,
                                const TrustedProxies& proxies);
};

} // namespace vok::host
