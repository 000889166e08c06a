#pragma once

// What the API's and the sites' handlers share of one HTTP exchange on a connection: the request
// as read so far, reading the rest of its body, and a short answer.

#include <cstdint>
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

namespace vok::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// A request whose head has been read; its body is read in pieces by whoever handles it.
using HttpRequest = http::request_parser<http::buffer_body>;

template <class Stream> asio::ip::tcp::socket& socketOf(Stream& stream) {
    return beast::get_lowest_layer(stream).socket();
}

// Reads the rest of the request's body in pieces, handing each to sink; false when the
// connection failed.
template <class Stream, class Sink>
asio::awaitable<bool> readBody(Stream& stream, beast::flat_buffer& buffer, HttpRequest& request,
                               Sink&& sink) {
    std::vector<char> chunk(64 * 1024);
    while (!request.is_done()) {
        request.get().body().data = chunk.data();
        request.get().body().size = chunk.size();
        beast::error_code ec;
        co_await http::async_read(stream, buffer, request,
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec)
            co_return false;
        sink(QByteArrayView(chunk.data(), qsizetype(chunk.size() - request.get().body().size)));
    }
    co_return true;
}

// Sends a whole answer; false when the connection is to be closed after it (it failed, or the
// request's body was not read whole, or keepOpen is false).
template <class Stream>
asio::awaitable<bool> sendAnswer(Stream& stream, HttpRequest& request, int status,
                                 const char* contentType, std::string body, bool keepOpen = true,
                                 const QList<std::pair<QByteArray, QByteArray>>& headers = {}) {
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
    beast::error_code ec;
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec && open;
}

} // namespace vok::host
