#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include <QString>

#include "host/protocol/api_base_url.h"
#include "host/protocol/api_request.h"
#include "host/server/address_budget.h"
#include "host/server/http_exchange.h"

namespace vok::host {

class AdminConsole;
class KeyIssuer;
class PublicationService;
class TrustedProxies;
class WorkerPool;
struct ApiAnswer;

// Answers the requests of the API's address: the discovery document, the publication calls
// (the missing parts streaming to the part store as they arrive), key requests and their
// polls, and the admin pages. Bodies are unpacked and the calls run on the worker pool, never on
// the event loop that reads them.
class ApiHandler {
public:
    struct Options {
        ApiBaseUrl baseUrl; // the API's URL as clients reach it
        // Missing-parts uploads at once from one address.
        int uploadsPerAddress = 16;
        // How long a poll for a key that is not approved yet is held before its 408.
        std::chrono::milliseconds pollHold{60'000};
        // Parts on their way in for callers whose key is not known yet (a missing-parts call
        // names its key after its parts, unless it sends it in its Authorization header): bytes
        // per address and in all. A part is refused at its head when its size would pass them.
        quint64 unverifiedBytesPerAddress = quint64(32) << 20;
        quint64 unverifiedBytes = quint64(128) << 20;
        // The memory that calls' bodies take as they are read and unpacked, in all.
        quint64 requestMemory = quint64(200) << 20;
        // How long a request's body or an answer may not move.
        std::chrono::milliseconds stall = kDefaultStall;
    };

    ApiHandler(PublicationService& service, KeyIssuer& keys, AdminConsole& admin, WorkerPool& work,
               const TrustedProxies& proxies, Options options);

    // Answers one request whose head has been read from peer, reading its body as far as
    // needed; false when the connection is to be closed. Stream: plain TCP or TLS.
    template <class Stream>
    asio::awaitable<bool> serve(Stream& stream, beast::flat_buffer& buffer, HttpRequest& request,
                                const asio::ip::address& peer);

    // From now on a poll for a key that is not approved yet is answered at once (408, which
    // its client takes as "ask again"), so that a stop does not wait for the poll's hold.
    // From any thread.
    void stopHolding() { m_holding = false; }

private:
    template <class Stream>
    asio::awaitable<bool> call(Stream& stream, beast::flat_buffer& buffer, HttpRequest& request,
                               ApiRequest::Endpoint endpoint, const std::string& client);
    template <class Stream>
    asio::awaitable<bool> receiveParts(Stream& stream, beast::flat_buffer& buffer,
                                       HttpRequest& request, const std::string& client);
    template <class Stream>
    asio::awaitable<bool> pollForKey(Stream& stream, HttpRequest& request, const QString& code);
    template <class Stream>
    asio::awaitable<bool> serveAdmin(Stream& stream, beast::flat_buffer& buffer,
                                     HttpRequest& request, const std::string& path,
                                     const std::string& client);
    template <class Stream>
    asio::awaitable<bool> send(Stream& stream, HttpRequest& request, const ApiAnswer& answer);
    template <class Stream>
    asio::awaitable<bool> sendText(Stream& stream, HttpRequest& request, int status,
                                   std::string text, bool keepOpen = true);
    enum class BodyRead { whole, tooLarge, busy, failed };
    template <class Stream>
    asio::awaitable<BodyRead> readWhole(Stream& stream, beast::flat_buffer& buffer,
                                        HttpRequest& request, qsizetype limit, QByteArray& body,
                                        AddressBudget::Share* memory = nullptr);

    PublicationService& m_service;
    KeyIssuer& m_keys;
    AdminConsole& m_admin;
    WorkerPool& m_work;
    const TrustedProxies& m_proxies;
    Options m_options;
    AddressBudget m_uploads;       // missing-parts calls under way
    AddressBudget m_unverified;    // their bytes while the caller's key is not known
    AddressBudget m_requestMemory; // bodies being read and unpacked
    std::atomic<bool> m_holding{true};
};

} // namespace vok::host
