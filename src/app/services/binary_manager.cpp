/*
 * Supplies the path of the Bun executable, downloading it when it is not on disk. A request looks
 * first at the remembered path, then at a resolution already under way, and only then starts its
 * own. A download is checked against the release's checksum list before it is unpacked. The
 * remembered paths and running resolutions are shared by all instances in the process and have no
 * lock, so calls belong on one thread.
 */
#include "services/binary_manager.h"

#include <map>
#include <memory>
#include <optional>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSaveFile>
#include <QStandardPaths>

#include "build_settings.h"
#include "services/bun_archive.h"
#include "util/shared_operation.h"
#include "util/background.h"
#include "util/errors.h"
#include "net/network_client.h"
#include "net/streamed_download.h"

namespace vok {

namespace {

// The most of a release's checksum list that is taken.
constexpr qint64 kMaxChecksumListBytes = 1024 * 1024;

#if defined(Q_PROCESSOR_ARM_64)
// Follows the processor the app is built for, not the machine it runs on: an x64 build under
// emulation on an ARM machine fetches the x64 archive.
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

} // namespace

BinaryManager::BinaryManager(QString supportDirectory, QString downloadHost, ArchiveLimits limits)
    : m_supportDirectory(std::move(supportDirectory)), m_downloadHost(std::move(downloadHost)),
      m_limits(limits) {
    // An empty host selects the one from the build settings, so a caller can name another without
    // a rebuild.
    if (m_downloadHost.isEmpty())
        m_downloadHost = QString::fromUtf8(build::kBunDownloadHost);
}

// The configuration is a static object, so the reference that resolve holds stays valid while its
// coroutine is suspended.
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

// Forgets the paths but leaves the files and running resolutions alone. The next request finds the
// executable on disk again and downloads nothing.
void BinaryManager::clearCache() {
    for (auto& [type, path] : cachedPaths())
        path.reset();
}

QCoro::Task<QString> BinaryManager::getBunPath() {
    co_return co_await getBinaryPath(BinaryType::bun);
}

QCoro::Task<QString> BinaryManager::getBinaryPath(BinaryType type) {
    const std::optional<QString>& cached = cachedPaths()[type];
    // The file may have been deleted since its path was remembered; then the request goes on and
    // resolves it anew.
    if (cached && QFileInfo::exists(*cached))
        co_return *cached;
    if (const auto running = inFlight()[type]) {
        // Held here, so the operation outlives its removal from the table.
        const auto shared = running;
        co_return co_await shared->result();
    }
    auto own = std::make_shared<SharedOperation<QString>>();
    // Nothing suspends between the lookup above and this entry, so a second caller on the same
    // thread cannot start its own download in between.
    inFlight()[type] = own;
    std::exception_ptr error;
    QString path;
    try {
        path = co_await resolve(type);
    } catch (...) {
        error = std::current_exception();
    }
    // The entry goes away on success and failure alike, and before the waiting callers hear of the
    // result. One that tries again after a failure thus starts a new resolution instead of meeting
    // the finished one.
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
    // The version is part of the directory name, so a new version is downloaded beside the old one
    // and is not mistaken for it.
    const QString versionDirectory =
        QDir(getBinariesDirectory()).filePath(cfg.name + u'-' + cfg.version);
    const QString executable = QDir(versionDirectory).filePath(cfg.name);
    if (!QFileInfo::exists(executable))
        co_await downloadBinary(versionDirectory, cfg);
    // Reached only when the executable was there or its download ended without an exception, so a
    // failed attempt is not remembered.
    cachedPaths()[type] = executable;
    co_return executable;
}

QString BinaryManager::getBinariesDirectory() const {
    const QString support = m_supportDirectory.isEmpty()
                                ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                : m_supportDirectory;
    const QString binaries = QDir(support).filePath(QStringLiteral("binaries"));
    // mkpath also succeeds when the directory already exists, so a failure here means that it
    // could not be made.
    if (!QDir().mkpath(binaries))
        throw FileSystemException(QStringLiteral("Cannot create directory"), binaries);
    return binaries;
}

// Both parameters are taken by value, because the coroutine keeps its own copies across its
// suspensions.
QCoro::Task<void> BinaryManager::downloadBinary(QString versionDirectory, BinaryConfig cfg) {
    if (!QDir().mkpath(versionDirectory))
        throw FileSystemException(QStringLiteral("Cannot create directory"), versionDirectory);
    const QString url = cfg.downloadUrl(m_downloadHost, cfg.version, kArm64Build);
    const QString archivePath = QDir(versionDirectory).filePath(cfg.name + u'.' + cfg.archiveType);
    const QString executable = QDir(versionDirectory).filePath(cfg.name);

    const std::unique_ptr<QNetworkAccessManager> network(NetworkClient::create());
    // The archive is written to its file while it arrives; it is kept only once it matches.
    QSaveFile archiveFile(archivePath);
    // QSaveFile writes to a temporary file until commit. Each exception thrown before that
    // discards the data, and archivePath stays as it was.
    if (!archiveFile.open(QIODevice::WriteOnly))
        throw FileSystemException(QStringLiteral("Cannot write file"), archivePath,
                                  archiveFile.errorString());
    const StreamedDownload archive =
        co_await downloadInto(*network, QUrl(url), archiveFile, archivePath, m_limits.maxBytes);
    if (archive.tooLarge)
        throw Exception(QStringLiteral("Failed to download %1: the archive is larger than %2 bytes")
                            .arg(cfg.name)
                            .arg(m_limits.maxBytes));
    if (archive.status != 200)
        throw Exception(
            QStringLiteral("Failed to download %1: %2").arg(cfg.name).arg(archive.status));

    // The runtime is code that the app runs: it is used only when it matches the checksum
    // that its release publishes.
    const QString sumsUrl = url.left(url.lastIndexOf(u'/')) + QStringLiteral("/SHASUMS256.txt");
    QBuffer sums;
    sums.open(QIODevice::WriteOnly);
    QString sumsFailure;
    // An oversized list, a status other than 200 and a raised Exception all end as text in
    // sumsFailure, so they share one message below.
    try {
        const StreamedDownload sumsDownload =
            co_await downloadInto(*network, QUrl(sumsUrl), sums, sumsUrl, kMaxChecksumListBytes);
        if (sumsDownload.tooLarge)
            sumsFailure =
                QStringLiteral("the list is larger than %1 bytes").arg(kMaxChecksumListBytes);
        else if (sumsDownload.status != 200)
            sumsFailure = QString::number(sumsDownload.status);
    } catch (const Exception& e) {
        sumsFailure = e.message();
    }
    if (!sumsFailure.isEmpty())
        throw Exception(
            QStringLiteral("Failed to download %1 checksums: %2").arg(cfg.name, sumsFailure));
    // The archive's own name picks its line from the list, which covers all the files of the
    // release.
    const QString fileName = url.mid(url.lastIndexOf(u'/') + 1);
    const std::optional<QString> expected = listedChecksum(sums.data(), fileName);
    // An archive that the list does not name fails just like one with a different hash. The texts
    // are compared exactly, so both must write their hex digits in the same case.
    if (!expected || *expected != archive.sha256Hex)
        throw Exception(QStringLiteral("Failed to verify %1: the download does not match its "
                                       "published checksum")
                            .arg(cfg.name));
    // Unpacking opens the archive by its path, so the file has to be in place first.
    if (!archiveFile.commit())
        throw FileSystemException(QStringLiteral("Cannot write file"), archivePath,
                                  archiveFile.errorString());

    // The captures are copies, so the work in the background shares no strings with this
    // coroutine.
    auto unpack = [archivePath, executable, name = cfg.name, limits = m_limits] {
        return extractBinaryFromArchive(archivePath, executable, name, limits);
    };
    const bool found = co_await runInBackground(std::move(unpack));
    if (!found)
        throw Exception(QStringLiteral("Failed to download %1: the archive holds no %1 executable")
                            .arg(cfg.name));
    // The archive has served its purpose once the executable is unpacked; later requests look only
    // for the executable.
    QFile::remove(archivePath);
}

} // namespace vok
