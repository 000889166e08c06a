/*
 * Serves canned answers from an httplib server on its own thread. The handler and the test's calls
 * share the response and count maps, which m_mutex guards.
 */
#include "support/http_test_server.h"

#include <httplib.h>

namespace vok::test {

HttpTestServer::HttpTestServer() : m_server(std::make_unique<httplib::Server>()) {
    m_server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        // Stands for paths with no response set; these are counted as well.
        Response answer{404, "not found", {}};
        {
            std::lock_guard lock(m_mutex);
            ++m_counts[request.path];
            const auto it = m_responses.find(request.path);
            if (it != m_responses.end())
                answer = it->second;
        }
        // Sleeps on a copy, outside the lock, so a slow answer holds up neither setResponse() nor
        // the counters.
        if (answer.delay.count() > 0)
            std::this_thread::sleep_for(answer.delay);
        response.status = answer.status;
        response.set_content(answer.body.toStdString(), "application/octet-stream");
    });
    // Binding comes before the thread starts, so the port is known by the time the constructor
    // returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // A stop() that came before the accept loop started would be missed.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpTestServer::~HttpTestServer() {
    // Ends listen_after_bind(); without it the join would wait forever.
    m_server->stop();
    m_thread.join();
}

QString HttpTestServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void HttpTestServer::setResponse(const std::string& path, Response response) {
    std::lock_guard lock(m_mutex);
    m_responses[path] = std::move(response);
}

int HttpTestServer::requestCount(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_counts.find(path);
    return it == m_counts.end() ? 0 : it->second;
}

int HttpTestServer::totalRequests() const {
    std::lock_guard lock(m_mutex);
    int total = 0;
    for (const auto& [path, count] : m_counts)
        total += count;
    return total;
}

} // namespace vok::test
