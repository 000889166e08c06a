#include "host/commands/serve_command.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <QDir>
#include <QHostAddress>

#include "host/admin/admin_console.h"
#include "host/commands/command_arguments.h"
#include "host/commands/data_stores.h"
#include "host/commands/shutdown_signals.h"
#include "host/commands/store_settings.h"
#include "host/publishing/key_issuer.h"
#include "host/publishing/publication_service.h"
#include "host/server/access_log.h"
#include "host/server/host_metrics.h"
#include "host/server/host_server.h"
#include "host/server/listening_sockets.h"
#include "host/server/local_certificate_authority.h"
#include "host/server/metrics_listener.h"
#include "host/sites/compressed_parts.h"
#include "host/sites/live_sites.h"
#include "host/storage/cached_part_store.h"
#include "util/errors.h"

namespace vok::host {

namespace {

// Where the metrics are served unless told: Prometheus's usual port for an exporter of one's
// own, on loopback, where a Prometheus on the same machine scrapes it.
const QString kDefaultMetrics = QStringLiteral("127.0.0.1:9464");

// "127.0.0.1:8443", "[::1]:8443"
HostServer::Address parseAddress(const QString& text, const QString& what) {
    const qsizetype colon = text.lastIndexOf(u':');
    bool ok = false;
    const uint port = colon > 0 ? text.mid(colon + 1).toUInt(&ok) : 0;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (!ok || port > 65535 || QHostAddress(host).isNull())
        throw UsageError(
            QStringLiteral(
                "%1 must be an IP address and a port, such as 127.0.0.1:8080, not \"%2\"")
                .arg(what, text));
    return {host.toStdString(), std::uint16_t(port)};
}

} // namespace

QSet<QString> ServeCommand::valuedOptions() {
    return {QStringLiteral("--api"),
            QStringLiteral("--sites"),
            QStringLiteral("--threads"),
            QStringLiteral("--cert"),
            QStringLiteral("--key"),
            QStringLiteral("--public-url"),
            QStringLiteral("--uploads-per-address"),
            QStringLiteral("--key-requests-per-address"),
            QStringLiteral("--key-poll-seconds"),
            QStringLiteral("--max-request-mb"),
            QStringLiteral("--request-memory-mb"),
            QStringLiteral("--connections-per-address"),
            QStringLiteral("--trusted-proxy"),
            QStringLiteral("--unverified-mb-per-address"),
            QStringLiteral("--unverified-mb"),
            QStringLiteral("--stall-seconds"),
            QStringLiteral("--access-log"),
            QStringLiteral("--metrics"),
            QStringLiteral("--drain-seconds"),
            QStringLiteral("--cache-mb")};
}

QSet<QString> ServeCommand::switches() {
    return {QStringLiteral("--plain-http")};
}

int ServeCommand::run(const QStringList& list) {
    // Before any thread is made: they would read the environment as these leave it.
    ListeningSockets handed = ListeningSockets::inherited();
    const QSet<QString> valued = valuedOptions();
    const QSet<QString> flags = switches();
    const CommandArguments arguments = StoreSettings::arguments(list, valued, flags);
    arguments.expectNoWords(QStringLiteral("serve"));
    const auto number = [&arguments](const QString& option, int fallback) {
        return arguments.number(option, fallback);
    };

    HostServer::Options options;
    options.api = parseAddress(
        arguments.options.value(QStringLiteral("--api"), QStringLiteral("127.0.0.1:8443")),
        QStringLiteral("--api"));
    options.sites = parseAddress(
        arguments.options.value(QStringLiteral("--sites"), QStringLiteral("127.0.0.1:8080")),
        QStringLiteral("--sites"));
    options.threads = number(QStringLiteral("--threads"), 0);
    options.publicUrl = arguments.options.value(QStringLiteral("--public-url"));
    options.uploadsPerAddress =
        number(QStringLiteral("--uploads-per-address"), options.uploadsPerAddress);
    options.pollHold = std::chrono::seconds(number(QStringLiteral("--key-poll-seconds"), 60));
    options.connectionsPerAddress =
        number(QStringLiteral("--connections-per-address"), options.connectionsPerAddress);
    options.stall = std::chrono::seconds(number(QStringLiteral("--stall-seconds"), 60));
    const std::chrono::seconds drainBound(number(QStringLiteral("--drain-seconds"), 20));
    const auto megabytes = [&](const QString& option, quint64 fallback) {
        return quint64(number(option, int(fallback >> 20))) << 20;
    };
    options.unverifiedBytesPerAddress =
        megabytes(QStringLiteral("--unverified-mb-per-address"), options.unverifiedBytesPerAddress);
    options.unverifiedBytes = megabytes(QStringLiteral("--unverified-mb"), options.unverifiedBytes);
    for (const QString& proxy : arguments.options.value(QStringLiteral("--trusted-proxy"))
                                    .split(u',', Qt::SkipEmptyParts)) {
        const QString address = proxy.trimmed();
        if (QHostAddress(address).isNull())
            throw UsageError(
                QStringLiteral("--trusted-proxy takes IP addresses, not \"%1\"").arg(address));
        options.trustedProxies.push_back(address.toStdString());
    }
    PublicationService::Limits limits;
    limits.maxRequestBytes =
        qsizetype(megabytes(QStringLiteral("--max-request-mb"), quint64(limits.maxRequestBytes)));
    // A bundle as large as a call may carry, packed and unpacked at once, always fits.
    options.requestMemory =
        std::max(megabytes(QStringLiteral("--request-memory-mb"), options.requestMemory),
                 2 * quint64(limits.maxRequestBytes));
    KeyIssuer::Limits keyLimits;
    keyLimits.requestsPerAddress =
        number(QStringLiteral("--key-requests-per-address"), keyLimits.requestsPerAddress);
    const QString cert = arguments.options.value(QStringLiteral("--cert"));
    const QString key = arguments.options.value(QStringLiteral("--key"));
    if (cert.isEmpty() != key.isEmpty())
        throw UsageError(QStringLiteral("--cert and --key go together"));
    if (!cert.isEmpty()) {
        options.tls = HostServer::Tls{cert, key};
    } else if (arguments.flags.contains(QStringLiteral("--plain-http"))) {
        // API keys cross the wire in the clear: only where nobody else can listen.
        if (!QHostAddress(QString::fromStdString(options.api.host)).isLoopback())
            throw UsageError(
                QStringLiteral("--plain-http serves the API on a loopback address only; "
                               "give --cert and --key for %1")
                    .arg(QString::fromStdString(options.api.host)));
    }

    // "off": no metrics' address.
    const QString metricsSetting = arguments.options.value(QStringLiteral("--metrics"));
    std::optional<HostServer::Address> metricsAddress;
    if (metricsSetting != QLatin1String("off"))
        metricsAddress = parseAddress(metricsSetting.isEmpty() ? kDefaultMetrics : metricsSetting,
                                      QStringLiteral("--metrics"));

    // Before any thread is made (the stores' own: PostgreSQL's listener; then the log's, the
    // metrics', the server's), which then all leave the signals to it.
    ShutdownSignals shutdown;
    DataStores data(arguments);
    if (!options.tls && !arguments.flags.contains(QStringLiteral("--plain-http"))) {
        // A first run without a certificate: HTTPS on loopback from an authority of our own.
        const QString folder = QDir(arguments.dataFolder()).filePath(QStringLiteral("tls"));
        const LocalCertificateAuthority::Files files = LocalCertificateAuthority::ensure(folder);
        options.tls = HostServer::Tls{files.serverCertificate, files.serverKey};
        m_out << "HTTPS with the local certificate authority in " << files.caCertificate
              << ", valid for 127.0.0.1 and localhost. Trust it with VOK_EXTRA_CA_FILE="
              << files.caCertificate << " for vok and the app, or give --cert and --key.\n";
    }
    MetadataStore& metadata = data.metadata();
    // The one place where the part store is handed to what serves and takes parts: a store
    // that wraps it (a local cache in front of a bucket) goes in here.
    PartStore& parts = data.parts();
    // Release trees for a web server in front, and the cleaning of what uploads left in the
    // folder: a data folder's alone (in a bucket, gc takes such leftovers away).
    DataFolder* folder = data.folder();
    ReleaseTrees* trees = folder ? &folder->trees : nullptr;
    if (folder)
        folder->parts.removeStrayUploads();
    LiveSites sites;
    sites.reload(metadata, parts);
    // A release that went live just before a crash may lack its tree.
    if (folder) {
        for (const auto& [domain, release] : metadata.liveReleases())
            folder->syncTree(domain, release, m_err);
    }
    PublicationService service(parts, metadata, sites, limits);
    service.setReleaseTrees(trees);
    KeyIssuer keys(metadata, keyLimits);
    AdminConsole admin(metadata, sites, parts, trees);
    // A write to a pipe or socket whose reader went (a log on standard output piped into a
    // program that ended, a client gone while sendfile sends it a file) fails, and is told,
    // rather than ending the service.
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<AccessLog> accessLog;
    if (const QString path = arguments.options.value(QStringLiteral("--access-log"));
        !path.isEmpty())
        accessLog = std::make_unique<AccessLog>(path);
    HostMetrics metrics;
    options.metrics = &metrics;
    options.accessLog = accessLog.get();
    // Parts on another machine are served from copies in a bounded cache under --data.
    const std::unique_ptr<PartStore> cache = CachedPartStore::around(
        parts, QDir(arguments.dataFolder()).filePath(QStringLiteral("cache")),
        qint64(megabytes(QStringLiteral("--cache-mb"), quint64(1024) << 20)));
    PartStore& served = cache ? *cache : parts;
    // The text of new releases is compressed in the background (on a thread made after the
    // signals are blocked); forms kept from before are checked when first asked for, so that a
    // start reads none of them (nor, from an object store, copies every text part into this
    // instance's cache). Text goes as it is until its forms are ready.
    CompressedParts compressed(served);
    service.setCompressedParts(&compressed);
    HostServer server(service, keys, admin, sites, served, compressed, options);
    server.listen(std::move(handed));
    MetricsListener metricsListener([&] {
        return metrics.exposition({server.openConnections(), accessLog ? accessLog->dropped() : 0,
                                   std::uint64_t(compressed.backlog())});
    });
    bool metricsServed = metricsAddress.has_value();
    if (metricsServed) {
        try {
            metricsListener.listen(metricsAddress->host, metricsAddress->port);
        } catch (const Exception& error) {
            // The usual port may be another service's: without being asked for them, the
            // metrics are not worth a service that does not start.
            if (!metricsSetting.isEmpty())
                throw;
            metricsServed = false;
            m_err << "vok-host: " << error.message()
                  << "; serving without metrics (give --metrics ADDR:PORT, or --metrics off)\n";
            m_err.flush();
        }
    }
    const QString adminUrl = server.apiUrl() + QStringLiteral("/admin");
    service.setAdminUrl(adminUrl);
    // Browsers send every *.localhost name to this machine: a site on loopback is reached so,
    // unless a TLS proxy in front serves the API in plain HTTP at a public https:// address,
    // and so, as the shipped Caddyfile does, the sites at their own names.
    const bool loopbackSites =
        QHostAddress(QString::fromStdString(options.sites.host)).isLoopback();
    const QString portSuffix =
        server.sitesPort() == 80 ? QString() : QStringLiteral(":%1").arg(server.sitesPort());
    if (!options.tls &&
        options.publicUrl.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        service.setSiteAddressPattern(QStringLiteral("https://%1/"));
    else
        service.setSiteAddressPattern(
            loopbackSites ? QStringLiteral("http://%1.localhost") + portSuffix + u'/'
                          : QStringLiteral("http://%1") + portSuffix + u'/');
    admin.setBaseUrl(server.apiBaseUrl());
    if (!metadata.adminTokenHash()) {
        // Shown on a terminal only: a service's output usually goes to a log.
        if (::isatty(STDOUT_FILENO)) {
            m_out << "The admin page is " << adminUrl
                  << "; its token, shown this once: " << AdminConsole::makeToken(metadata) << "\n";
        } else {
            m_out << "The admin page " << adminUrl
                  << " has no token yet: make one with vok-host admin-token\n";
        }
    }
    if (metricsServed) {
        metricsListener.start();
        m_out << "Metrics for Prometheus at " << metricsListener.url() << "\n";
    }
    m_out << "vok-host serves the publication API at " << server.apiUrl();
    // Behind a proxy, clients reach it at its public address; this is where the proxy does.
    if (!options.publicUrl.isEmpty())
        m_out << " (listening on port " << server.apiPort() << ")";
    m_out << " and the sites at " << server.sitesUrl() << " (data in " << data.description()
          << ")\n";
    m_out.flush();

    // A rollback or a key from the command line, or a release through another instance, while
    // the service runs: read the live releases again whenever the metadata changed from
    // outside. Looked at five times a second, so that a change made anywhere is served
    // everywhere within a second. An SQLite database removed under the service is told to its
    // operator at once; its writes are refused from then on, while the sites go on being
    // served.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread watcher([&] {
        qint64 seen = metadata.outsideChanges();
        bool moved = false;
        QString problem;
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping; })) {
            try {
                if (!moved && data.sqlite() && data.sqlite()->moved()) {
                    moved = true;
                    m_err << "vok-host: the metadata database "
                          << QDir::toNativeSeparators(
                                 DataFolder::metadataPath(arguments.dataFolder()))
                          << " was removed or replaced while vok-host ran. The sites are still "
                             "served, but no change is taken (launches, keys, rollbacks) until "
                             "it is restored from a backup and vok-host is restarted.\n";
                    m_err.flush();
                }
                const qint64 now = metadata.outsideChanges();
                if (now != seen) {
                    seen = now;
                    sites.reload(metadata, parts);
                }
            } catch (const Error& error) {
                // Looked at again soon; told once, however long it lasts.
                if (error.displayText() != problem) {
                    problem = error.displayText();
                    m_err << "vok-host: cannot read the metadata: " << problem << "\n";
                    m_err.flush();
                }
            }
        }
    });
    // A restart or an upgrade stops this process and starts the next one on the same sockets:
    // what this one serves is finished first, and a second signal cuts it short.
    shutdown.onSignal([&server, drainBound] { server.drain(drainBound); },
                      [&server] { server.stop(); },
                      [&accessLog] {
                          if (accessLog)
                              accessLog->reopen();
                      });
    server.run();
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    watcher.join();
    m_out << "vok-host stopped\n";
    m_out.flush();
    return 0;
}

} // namespace vok::host
