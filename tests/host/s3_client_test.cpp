#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "host/storage/s3_client.h"
#include "host/storage/storage_exception.h"

namespace vok::host {
namespace {

// A stand-in for an object store on loopback that drops the first connections it takes, each
// once a request has come in on it, and answers a HEAD on the others.
class DroppingStore {
public:
    explicit DroppingStore(int drops) : m_drops(drops) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_listener, 8);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~DroppingStore() {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    S3Settings settings() const {
        S3Settings settings;
        settings.endpoint = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
        settings.bucket = QStringLiteral("bucket");
        settings.accessKey = QStringLiteral("key");
        settings.secretKey = QStringLiteral("secret");
        return settings;
    }
    int connections() const { return m_connections; }

private:
    void serve() {
        for (;;) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            const bool drop = m_connections++ < m_drops;
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                request.append(buffer, got);
            }
            if (!drop) {
                const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: 42\r\n"
                                          "Last-Modified: Fri, 18 Dec 2026 10:17:18 GMT\r\n"
                                          "Connection: close\r\n\r\n";
                (void)!::write(connection, answer.constData(), size_t(answer.size()));
            }
            ::close(connection);
        }
    }

    int m_drops;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// A connection lost in the middle of a call (a kept-alive one that the store closed, a
// restarted gateway) failed the call, and with it a whole upload: the call goes again on a
// fresh connection, a few times, and then fails with the reason.
TEST(S3ClientTest, ACallThatLosesItsConnectionIsTriedAgain) {
    {
        DroppingStore store(2);
        const S3Client client(store.settings());
        const auto info = client.head(QStringLiteral("parts/x"));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->size, 42);
        EXPECT_EQ(info->modified, QDateTime(QDate(2026, 12, 18), QTime(10, 17, 18), Qt::UTC));
        EXPECT_EQ(store.connections(), 3);
    }
    {
        DroppingStore store(100);
        const S3Client client(store.settings());
        EXPECT_THROW(client.head(QStringLiteral("parts/x")), StorageException);
        EXPECT_EQ(store.connections(), 4);
    }
}

} // namespace
} // namespace vok::host
