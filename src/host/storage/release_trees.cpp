#include "host/storage/release_trees.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "host/protocol/bundle_tree.h"
#include "host/storage/file_part_store.h"
#include "util/errors.h"

namespace vok::host {

namespace {

QString osError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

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

bool ReleaseTrees::has(const QString& domain, qint64 number) const {
    return QFileInfo(releasePath(domain, number)).isDir();
}

void ReleaseTrees::publish(const QString& domain, qint64 number, const BundleTree& tree) {
    const QString target = releasePath(domain, number);
    if (!has(domain, number)) {
        // Built beside its place and renamed into it whole.
        const QString building = target + QStringLiteral(".building");
        removeTree(building);
        makeFolder(building);
        for (const BundleTree::File& file : tree.files()) {
            const QString path = QDir(building).filePath(file.path);
            makeFolder(QFileInfo(path).path());
            const QString source = m_parts.pathOf(file.part);
            if (::link(QFile::encodeName(source).constData(),
                       QFile::encodeName(path).constData()) != 0) {
                const QString reason = osError();
                removeTree(building);
                throw FileSystemException(QStringLiteral("Cannot link file"), path, reason);
            }
        }
        if (::rename(QFile::encodeName(building).constData(),
                     QFile::encodeName(target).constData()) != 0) {
            const QString reason = osError();
            removeTree(building);
            throw FileSystemException(QStringLiteral("Cannot move directory"), target, reason);
        }
    }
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
        throw FileSystemException(QStringLiteral("Cannot create link"), next, osError());
    if (::rename(QFile::encodeName(next).constData(), QFile::encodeName(link).constData()) != 0) {
        const QString reason = osError();
        QFile::remove(next);
        throw FileSystemException(QStringLiteral("Cannot switch link"), link, reason);
    }
}

} // namespace vok::host
