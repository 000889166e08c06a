#include "host/storage/release_trees.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "host/protocol/bundle_tree.h"
#include "host/storage/file_part_store.h"
#include "host/storage/storage_exception.h"
#include "util/errors.h"

namespace vok::host {

namespace {

void makeFolder(const QString& path) {
    if (!QDir().mkpath(path))
        throw FileSystemException(QStringLiteral("Cannot create directory"), path);
}

void removeTree(const QString& path) {
    if (QFileInfo(path).isSymLink())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}

// Links files [first, last) of tree into the folder open as building, making their folders on
// the way: the names are looked up from the folders held open, not as whole paths, and each
// folder is made once.
void linkFiles(int building, const BundleTree& tree, qsizetype first, qsizetype last,
               const FilePartStore& parts, const QString& buildingPath) {
    QSet<QByteArray> made;
    for (qsizetype i = first; i < last; ++i) {
        const BundleTree::File& file = tree.files()[i];
        const QByteArray path = file.path.toUtf8();
        for (qsizetype slash = path.indexOf('/'); slash >= 0;
             slash = path.indexOf('/', slash + 1)) {
            const QByteArray folder = path.left(slash);
            if (made.contains(folder))
                continue;
            if (::mkdirat(building, folder.constData(), 0755) != 0 && errno != EEXIST)
                throw FileSystemException(QStringLiteral("Cannot create directory"),
                                          QDir(buildingPath).filePath(QString::fromUtf8(folder)),
                                          lastSystemError());
            made.insert(folder);
        }
        if (::linkat(parts.rootDescriptor(), FilePartStore::relativePathOf(file.part).constData(),
                     building, path.constData(), 0) != 0)
            throw FileSystemException(QStringLiteral("Cannot link file"),
                                      QDir(buildingPath).filePath(file.path), lastSystemError());
    }
}

// The same for every file, the tree's two halves at once when it is large: a release of tens of
// thousands of files is made while its launch waits.
void linkAll(int building, const BundleTree& tree, const FilePartStore& parts,
             const QString& buildingPath) {
    constexpr qsizetype kOneThread = 4000;
    const qsizetype count = tree.files().size();
    if (count < kOneThread || std::thread::hardware_concurrency() < 2) {
        linkFiles(building, tree, 0, count, parts, buildingPath);
        return;
    }
    std::exception_ptr otherError;
    std::thread other([&] {
        try {
            linkFiles(building, tree, count / 2, count, parts, buildingPath);
        } catch (...) {
            otherError = std::current_exception();
        }
    });
    std::exception_ptr error;
    try {
        linkFiles(building, tree, 0, count / 2, parts, buildingPath);
    } catch (...) {
        error = std::current_exception();
    }
    other.join();
    if (error)
        std::rethrow_exception(error);
    if (otherError)
        std::rethrow_exception(otherError);
}

} // namespace

ReleaseTrees::ReleaseTrees(QString dataFolder, const FilePartStore& parts)
    : m_releases(QDir(dataFolder).filePath(QStringLiteral("releases"))),
      m_sites(QDir(dataFolder).filePath(QStringLiteral("sites"))), m_parts(parts) {}

QString ReleaseTrees::sitePath(const QString& domain) const {
    return QDir(m_sites).filePath(domain);
}

QString ReleaseTrees::releasePath(const QString& domain, qint64 number) const {
    return QDir(m_releases).filePath(domain + u'/' + QString::number(number));
}

QMap<QString, QList<qint64>> ReleaseTrees::releasesOnDisk() const {
    QMap<QString, QList<qint64>> found;
    const QDir releases(m_releases);
    for (const QString& domain : releases.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QString& name :
             QDir(releases.filePath(domain)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const qint64 release = name.toLongLong(&number);
            if (number) // "3.building" is on its way
                found[domain].append(release);
        }
    }
    return found;
}

QStringList ReleaseTrees::linkedDomains() const {
    QStringList found;
    // Links whose tree is gone too: System lists a dangling link.
    for (const QString& name :
         QDir(m_sites).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (!name.endsWith(QLatin1String(".next"))) // a switch on its way
            found.append(name);
    }
    return found;
}

bool ReleaseTrees::has(const QString& domain, qint64 number) const {
    return QFileInfo(releasePath(domain, number)).isDir();
}

void ReleaseTrees::publish(const QString& domain, qint64 number, const BundleTree& tree) {
    const QString target = releasePath(domain, number);
    // Built beside its place and put there whole.
    const QString building = target + QStringLiteral(".building");
    removeTree(building);
    makeFolder(building);
    const int folder =
        ::open(QFile::encodeName(building).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        const QString reason = lastSystemError();
        removeTree(building);
        throw FileSystemException(QStringLiteral("Cannot open directory"), building, reason);
    }
    try {
        linkAll(folder, tree, m_parts, building);
    } catch (const FileSystemException&) {
        ::close(folder);
        removeTree(building);
        throw;
    }
    ::close(folder);
    // A tree already in its place is of a release that the metadata no longer knows (it was
    // restored from an older backup), whose files may differ: the two change places at once,
    // so that a link to it never leads nowhere, and the old one goes.
    const bool replacing = has(domain, number);
    if (::renameat2(AT_FDCWD, QFile::encodeName(building).constData(), AT_FDCWD,
                    QFile::encodeName(target).constData(), replacing ? RENAME_EXCHANGE : 0) != 0) {
        const QString reason = lastSystemError();
        removeTree(building);
        throw FileSystemException(QStringLiteral("Cannot move directory"), target, reason);
    }
    if (replacing)
        removeTree(building);
    switchTo(domain, number);
}

namespace {

// Relative, so the data folder may move.
QString linkTarget(const QString& domain, qint64 number) {
    return QStringLiteral("../releases/") + domain + u'/' + QString::number(number);
}

} // namespace

bool ReleaseTrees::isLive(const QString& domain, qint64 number) const {
    return QFile::symLinkTarget(sitePath(domain)) ==
           QFileInfo(QDir(m_sites).filePath(linkTarget(domain, number))).absoluteFilePath();
}

void ReleaseTrees::makeLive(const QString& domain, qint64 number, const QByteArray& bundleHash) {
    if (isLive(domain, number))
        return;
    if (has(domain, number)) {
        switchTo(domain, number);
        return;
    }
    const std::optional<QByteArray> bundle =
        m_parts.read(QString::fromLatin1(bundleHash.toHex()), qint64(1) << 30);
    if (!bundle)
        throw Exception(QStringLiteral("The bundle of release %1 of %2 is not in the part store")
                            .arg(number)
                            .arg(domain));
    publish(domain, number, BundleTree::read(*bundle));
}

void ReleaseTrees::switchTo(const QString& domain, qint64 number) {
    makeFolder(m_sites);
    const QString link = sitePath(domain);
    const QString next = link + QStringLiteral(".next");
    const QString target = linkTarget(domain, number);
    QFile::remove(next);
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(next).constData()) != 0)
        throw FileSystemException(QStringLiteral("Cannot create link"), next, lastSystemError());
    if (::rename(QFile::encodeName(next).constData(), QFile::encodeName(link).constData()) != 0) {
        const QString reason = lastSystemError();
        QFile::remove(next);
        throw FileSystemException(QStringLiteral("Cannot switch link"), link, reason);
    }
}

} // namespace vok::host
