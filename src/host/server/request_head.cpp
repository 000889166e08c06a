#include "host/server/request_head.h"

#include <algorithm>
#include <array>
#include <vector>

#include "host/server/trusted_proxies.h"

namespace vok::host {

namespace {

using Header = http::request_header<>;

// The transfer codings of a request's body, in the order they were applied, from all of its
// Transfer-Encoding fields. A request that was not sent in pieces lists none.
std::vector<beast::string_view> transferCodings(const Header& header) {
    std::vector<beast::string_view> codings;
    const auto [begin, end] = header.equal_range(http::field::transfer_encoding);
    for (auto field = begin; field != end; ++field) {
        beast::string_view list = field->value();
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            if (const beast::string_view coding = trimmedValue(list.substr(at, comma - at));
                !coding.empty())
                codings.push_back(coding);
            at = comma + 1;
        }
    }
    return codings;
}

std::optional<RequestHead::Refusal> transferCodingProblem(const Header& header) {
    if (header.find(http::field::transfer_encoding) == header.end())
        return std::nullopt;
    const std::vector<beast::string_view> codings = transferCodings(header);
    const auto chunked = [](beast::string_view coding) {
        return beast::iequals(coding, "chunked");
    };
    const bool http11 = header.version() >= 11;
    if (http11 && codings.size() == 1 && chunked(codings.front()))
        return std::nullopt;
    // Chunked last and once frames the body, but what lies under it is not read here.
    if (http11 && !codings.empty() && chunked(codings.back()) &&
        std::count_if(codings.begin(), codings.end(), chunked) == 1)
        return RequestHead::Refusal{501, "A body is taken chunked, with no other coding\n"};
    return RequestHead::Refusal{
        400, "The body's length cannot be known: its only transfer coding must be chunked, over "
             "HTTP/1.1\n"};
}

// An absolute-form target in the form the handlers read: its path (and query) as the target,
// its host as the Host field.
std::optional<RequestHead::Refusal> takeAbsoluteTarget(Header& header) {
    const beast::string_view target = header.target();
    std::size_t start = 0;
    for (const beast::string_view scheme : std::array<beast::string_view, 2>{"http://", "https://"})
        if (target.size() >= scheme.size() &&
            beast::iequals(target.substr(0, scheme.size()), scheme))
            start = scheme.size();
    if (start == 0)
        return std::nullopt;
    const std::size_t end = std::min(target.find_first_of("/?", start), target.size());
    const std::string host(target.substr(start, end - start));
    std::string path(target.substr(end));
    if (host.empty() || host.find('@') != std::string::npos)
        return RequestHead::Refusal{400,
                                    "The target names no host, or one with user information\n"};
    if (!path.starts_with('/'))
        path.insert(0, "/");
    header.set(http::field::host, host);
    header.target(path);
    return std::nullopt;
}

// Every X-Forwarded-For field of a request, joined as one list.
std::string forwardedFor(const Header& header) {
    std::string list;
    const auto [first, last] = header.equal_range("X-Forwarded-For");
    for (auto field = first; field != last; ++field) {
        if (!list.empty())
            list += ',';
        list.append(field->value().data(), field->value().size());
    }
    return list;
}

} // namespace

std::string RequestHead::clientOf(const HttpRequest& request, const asio::ip::address& peer,
                                  const TrustedProxies& proxies) {
    return proxies.empty() ? TrustedProxies::plain(peer).to_string()
                           : proxies.clientOf(peer, forwardedFor(request.get())).to_string();
}

std::optional<RequestHead::Refusal> RequestHead::check(HttpRequest& request) {
    Header& header = request.get();
    if (header.count(http::field::host) > 1)
        return Refusal{400, "A request names one host: this one has several Host fields\n"};
    if (std::optional<Refusal> refusal = transferCodingProblem(header))
        return refusal;
    return takeAbsoluteTarget(header);
}

} // namespace vok::host
