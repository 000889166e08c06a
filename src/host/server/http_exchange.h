#pragma once

// What the API's and the sites' handlers share of one HTTP exchange on a connection: the request
// as read so far, reading the rest of its body, and a short answer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include "host/server/request_outcome.h"

namespace vok::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// A request whose head has been read; its body is read in pieces by whoever handles it, who
// also notes what became of it.
class HttpRequest : public http::request_parser<http::buffer_body> {
public:
    std::chrono::steady_clock::time_point received; // when its head was in
    RequestOutcome outcome;
};

// A field's value without the spaces and tabs around it. View: std::string_view or Beast's.
template <class View> View trimmedValue(View text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

template <class Stream> asio::ip::tcp::socket& socketOf(Stream& stream) {
    return beast::get_lowest_layer(stream).socket();
}

// How long a connection may wait for its peer to move (send the next bytes of a request, or
// take the next bytes of an answer) before it is closed.
constexpr auto kDefaultStall = std::chrono::seconds(60);

// The next read or write on stream must make progress within after, or the stream is closed.
template <class Stream> void expire(Stream& stream, std::chrono::milliseconds after) {
    beast::get_lowest_layer(stream).expires_after(after);
}

// The next piece of the request's body (up to chunk's size), read into chunk; empty once the
// body is whole; none when the connection failed or the piece did not come within stall.
template <class Stream>
asio::awaitable<std::optional<QByteArrayView>>
readBodyPiece(Stream& stream, beast::flat_buffer& buffer, HttpRequest& request,
              std::vector<char>& chunk, std::chrono::milliseconds stall) {
    if (request.is_done())
        co_return QByteArrayView();
    request.get().body().data = chunk.data();
    request.get().body().size = chunk.size();
    expire(stream, stall);
    beast::error_code ec;
    co_await http::async_read(stream, buffer, request,
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::need_buffer)
        ec = {};
    if (ec)
        co_return std::nullopt;
    co_return QByteArrayView(chunk.data(), qsizetype(chunk.size() - request.get().body().size));
}

// Sends a whole answer, which must leave within stall; false when the connection is to be closed
// after it (it failed, or the request's body was not read whole, or keepOpen is false).
template <class Stream>
asio::awaitable<bool> sendAnswer(Stream& stream, HttpRequest& request, int status,
                                 const char* contentType, std::string body, bool keepOpen = true,
                                 const QList<std::pair<QByteArray, QByteArray>>& headers = {},
                                 std::chrono::milliseconds stall = kDefaultStall) {
    http::response<http::string_body> response{http::status(status), request.get().version()};
    response.set(http::field::content_type, contentType);
    for (const auto& [name, value] : headers)
        response.set(beast::string_view(name.constData(), std::size_t(name.size())),
                     beast::string_view(value.constData(), std::size_t(value.size())));
    response.body() = std::move(body);
    // A request whose body was not read whole leaves the connection unusable.
    const bool open = keepOpen && request.is_done();
    response.keep_alive(request.get().keep_alive() && open);
    response.prepare_payload();
    expire(stream, stall);
    beast::error_code ec;
    request.outcome.status = status;
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec)
        request.outcome.bytes += response.body().size();
    co_return !ec && open;
}

} // namespace vok::host
