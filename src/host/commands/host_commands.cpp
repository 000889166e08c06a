#include "host/commands/host_commands.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocale>
#include <QStandardPaths>

#include "host/admin/admin_console.h"
#include "host/protocol/api_request.h"
#include "host/protocol/bundle_tree.h"
#include "host/storage/file_part_store.h"
#include "host/server/host_server.h"
#include "host/publishing/key_issuer.h"
#include "host/sites/live_sites.h"
#include "host/server/local_certificate_authority.h"
#include "host/storage/part_collector.h"
#include "host/publishing/publication_service.h"
#include "host/storage/release_trees.h"
#include "host/storage/sqlite_metadata_store.h"
#include "util/errors.h"

namespace vok::host {

namespace {

const QString kUsage = QStringLiteral(
    "Usage:\n"
    "  vok-host [serve] [--data DIR] [--api ADDR:PORT] [--sites ADDR:PORT] [--threads N]\n"
    "           [--cert FILE --key FILE | --plain-http] [--public-url URL] [--config FILE]\n"
    "           [--uploads-per-address N] [--key-requests-per-address N]\n"
    "           [--key-poll-seconds N] [--max-request-mb N] [--request-memory-mb N]\n"
    "           [--connections-per-address N] [--trusted-proxy ADDR[,ADDR...]]\n"
    "           [--unverified-mb-per-address N] [--unverified-mb N] [--stall-seconds N]\n"
    "  vok-host keys add [--label TEXT] [--data DIR]\n"
    "  vok-host keys list [--data DIR]\n"
    "  vok-host keys revoke ID [--data DIR]\n"
    "  vok-host keys requests [--data DIR]\n"
    "  vok-host keys approve CODE [--data DIR]\n"
    "  vok-host teams add ID [--name NAME] | add-key ID KEY_ID | require DOMAIN ID | list\n"
    "           [--data DIR]\n"
    "  vok-host admin-token [--data DIR]\n"
    "  vok-host gc [--dry-run] [--data DIR]\n"
    "  vok-host check [--data DIR]\n"
    "  vok-host rollback DOMAIN [RELEASE] [--data DIR]\n");

// Arguments or settings that do not make a command: told with the usage, exit status 2.
class UsageError : public Exception {
public:
    using Exception::Exception;
};

// Options with a value and the words left over, in order.
struct Arguments {
    QHash<QString, QString> options;
    QSet<QString> flags;
    QStringList words;

    static Arguments parse(const QStringList& list, const QSet<QString>& withValue,
                           const QSet<QString>& flags) {
        Arguments parsed;
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QString& argument = list[i];
            if (withValue.contains(argument)) {
                if (i + 1 >= list.size())
                    throw UsageError(QStringLiteral("%1 needs a value").arg(argument));
                parsed.options.insert(argument, list[++i]);
            } else if (flags.contains(argument)) {
                parsed.flags.insert(argument);
            } else if (argument.startsWith(QStringLiteral("--"))) {
                throw UsageError(QStringLiteral("Unknown option %1").arg(argument));
            } else {
                parsed.words.append(argument);
            }
        }
        return parsed;
    }

    QString dataFolder() const {
        return options.value(QStringLiteral("--data"), HostCommands::defaultDataFolder());
    }
};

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

// What vok-host keeps in its data folder. Its metadata is the only record of who owns each
// site and which releases it has: without it, parts and release trees would be lost, and any key
// could claim the domains that the old links still serve. So a folder that holds any of them
// is not taken with a database that is missing, empty or knows nothing that was published.
struct DataFolder {
    explicit DataFolder(const QString& root)
        : parts((ensure(root), QDir(root).filePath(QStringLiteral("parts")))),
          metadata(existingMetadata(root)), trees(root, parts) {
        if (metadata.isBlank())
            refuseWithout(root, QStringLiteral("knows nothing that was published"));
    }

    static QString metadataPath(const QString& root) {
        return QDir(root).filePath(QStringLiteral("metadata.sqlite3"));
    }

    // The database's path, when it is there or nothing needs it.
    static QString existingMetadata(const QString& root) {
        const QString path = metadataPath(root);
        const QFileInfo file(path);
        if (!file.exists() || file.size() == 0)
            refuseWithout(root,
                          file.exists() ? QStringLiteral("is empty") : QStringLiteral("is missing"),
                          QFileInfo::exists(path + QStringLiteral("-wal")));
        return path;
    }

    // Throws when root holds what only its metadata explains, saying what to do. leftLog: the
    // write-ahead log of the lost database is still there.
    static void refuseWithout(const QString& root, const QString& problem, bool leftLog = false) {
        const QStringList found = published(root);
        if (found.isEmpty())
            return;
        const QString name = QFileInfo(metadataPath(root)).fileName();
        QString text =
            QStringLiteral("The metadata database %1 %2, but %3 holds %4 that only it describes "
                           "(which key owns each site, and its releases). Restore %5 from a "
                           "backup; or, to start afresh without those sites, move the folders "
                           "parts, releases and sites out of %3.")
                .arg(QDir::toNativeSeparators(metadataPath(root)), problem,
                     QDir::toNativeSeparators(root), found.join(QStringLiteral(", ")), name);
        if (leftLog)
            text += QStringLiteral(" Either way, first move %1-wal and %1-shm away: they are "
                                   "left from the lost database, and SQLite would apply them to "
                                   "the one put in its place.")
                        .arg(name);
        throw Exception(text);
    }

    // What root holds that was published: parts (the folder of incoming uploads aside),
    // release trees, links to live releases.
    static QStringList published(const QString& root) {
        QStringList found;
        const QDir parts(QDir(root).filePath(QStringLiteral("parts")));
        for (const QString& folder : parts.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (folder.size() == 2 && !QDir(parts.filePath(folder)).isEmpty(QDir::Files)) {
                found.append(QStringLiteral("parts"));
                break;
            }
        }
        if (!QDir(QDir(root).filePath(QStringLiteral("releases"))).isEmpty())
            found.append(QStringLiteral("release trees"));
        if (!QDir(QDir(root).filePath(QStringLiteral("sites")))
                 .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
            found.append(QStringLiteral("links to live sites"));
        return found;
    }

    // A folder made here is the owner's and its group's; one that is there keeps the modes
    // its operator gave it (a service's state directory, a group that a web server is in).
    static void ensure(const QString& root) {
        if (QFileInfo(root).isDir())
            return;
        if (!QDir().mkpath(root))
            throw FileSystemException(QStringLiteral("Cannot create directory"), root);
        QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup);
    }

    // Makes the domain's release tree lead to its live release, from its bundle when the tree
    // is not there. A failure is reported, and the service goes on without the tree.
    void syncTree(const QString& domain, const MetadataStore::Release& release, QTextStream& err) {
        try {
            trees.makeLive(domain, release.number, release.bundleHash);
        } catch (const Error& error) {
            err << "vok-host: the folder tree of release " << release.number << " of " << domain
                << " could not be made: " << error.displayText() << "\n";
            err.flush();
        }
    }

    FilePartStore parts;
    SqliteMetadataStore metadata;
    ReleaseTrees trees;
};

// Waits for SIGINT or SIGTERM on a thread of its own (the signals are blocked in every thread
// made after this) and calls stop once one comes. SIGUSR1 ends the wait without a stop.
class ShutdownSignals {
public:
    ShutdownSignals() {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        sigaddset(&m_signals, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
    }

    template <class Stop> void onSignal(Stop stop) {
        m_thread = std::thread([this, stop] {
            int signal = 0;
            sigwait(&m_signals, &signal);
            if (signal != SIGUSR1)
                stop();
        });
    }

    ~ShutdownSignals() {
        if (m_thread.joinable()) {
            // Wakes the waiting thread when the server ended by itself.
            pthread_kill(m_thread.native_handle(), SIGUSR1);
            m_thread.join();
        }
    }

private:
    sigset_t m_signals{};
    std::thread m_thread;
};

// "name = value" lines (and "name" alone for a switch), with "#" comments: the options of serve
// without their "--". What the command line gives wins.
void readConfiguration(const QString& path, const QSet<QString>& valued, const QSet<QString>& flags,
                       Arguments& arguments) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw FileSystemException(QStringLiteral("Cannot read the configuration"), path,
                                  file.errorString());
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(file.readLine()).section(u'#', 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        const QString name = QStringLiteral("--") + line.section(u'=', 0, 0).trimmed();
        const QString value = line.section(u'=', 1).trimmed();
        const bool hasValue = line.contains(u'=');
        if (name == QLatin1String("--config") ||
            (hasValue ? !valued.contains(name) : !flags.contains(name)))
            throw UsageError(QStringLiteral("%1, line %2: unknown setting \"%3\"")
                                 .arg(path)
                                 .arg(lineNumber)
                                 .arg(line));
        if (hasValue && !arguments.options.contains(name))
            arguments.options.insert(name, value);
        else if (!hasValue)
            arguments.flags.insert(name);
    }
}

} // namespace

QString HostCommands::defaultDataFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("vok-host"));
}

int HostCommands::usage(const QString& problem) {
    if (!problem.isEmpty())
        m_err << problem << "\n";
    m_err << kUsage;
    m_err.flush();
    return 2;
}

int HostCommands::run(QStringList arguments) {
    const QString command = arguments.isEmpty() || arguments.first().startsWith(u'-')
                                ? QStringLiteral("serve")
                                : arguments.takeFirst();
    try {
        if (command == QLatin1String("serve"))
            return serve(arguments);
        if (command == QLatin1String("keys"))
            return keys(arguments);
        if (command == QLatin1String("teams"))
            return teams(arguments);
        if (command == QLatin1String("admin-token"))
            return adminToken(arguments);
        if (command == QLatin1String("gc"))
            return collectGarbage(arguments);
        if (command == QLatin1String("check"))
            return check(arguments);
        if (command == QLatin1String("rollback"))
            return rollback(arguments);
        if (command == QLatin1String("help")) {
            m_out << kUsage;
            m_out.flush();
            return 0;
        }
        return usage(QStringLiteral("Unknown command %1").arg(command));
    } catch (const UsageError& error) {
        return usage(error.message());
    } catch (const Error& error) {
        m_err << "vok-host: " << error.displayText() << "\n";
        m_err.flush();
        return 1;
    }
}

int HostCommands::serve(const QStringList& list) {
    const QSet<QString> valued{QStringLiteral("--data"),
                               QStringLiteral("--api"),
                               QStringLiteral("--sites"),
                               QStringLiteral("--threads"),
                               QStringLiteral("--cert"),
                               QStringLiteral("--key"),
                               QStringLiteral("--public-url"),
                               QStringLiteral("--config"),
                               QStringLiteral("--uploads-per-address"),
                               QStringLiteral("--key-requests-per-address"),
                               QStringLiteral("--key-poll-seconds"),
                               QStringLiteral("--max-request-mb"),
                               QStringLiteral("--request-memory-mb"),
                               QStringLiteral("--connections-per-address"),
                               QStringLiteral("--trusted-proxy"),
                               QStringLiteral("--unverified-mb-per-address"),
                               QStringLiteral("--unverified-mb"),
                               QStringLiteral("--stall-seconds")};
    const QSet<QString> flags{QStringLiteral("--plain-http")};
    Arguments arguments = Arguments::parse(list, valued, flags);
    if (!arguments.words.isEmpty())
        return usage(QStringLiteral("serve takes no %1").arg(arguments.words.first()));
    if (arguments.options.contains(QStringLiteral("--config")))
        readConfiguration(arguments.options.value(QStringLiteral("--config")), valued, flags,
                          arguments);
    const auto number = [&](const QString& option, int fallback) {
        if (!arguments.options.contains(option))
            return fallback;
        bool ok = false;
        const int value = arguments.options.value(option).toInt(&ok);
        if (!ok || value <= 0)
            throw UsageError(QStringLiteral("%1 must be a positive number, not \"%2\"")
                                 .arg(option, arguments.options.value(option)));
        return value;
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
        return usage(QStringLiteral("--cert and --key go together"));
    if (!cert.isEmpty()) {
        options.tls = HostServer::Tls{cert, key};
    } else if (arguments.flags.contains(QStringLiteral("--plain-http"))) {
        // API keys cross the wire in the clear: only where nobody else can listen.
        if (!QHostAddress(QString::fromStdString(options.api.host)).isLoopback())
            return usage(QStringLiteral("--plain-http serves the API on a loopback address only; "
                                        "give --cert and --key for %1")
                             .arg(QString::fromStdString(options.api.host)));
    }

    DataFolder data(arguments.dataFolder());
    if (!options.tls && !arguments.flags.contains(QStringLiteral("--plain-http"))) {
        // A first run without a certificate: HTTPS on loopback from an authority of our own.
        const QString folder = QDir(arguments.dataFolder()).filePath(QStringLiteral("tls"));
        const LocalCertificateAuthority::Files files = LocalCertificateAuthority::ensure(folder);
        options.tls = HostServer::Tls{files.serverCertificate, files.serverKey};
        m_out << "HTTPS with the local certificate authority in " << files.caCertificate
              << ", valid for 127.0.0.1 and localhost. Trust it with VOK_EXTRA_CA_FILE="
              << files.caCertificate << " for vok and the app, or give --cert and --key.\n";
    }
    data.parts.removeStrayUploads();
    LiveSites sites;
    sites.reload(data.metadata, data.parts);
    // A release that went live just before a crash may lack its tree.
    for (const auto& [domain, release] : data.metadata.liveReleases())
        data.syncTree(domain, release, m_err);
    PublicationService service(data.parts, data.metadata, sites, limits);
    service.setReleaseTrees(&data.trees);
    KeyIssuer keys(data.metadata, keyLimits);
    AdminConsole admin(data.metadata, sites, data.parts, &data.trees);
    ShutdownSignals shutdown;
    HostServer server(service, keys, admin, sites, data.parts, options);
    server.listen();
    const QString adminUrl = server.apiUrl() + QStringLiteral("/admin");
    service.setAdminUrl(adminUrl);
    // Browsers send every *.localhost name to this machine: a site on loopback is reached so.
    const bool loopbackSites =
        QHostAddress(QString::fromStdString(options.sites.host)).isLoopback();
    const QString portSuffix =
        server.sitesPort() == 80 ? QString() : QStringLiteral(":%1").arg(server.sitesPort());
    service.setSiteAddressPattern(loopbackSites
                                      ? QStringLiteral("http://%1.localhost") + portSuffix + u'/'
                                      : QStringLiteral("http://%1") + portSuffix + u'/');
    admin.setBaseUrl(server.apiBaseUrl());
    if (!data.metadata.adminTokenHash()) {
        // Shown on a terminal only: a service's output usually goes to a log.
        if (::isatty(STDOUT_FILENO)) {
            m_out << "The admin page is " << adminUrl
                  << "; its token, shown this once: " << AdminConsole::makeToken(data.metadata)
                  << "\n";
        } else {
            m_out << "The admin page " << adminUrl
                  << " has no token yet: make one with vok-host admin-token\n";
        }
    }
    m_out << "vok-host serves the publication API at " << server.apiUrl();
    // Behind a proxy, clients reach it at its public address; this is where the proxy does.
    if (!options.publicUrl.isEmpty())
        m_out << " (listening on port " << server.apiPort() << ")";
    m_out << " and the sites at " << server.sitesUrl() << " (data in "
          << QDir::toNativeSeparators(arguments.dataFolder()) << ")\n";
    m_out.flush();

    // A rollback or a key from the command line while the service runs: read the live
    // releases again whenever the metadata changed from outside. A database removed under the
    // service is told to its operator at once; its writes are refused from then on, while the
    // sites go on being served.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread watcher([&] {
        qint64 seen = data.metadata.outsideChanges();
        bool moved = false;
        QString problem;
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, std::chrono::seconds(1), [&] { return stopping; })) {
            try {
                if (!moved && data.metadata.moved()) {
                    moved = true;
                    m_err << "vok-host: the metadata database "
                          << QDir::toNativeSeparators(
                                 DataFolder::metadataPath(arguments.dataFolder()))
                          << " was removed or replaced while vok-host ran. The sites are still "
                             "served, but no change is taken (launches, keys, rollbacks) until "
                             "it is restored from a backup and vok-host is restarted.\n";
                    m_err.flush();
                }
                const qint64 now = data.metadata.outsideChanges();
                if (now != seen) {
                    seen = now;
                    sites.reload(data.metadata, data.parts);
                }
            } catch (const Error& error) {
                // Looked at again in a second; told once, however long it lasts.
                if (error.displayText() != problem) {
                    problem = error.displayText();
                    m_err << "vok-host: cannot read the metadata: " << problem << "\n";
                    m_err.flush();
                }
            }
        }
    });
    shutdown.onSignal([&server] { server.stop(); });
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

int HostCommands::keys(const QStringList& list) {
    const Arguments arguments =
        Arguments::parse(list, {QStringLiteral("--data"), QStringLiteral("--label")}, {});
    const QString action = arguments.words.value(0);
    DataFolder data(arguments.dataFolder());
    if (action == QLatin1String("add") && arguments.words.size() == 1) {
        const QString key = KeyIssuer::newKey();
        const QString label = arguments.options.value(QStringLiteral("--label"),
                                                      QStringLiteral("added on the command line"));
        const qint64 id = data.metadata.addKey(key, label);
        m_out << "Key " << id << " (" << label
              << ") added. It is shown this once; vok-host keeps only its hash:\n"
              << key << "\n";
        m_out.flush();
        return 0;
    }
    if (action == QLatin1String("list") && arguments.words.size() == 1) {
        for (const MetadataStore::Key& key : data.metadata.keys())
            m_out << key.id << "\t" << key.madeAt.toString(Qt::ISODate) << "\t"
                  << (key.revoked ? "revoked" : "active") << "\t" << key.label << "\n";
        m_out.flush();
        return 0;
    }
    if (action == QLatin1String("requests") && arguments.words.size() == 1) {
        const QList<MetadataStore::KeyRequest> requests =
            data.metadata.keyRequests(KeyIssuer::Limits().maxAgeSeconds);
        for (const MetadataStore::KeyRequest& request : requests)
            m_out << request.code << "\t" << request.madeAt.toString(Qt::ISODate) << "\t"
                  << (request.approved ? "approved" : "waiting") << "\t" << request.address << "\t"
                  << request.clientName << "\n";
        if (requests.isEmpty())
            m_out << "No key requests\n";
        m_out.flush();
        return 0;
    }
    if (action == QLatin1String("approve") && arguments.words.size() == 2) {
        const QString code = arguments.words[1].toUpper();
        if (!KeyIssuer::isCode(code) || !data.metadata.approveKeyRequest(code)) {
            m_err << "vok-host: no key request " << arguments.words[1]
                  << " (see vok-host keys requests)\n";
            m_err.flush();
            return 1;
        }
        m_out << "Key request " << code << " approved; the app collects its key by itself\n";
        m_out.flush();
        return 0;
    }
    if (action == QLatin1String("revoke") && arguments.words.size() == 2) {
        bool ok = false;
        const qint64 id = arguments.words[1].toLongLong(&ok);
        if (!ok || !data.metadata.revokeKey(id)) {
            m_err << "vok-host: no active key " << arguments.words[1] << "\n";
            m_err.flush();
            return 1;
        }
        m_out << "Key " << id << " revoked\n";
        m_out.flush();
        return 0;
    }
    return usage(QStringLiteral("keys takes add, list, revoke ID, requests or approve CODE"));
}

int HostCommands::collectGarbage(const QStringList& list) {
    const Arguments arguments =
        Arguments::parse(list, {QStringLiteral("--data")}, {QStringLiteral("--dry-run")});
    if (!arguments.words.isEmpty())
        return usage(QStringLiteral("gc takes no %1").arg(arguments.words.first()));
    DataFolder data(arguments.dataFolder());
    PartCollector::Options options;
    options.dryRun = arguments.flags.contains(QStringLiteral("--dry-run"));
    const PartCollector::Outcome outcome =
        PartCollector::collect(data.parts, data.metadata, options);
    if (outcome.unreadableBundles > 0)
        m_out << outcome.unreadableBundles
              << " bundles could not be read, so nothing was removed (see vok-host check)\n";
    m_out << (options.dryRun ? "Would remove " : "Removed ") << outcome.removed << " parts ("
          << QLocale::c().formattedDataSize(outcome.removedBytes) << "); kept " << outcome.kept
          << "\n";
    m_out.flush();
    return outcome.unreadableBundles > 0 ? 1 : 0;
}

int HostCommands::adminToken(const QStringList& list) {
    const Arguments arguments = Arguments::parse(list, {QStringLiteral("--data")}, {});
    if (!arguments.words.isEmpty())
        return usage(QStringLiteral("admin-token takes no %1").arg(arguments.words.first()));
    DataFolder data(arguments.dataFolder());
    const QString token = AdminConsole::makeToken(data.metadata);
    m_out << "A new admin token, shown this once (the old one no longer signs in):\n"
          << token << "\n";
    m_out.flush();
    return 0;
}

int HostCommands::teams(const QStringList& list) {
    const Arguments arguments =
        Arguments::parse(list, {QStringLiteral("--data"), QStringLiteral("--name")}, {});
    const QStringList& words = arguments.words;
    const QString action = words.value(0);
    DataFolder data(arguments.dataFolder());
    const auto done = [this](const QString& text) {
        m_out << text << "\n";
        m_out.flush();
        return 0;
    };
    const auto failed = [this](const QString& text) {
        m_err << "vok-host: " << text << "\n";
        m_err.flush();
        return 1;
    };
    if (action == QLatin1String("add") && words.size() == 2) {
        const QString name = arguments.options.value(QStringLiteral("--name"), words[1]);
        data.metadata.addTeam({words[1], name});
        return done(QStringLiteral("Team %1 (%2) kept").arg(words[1], name));
    }
    if (action == QLatin1String("add-key") && words.size() == 3) {
        bool ok = false;
        const qint64 key = words[2].toLongLong(&ok);
        if (!ok || !data.metadata.addTeamMember(words[1], key))
            return failed(QStringLiteral("no team %1 or no active key %2 (see vok-host teams list "
                                         "and vok-host keys list)")
                              .arg(words[1], words[2]));
        return done(QStringLiteral("Key %1 publishes for team %2").arg(key).arg(words[1]));
    }
    if (action == QLatin1String("require") && words.size() == 3) {
        const QString domain = words[1].toLower();
        if (!ApiRequest::isDomainName(domain))
            return failed(QStringLiteral("%1 is not a domain name").arg(words[1]));
        if (!data.metadata.requireTeam(domain, words[2]))
            return failed(QStringLiteral("no team %1").arg(words[2]));
        return done(QStringLiteral("Only team %1 publishes %2").arg(words[2], domain));
    }
    if (action == QLatin1String("list") && words.size() == 1) {
        const QList<MetadataStore::Team> teams = data.metadata.teams();
        for (const MetadataStore::Team& team : teams)
            m_out << team.id << "\t" << team.name << "\n";
        if (teams.isEmpty())
            m_out << "No teams\n";
        m_out.flush();
        return 0;
    }
    return usage(
        QStringLiteral("teams takes add ID, add-key ID KEY_ID, require DOMAIN ID or list"));
}

int HostCommands::check(const QStringList& list) {
    const Arguments arguments = Arguments::parse(list, {QStringLiteral("--data")}, {});
    if (!arguments.words.isEmpty())
        return usage(QStringLiteral("check takes no %1").arg(arguments.words.first()));
    DataFolder data(arguments.dataFolder());
    int problems = 0;
    const QStringList hashes = data.parts.hashes();
    for (const QString& hash : hashes) {
        if (!data.parts.verify(hash)) {
            m_out << "Part " << hash << " does not hold what its name says\n";
            ++problems;
        }
    }
    int releases = 0;
    for (const auto& [domain, live] : data.metadata.liveReleases()) {
        for (const MetadataStore::Release& release : data.metadata.releases(domain)) {
            ++releases;
            const QString bundleName = QString::fromLatin1(release.bundleHash.toHex());
            const std::optional<QByteArray> bundle = data.parts.read(bundleName, qint64(1) << 30);
            if (!bundle) {
                m_out << "Release " << release.number << " of " << domain << ": its bundle "
                      << bundleName << " is missing\n";
                ++problems;
                continue;
            }
            try {
                int lacking = 0;
                const BundleTree tree = BundleTree::read(*bundle);
                for (const QString& part : tree.parts()) {
                    if (!data.parts.contains(part))
                        ++lacking;
                }
                if (lacking > 0) {
                    m_out << "Release " << release.number << " of " << domain << " lacks "
                          << lacking << " parts\n";
                    ++problems;
                }
            } catch (const Error& error) {
                m_out << "Release " << release.number << " of " << domain
                      << ": its bundle cannot be read: " << error.message() << "\n";
                ++problems;
            }
        }
    }
    // Trees and links that a lost database (or an older one restored from a backup) knows
    // nothing of: their sites would answer 404, and their domains are anyone's to claim.
    const QMap<QString, QList<qint64>> trees = data.trees.releasesOnDisk();
    for (auto it = trees.cbegin(); it != trees.cend(); ++it) {
        QSet<qint64> known;
        for (const MetadataStore::Release& release : data.metadata.releases(it.key()))
            known.insert(release.number);
        for (const qint64 number : it.value()) {
            if (known.contains(number))
                continue;
            m_out << "Release tree " << data.trees.releasePath(it.key(), number)
                  << " is of a release that the metadata does not know\n";
            ++problems;
        }
    }
    for (const QString& domain : data.trees.linkedDomains()) {
        if (data.metadata.liveRelease(domain))
            continue;
        m_out << "Link " << data.trees.sitePath(domain) << " serves " << domain
              << ", which has no live release in the metadata\n";
        ++problems;
    }
    m_out << hashes.size() << " parts and " << releases << " releases checked: "
          << (problems == 0 ? QStringLiteral("all whole")
                            : QStringLiteral("%1 problems").arg(problems))
          << "\n";
    m_out.flush();
    return problems == 0 ? 0 : 1;
}

int HostCommands::rollback(const QStringList& list) {
    const Arguments arguments = Arguments::parse(list, {QStringLiteral("--data")}, {});
    if (arguments.words.isEmpty() || arguments.words.size() > 2)
        return usage(QStringLiteral("rollback takes a domain and, if you like, a release"));
    const QString domain = arguments.words[0].toLower();
    DataFolder data(arguments.dataFolder());
    const QList<MetadataStore::Release> releases = data.metadata.releases(domain);
    const std::optional<MetadataStore::Release> live = data.metadata.liveRelease(domain);
    if (releases.isEmpty() || !live) {
        m_err << "vok-host: " << domain << " has no releases\n";
        m_err.flush();
        return 1;
    }
    qint64 target = 0;
    if (arguments.words.size() == 2) {
        bool ok = false;
        target = arguments.words[1].toLongLong(&ok);
        if (!ok)
            return usage(QStringLiteral("%1 is not a release number").arg(arguments.words[1]));
    } else {
        // The release before the live one.
        for (const MetadataStore::Release& release : releases) {
            if (release.number < live->number) {
                target = release.number;
                break;
            }
        }
        if (target == 0) {
            m_err << "vok-host: release " << live->number << " of " << domain
                  << " is its first; there is none before it\n";
            m_err.flush();
            return 1;
        }
    }
    if (!data.metadata.rollback(domain, target)) {
        m_err << "vok-host: " << domain << " has no release " << target << "\n";
        m_err.flush();
        return 1;
    }
    for (const MetadataStore::Release& release : releases) {
        if (release.number == target)
            data.syncTree(domain, release, m_err);
    }
    m_out << domain << " serves release " << target << " (it served " << live->number << ")\n";
    m_out.flush();
    return 0;
}

} // namespace vok::host
