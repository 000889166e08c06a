#include "services/binary_manager.h"

#include <map>
#include <memory>
#include <optional>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <QCoroNetworkReply>
#include <QCoroProcess>
#include <QCoroSignal>

#include "build_settings.h"
#include "platform/platform_registry.h"
#include "services/bun_archive.h"
#include "util/shared_operation.h"
#include "util/background.h"
#include "util/errors.h"
#include "util/network_errors.h"

namespace vok {

namespace {

#if defined(Q_PROCESSOR_ARM_64)
constexpr bool kArm64Build = true;
#else
constexpr bool kArm64Build = false;
#endif

QString bunDownloadUrl(const QString& downloadHost, const QString& version, bool arm64) {
    return downloadHost + QStringLiteral("/oven-sh/bun/releases/download/bun-v") + version + u'/' +
           BinaryManager::archiveFileName(arm64);
}

std::map<BinaryType, std::optional<QString>>& cachedPaths() {
    static std::map<BinaryType, std::optional<QString>> paths{{BinaryType::bun, std::nullopt}};
    return paths;
}

// The resolution under way, if any, so that concurrent callers share one download.
std::map<BinaryType, std::shared_ptr<SharedOperation<QString>>>& inFlight() {
    static std::map<BinaryType, std::shared_ptr<SharedOperation<QString>>> operations;
    return operations;
}

QString sha256Hex(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace

BinaryManager::BinaryManager(QString supportDirectory, QString downloadHost)
    : m_supportDirectory(std::move(supportDirectory)), m_downloadHost(std::move(downloadHost)) {
    if (m_downloadHost.isEmpty())
        m_downloadHost = QString::fromUtf8(build::kBunDownloadHost);
}

const BinaryConfig& BinaryManager::config(BinaryType) {
    static const BinaryConfig bun{QString::fromUtf8(build::kBunVersion), QStringLiteral("bun"),
                                  QStringLiteral("zip"), bunDownloadUrl};
    return bun;
}

QString BinaryManager::archiveFileName(bool arm64) {
#if defined(Q_OS_MACOS)
    return arm64 ? QStringLiteral("bun-darwin-aarch64.zip") : QStringLiteral("bun-darwin-x64.zip");
#else
    return arm64 ? QStringLiteral("bun-linux-aarch64.zip") : QStringLiteral("bun-linux-x64.zip");
#endif
}

void BinaryManager::clearCache() {
    for (auto& [type, path] : cachedPaths())
        path.reset();
}

QCoro::Task<QString> BinaryManager::getBunPath() {
    co_return co_await getBinaryPath(BinaryType::bun);
}

QCoro::Task<QString> BinaryManager::getBinaryPath(BinaryType type) {
    const std::optional<QString>& cached = cachedPaths()[type];
    if (cached && QFileInfo::exists(*cached))
        co_return *cached;
    if (const auto running = inFlight()[type]) {
        // Held here, so the operation outlives its removal from the table.
        const auto shared = running;
        co_return co_await shared->result();
    }
    auto own = std::make_shared<SharedOperation<QString>>();
    inFlight()[type] = own;
    std::exception_ptr error;
    QString path;
    try {
        path = co_await resolve(type);
    } catch (...) {
        error = std::current_exception();
    }
    inFlight().erase(type);
    if (error) {
        own->fail(error);
        std::rethrow_exception(error);
    }
    own->succeed(path);
    co_return path;
}

QCoro::Task<QString> BinaryManager::resolve(BinaryType type) {
    const BinaryConfig& cfg = config(type);
    const QString versionDirectory =
        QDir(getBinariesDirectory()).filePath(cfg.name + u'-' + cfg.version);
    const QString executable = QDir(versionDirectory).filePath(cfg.name);
    if (!QFileInfo::exists(executable))
        co_await downloadBinary(versionDirectory, cfg);
    cachedPaths()[type] = executable;
    co_return executable;
}

QString BinaryManager::getBinariesDirectory() const {
    QString support = m_supportDirectory;
    if (support.isEmpty()) {
        const auto directories = PlatformRegistry::instance().standardDirectories();
        support = directories ? directories->applicationSupportDirectory()
                              : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }
    const QString binaries = QDir(support).filePath(QStringLiteral("binaries"));
    if (!QDir().mkpath(binaries))
        throw FileSystemException(QStringLiteral("Cannot create directory"), binaries);
    return binaries;
}

QCoro::Task<void> BinaryManager::downloadBinary(QString versionDirectory, BinaryConfig cfg) {
    if (!QDir().mkpath(versionDirectory))
        throw FileSystemException(QStringLiteral("Cannot create directory"), versionDirectory);
    const QString url = cfg.downloadUrl(m_downloadHost, cfg.version, kArm64Build);
    const QString archivePath = QDir(versionDirectory).filePath(cfg.name + u'.' + cfg.archiveType);
    const QString executable = QDir(versionDirectory).filePath(cfg.name);

    QNetworkAccessManager network;
    const auto get = [&network](const QString& address) {
        QNetworkRequest request{QUrl(address)};
        request.setTransferTimeout(0);
        return network.get(request);
    };
    std::unique_ptr<QNetworkReply> reply(get(url));
    co_await qCoro(reply.get()).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && status == 0)
        throw Exception(networkErrorText(*reply));
    if (status != 200)
        throw Exception(QStringLiteral("Failed to download %1: %2").arg(cfg.name).arg(status));
    const QByteArray archive = reply->readAll();

    // The runtime is code that the app runs: it is used only when it matches the checksum
    // that its release publishes.
    const QString sumsUrl = url.left(url.lastIndexOf(u'/')) + QStringLiteral("/SHASUMS256.txt");
    std::unique_ptr<QNetworkReply> sumsReply(get(sumsUrl));
    co_await qCoro(sumsReply.get()).waitForFinished();
    const int sumsStatus = sumsReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (sumsStatus != 200)
        throw Exception(
            QStringLiteral("Failed to download %1 checksums: %2")
                .arg(cfg.name)
                .arg(sumsStatus ? QString::number(sumsStatus) : networkErrorText(*sumsReply)));
    const QString fileName = url.mid(url.lastIndexOf(u'/') + 1);
    const std::optional<QString> expected = listedChecksum(sumsReply->readAll(), fileName);
    if (!expected || *expected != sha256Hex(archive))
        throw Exception(QStringLiteral("Failed to verify %1: the download does not match its "
                                       "published checksum")
                            .arg(cfg.name));

    auto unpack = [archivePath, executable, archive, name = cfg.name] {
        QSaveFile file(archivePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size() ||
            !file.commit())
            throw FileSystemException(QStringLiteral("Cannot write file"), archivePath,
                                      file.errorString());
        return extractBinaryFromArchive(archivePath, executable, name);
    };
    const bool found = co_await runInBackground(std::move(unpack));
    if (!found)
        throw Exception(QStringLiteral("Failed to download %1: the archive holds no %1 executable")
                            .arg(cfg.name));
    QFile::remove(archivePath);
}

} // namespace vok
