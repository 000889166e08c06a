#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <QByteArray>
#include <QString>

namespace httplib {
class Server;
}

namespace vok::test {

// A plain HTTP server on 127.0.0.1 that answers GET requests with what the test set for each
// path, on a thread of its own, and counts the requests it got.
class HttpTestServer {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        std::chrono::milliseconds delay{0};
    };

    HttpTestServer();
    ~HttpTestServer();

    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    void setResponse(const std::string& path, Response response);
    int requestCount(const std::string& path) const;
    int totalRequests() const;

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::map<std::string, Response> m_responses;
    std::map<std::string, int> m_counts;
};

} // namespace vok::test
