#include "host/commands/backup_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "host/commands/command_arguments.h"
#include "host/commands/data_folder.h"
#include "host/commands/data_folder_copy.h"
#include "host/commands/data_stores.h"
#include "host/commands/store_settings.h"
#include "host/protocol/bundle_tree.h"
#include "host/storage/file_copy.h"
#include "host/storage/sqlite_metadata_store.h"
#include "host/storage/storage_exception.h"
#include "util/errors.h"

namespace vok::host {

namespace {

// What keptBundles is asked for to have every bundle ever received.
constexpr qint64 kBundlesOfAnyAge = std::numeric_limits<int>::max();
constexpr qint64 kLargestBundle = qint64(1) << 30;

QByteArray nativeName(const QString& path) {
    return QFile::encodeName(path);
}

// Whether nothing is at path, or an empty folder (not a link to one).
bool isNewOrEmptyFolder(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink())
        return false;
    return !info.exists() ||
           (info.isDir() && QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot |
                                               QDir::Hidden | QDir::System));
}

// Whether another file system is mounted at path: a folder renamed over it would fail, and
// one written beside it would be on the wrong disk.
bool isMountPoint(const QString& path) {
    struct stat self {};
    struct stat parent {};
    return ::stat(nativeName(path).constData(), &self) == 0 &&
           ::stat(nativeName(path + QStringLiteral("/..")).constData(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

// Puts the names in folder (a rename into it) on disk.
void syncFolder(const QString& folder) {
    const int fd = ::open(nativeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const QString reason = lastSystemError();
        if (fd >= 0)
            ::close(fd);
        throw FileSystemException(QStringLiteral("Cannot sync directory"), folder, reason);
    }
    ::close(fd);
}

void moveInto(const QString& from, const QString& to) {
    if (::rename(nativeName(from).constData(), nativeName(to).constData()) != 0)
        throw FileSystemException(QStringLiteral("Cannot rename"), from, lastSystemError());
    syncFolder(QFileInfo(to).path());
}

// Takes out everything in folder, leaving the folder itself as it was given.
void emptyFolder(const QString& folder) {
    const QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

QString hexName(const QByteArray& hash) {
    return QString::fromLatin1(hash.toHex());
}

} // namespace

int BackupCommands::fail(const QString& problem) {
    m_err << "vok-host: " << problem << "\n";
    m_err.flush();
    return 1;
}

// Every part of every bundle that the metadata knows. Each part of a release must be there: the
// service never removes one, so one that is not is damage to report. Of a bundle that no release
// names, what is there: a launch on its way has not sent every part yet, and gc takes away those
// of a launch given up long ago, perhaps while this copy is made.
QStringList BackupCommands::copyParts(const MetadataStore& metadata, const FilePartStore& from,
                                      DataFolderCopy& copy) {
    QStringList lacking;
    QSet<QByteArray> released;
    for (const auto& [domain, live] : metadata.liveReleases()) {
        for (const MetadataStore::Release& release : metadata.releases(domain)) {
            if (released.contains(release.bundleHash))
                continue;
            released.insert(release.bundleHash);
            const QString what = QStringLiteral("release %1 of %2").arg(release.number).arg(domain);
            const QString name = hexName(release.bundleHash);
            const std::optional<QByteArray> bundle = from.read(name, kLargestBundle);
            if (!bundle || !copy.addPart(from, name)) {
                lacking.append(QStringLiteral("the bundle %1 of %2 is missing").arg(name, what));
                continue;
            }
            try {
                const BundleTree tree = BundleTree::read(*bundle);
                for (const QString& part : tree.parts()) {
                    if (!copy.addPart(from, part))
                        lacking.append(QStringLiteral("part %1 of %2 is missing").arg(part, what));
                }
            } catch (const Error& error) {
                lacking.append(QStringLiteral("the bundle of %1 cannot be read: %2")
                                   .arg(what, error.message()));
            }
        }
    }
    for (const QByteArray& hash : metadata.keptBundles(kBundlesOfAnyAge)) {
        if (released.contains(hash))
            continue;
        const QString name = hexName(hash);
        const std::optional<QByteArray> bundle = from.read(name, kLargestBundle);
        if (!bundle || !copy.addPart(from, name))
            continue;
        try {
            const BundleTree tree = BundleTree::read(*bundle);
            for (const QString& part : tree.parts())
                copy.addPart(from, part);
        } catch (const Error&) {
            // Nothing of it is live, and no launch finishes it: its own file is enough.
        }
    }
    return lacking;
}

int BackupCommands::backup(const QStringList& list) {
    const CommandArguments arguments = StoreSettings::arguments(list, {});
    if (arguments.words.size() != 1)
        throw UsageError(QStringLiteral("backup takes the folder to write the backup to"));
    DataStores::refuseRemote(
        arguments, QStringLiteral("backup"),
        QStringLiteral("back the bucket and the database up with their own tools (the "
                       "bucket's versioning or replication, pg_dump or PostgreSQL's backups)"));
    const QString root = arguments.dataFolder();
    const QString destination = QDir::cleanPath(QFileInfo(arguments.words[0]).absoluteFilePath());
    if (!QFileInfo(root).isDir())
        return fail(QStringLiteral("there is no data folder at %1").arg(root));
    if (!isNewOrEmptyFolder(destination))
        return fail(QStringLiteral("%1 is there and is not an empty folder: a backup goes to a "
                                   "new folder or an empty one")
                        .arg(destination));
    if (QFileInfo::exists(destination) && isMountPoint(destination))
        return fail(QStringLiteral("another file system is mounted at %1: name a new folder in "
                                   "it (the backup is written beside its folder, then renamed)")
                        .arg(destination));
    // Written beside its place and renamed there whole: a folder at destination is a backup that
    // was finished.
    const QString partial = destination + QStringLiteral(".partial");
    if (QFileInfo::exists(partial) || QFileInfo(partial).isSymLink())
        return fail(QStringLiteral("%1 is left from a backup that did not finish, or belongs to "
                                   "one under way: remove it first")
                        .arg(partial));
    DataFolder data(root);
    FileCopy::makeFolderLike(root, partial);
    try {
        // The metadata first, as one committed state of it; then what that state needs. Parts
        // never change once in place, and only gc removes them, so whatever is written
        // meanwhile, the copy is of one moment.
        data.metadata.backupTo(DataFolder::metadataPath(partial));
        DataFolderCopy copy(partial);
        qsizetype sites = 0;
        {
            const SqliteMetadataStore snapshot(DataFolder::metadataPath(partial));
            const QStringList lacking = copyParts(snapshot, data.parts, copy);
            if (!lacking.isEmpty()) {
                for (const QString& problem : lacking)
                    m_err << "vok-host: " << problem << "\n";
                QDir(partial).removeRecursively();
                return fail(QStringLiteral("no backup was made: %1 lacks what its metadata "
                                           "needs (vok-host check tells what else is damaged)")
                                .arg(root));
            }
            sites = copy.makeLiveTrees(snapshot);
        }
        copy.copyTls(root);
        copy.sync();
        moveInto(partial, destination);
        m_out << "Backed up " << root << " to " << destination << ": " << sites << " sites, "
              << copy.partsAdded() << "\n";
        m_out.flush();
        return 0;
    } catch (...) {
        QDir(partial).removeRecursively();
        throw;
    }
}

int BackupCommands::restore(const QStringList& list) {
    const CommandArguments arguments = StoreSettings::arguments(list, {});
    if (arguments.words.size() != 1)
        throw UsageError(QStringLiteral("restore takes the folder of a backup"));
    DataStores::refuseRemote(
        arguments, QStringLiteral("restore"),
        QStringLiteral("restore the bucket and the database with their own tools, or restore "
                       "the backup into a data folder and move it up with vok-host copy"));
    const QString source = QDir::cleanPath(QFileInfo(arguments.words[0]).absoluteFilePath());
    const QString root = QDir::cleanPath(QFileInfo(arguments.dataFolder()).absoluteFilePath());
    const QString backupMetadata = DataFolder::metadataPath(source);
    if (!QFileInfo(backupMetadata).isFile())
        return fail(QStringLiteral("%1 is not a backup of vok-host: it holds no %2")
                        .arg(source, QFileInfo(backupMetadata).fileName()));
    if (!isNewOrEmptyFolder(root))
        return fail(QStringLiteral("%1 is there and is not an empty folder: a backup is restored "
                                   "in place of an empty data folder only")
                        .arg(root));
    const bool made = !QFileInfo::exists(root);
    if (made)
        FileCopy::makeFolderLike(source, root);
    // The database goes in place last: until it is there, neither the service nor a command
    // takes the folder for a data folder (it refuses one with parts and no metadata).
    const QString metadata = DataFolder::metadataPath(root);
    const QString restoring = metadata + QStringLiteral(".restoring");
    try {
        FileCopy::copy(backupMetadata, restoring);
        // A log beside the backup's database (left by someone who had it open) is part of it.
        const QString log = backupMetadata + QStringLiteral("-wal");
        if (QFileInfo::exists(log))
            FileCopy::copy(log, restoring + QStringLiteral("-wal"));
        DataFolderCopy copy(root);
        const FilePartStore backupParts(QDir(source).filePath(QStringLiteral("parts")));
        for (const QString& hash : backupParts.hashes())
            copy.addPart(backupParts, hash);
        qsizetype sites = 0;
        {
            const SqliteMetadataStore restored(restoring);
            sites = copy.makeLiveTrees(restored);
        }
        copy.copyTls(source);
        copy.sync();
        moveInto(restoring, metadata);
        m_out << "Restored " << source << " into " << root << ": " << sites << " sites, "
              << copy.partsAdded() << ". `vok-host check --data " << root
              << "` reads every part through; then serve with --data " << root << "\n";
        m_out.flush();
        return 0;
    } catch (...) {
        if (made)
            QDir(root).removeRecursively();
        else
            emptyFolder(root);
        throw;
    }
}

} // namespace vok::host
