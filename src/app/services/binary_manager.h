#pragma once

#include <QString>

#include <QCoroTask>

#include "services/bun_archive.h"

namespace vok {

// The managed runtimes; Bun is the only one.
enum class BinaryType { bun };

// Where a managed runtime comes from and what it is called.
struct BinaryConfig {
    QString version;
    QString name;        // the executable's file name, and the base of its folder and archive
    QString archiveType; // "zip"
    // The archive's address for a version; arm64 selects the arm64 build.
    QString (*downloadUrl)(const QString& downloadHost, const QString& version, bool arm64);
};

// Finds the Bun executable, downloading and unpacking it into the app's support folder on
// first use. The resolved path is cached for the whole process (shared by every manager) and
// checked for existence at each call. Calls that arrive while a download runs wait for it.
class BinaryManager {
public:
    // supportDirectory: the app's support folder (Qt's application data folder, when empty).
    // downloadHost: the release download host (the build's, when empty).
    // limits: what is taken from the network; the archive itself may take limits.maxBytes too.
    explicit BinaryManager(QString supportDirectory = {}, QString downloadHost = {},
                           ArchiveLimits limits = {});

    // The absolute path of the Bun executable. Throws Exception on a failed download or
    // unpacking, and lets network and file errors through with their own text.
    QCoro::Task<QString> getBunPath();

    static const BinaryConfig& config(BinaryType type);
    // The archive's file name for this build ("bun-linux-x64.zip", "bun-darwin-aarch64.zip", ...).
    static QString archiveFileName(bool arm64);
    // Forgets the cached path (tests that switch support folders).
    static void clearCache();

private:
    QCoro::Task<QString> getBinaryPath(BinaryType type);
    QCoro::Task<QString> resolve(BinaryType type);
    QString getBinariesDirectory() const;
    QCoro::Task<void> downloadBinary(QString versionDirectory, BinaryConfig config);

    QString m_supportDirectory;
    QString m_downloadHost;
    ArchiveLimits m_limits;
};

} // namespace vok
