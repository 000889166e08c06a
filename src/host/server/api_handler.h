#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <QString>

#include "host/protocol/api_base_url.h"
#include "host/server/http_exchange.h"

namespace vok::host {

class AdminConsole;
class KeyIssuer;
class PublicationService;
struct ApiAnswer;

// Answers the requests of the API's address: the discovery document, the publication calls
// (the missing parts streaming to the part store as they arrive), key requests and their
// polls, and the admin pages.
class ApiHandler {
public:
    struct Options {
        ApiBaseUrl baseUrl; // the API's URL as clients reach it
        // Missing-parts uploads at once from one address.
        int uploadsPerAddress = 16;
        // How long a poll for a key that is not approved yet is held before its 408.
        std::chrono::milliseconds pollHold{60'000};
    };

    ApiHandler(PublicationService& service, KeyIssuer& keys, AdminConsole& admin, Options options);

    // Answers one request whose head has been read, reading its body as far as needed; false
    // when the connection is to be closed. Stream: plain TCP or TLS.
    template <class Stream>
    asio::awaitable<bool> serve(Stream& stream, beast::flat_buffer& buffer, HttpRequest& request);

private:
    class UploadSlot;

    template <class Stream>
    asio::awaitable<bool> receiveParts(Stream& stream, beast::flat_buffer& buffer,
                                       HttpRequest& request);
    template <class Stream>
    asio::awaitable<bool> pollForKey(Stream& stream, HttpRequest& request, const QString& code);
    template <class Stream>
    asio::awaitable<bool> serveAdmin(Stream& stream, beast::flat_buffer& buffer,
                                     HttpRequest& request, const std::string& path);

    PublicationService& m_service;
    KeyIssuer& m_keys;
    AdminConsole& m_admin;
    Options m_options;
    std::mutex m_uploadsMutex;
    std::map<std::string, int> m_uploads; // uploads under way, by address
};

} // namespace vok::host
