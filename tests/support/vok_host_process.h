#pragma once

#include <memory>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace vok::test {

// A real vok-host in a process of its own, for tests of the app that publish somewhere real:
// started on free loopback ports with a data folder of its own, driven through its command
// line, its sites read over HTTP. Its certificate authority is trusted by the test process.
class VokHostProcess {
public:
    struct Response {
        int status = 0;
        QByteArray body;
    };

    // Starts VOK_HOST_TOOL with extra options of `vok-host serve`; throws when it does not say
    // where it serves within a few seconds.
    explicit VokHostProcess(const QStringList& extraOptions = {});
    ~VokHostProcess(); // stops it with SIGTERM
    // Stops it and starts it again on the same data, with these extra options.
    void restart(const QStringList& extraOptions);
    VokHostProcess(const VokHostProcess&) = delete;
    VokHostProcess& operator=(const VokHostProcess&) = delete;

    // The service as a project names it, "127.0.0.1:PORT", and its base URL.
    QString service() const;
    QString apiUrl() const;
    quint16 apiPort() const { return m_apiPort; }
    // Its certificate authority, which a client in another process must trust.
    QString caFile() const;

    // Runs `vok-host ARGS --data DIR` and gives its standard output; throws when it fails.
    QString command(const QStringList& arguments) const;
    // A new key and its id.
    std::pair<QString, QString> addKey(const QString& label) const;
    // The codes of the key requests that wait for approval.
    QStringList waitingKeyRequests() const;

    // GET of path from the live site of domain, with the Host header a browser sends.
    Response fetch(const QString& domain, const QString& path) const;

private:
    void start(const QStringList& extraOptions);
    void stop();

    QTemporaryDir m_data;
    std::unique_ptr<QProcess> m_process;
    quint16 m_apiPort = 0;
    quint16 m_sitesPort = 0;
};

} // namespace vok::test
