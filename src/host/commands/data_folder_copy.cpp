/*
 * Fills one data folder from another: addPart brings in parts one by one, makeLiveTrees builds the
 * release trees from them, and copyTls carries over the TLS files. The trees are made from the
 * same m_parts that addPart fills, so a live release's parts have to be in before makeLiveTrees
 * runs. The counters that addPart keeps are what partsAdded reports, and sync covers only what was
 * written before it is called.
 */
#include "host/commands/data_folder_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include "host/storage/file_copy.h"
#include "host/storage/metadata_store.h"
#include "host/storage/storage_exception.h"
#include "util/errors.h"

namespace vok::host {

DataFolderCopy::DataFolderCopy(const QString& root)
    : m_root(root), m_parts(QDir(root).filePath(QStringLiteral("parts"))), m_trees(root, m_parts) {}

bool DataFolderCopy::addPart(const FilePartStore& from, const QString& hash) {
    // A part that is in already adds to no counter, so partsAdded tells only what this object
    // brought in.
    if (m_parts.contains(hash))
        return true;
    const QString target = m_parts.pathOf(hash);
    const QString folder = QFileInfo(target).path();
    if (!QDir().mkpath(folder))
        throw FileSystemException(QStringLiteral("Cannot create directory"), folder);
    switch (FileCopy::linkOrCopy(from.pathOf(hash), target)) {
    case FileCopy::Outcome::missing:
        return false;
    case FileCopy::Outcome::linked:
        ++m_linked;
        break;
    case FileCopy::Outcome::copied:
        ++m_copied;
        break;
    }
    m_bytes += m_parts.size(hash);
    return true;
}

qsizetype DataFolderCopy::makeLiveTrees(const MetadataStore& metadata) {
    const QList<std::pair<QString, MetadataStore::Release>> live = metadata.liveReleases();
    // A tree that fails throws to the caller and ends the loop, unlike DataFolder::syncTree, which
    // reports the failure and goes on.
    for (const auto& [domain, release] : live)
        m_trees.makeLive(domain, release.number, release.bundleHash);
    return live.size();
}

void DataFolderCopy::copyTls(const QString& fromRoot) {
    const QDir from(QDir(fromRoot).filePath(QStringLiteral("tls")));
    if (!from.exists())
        return;
    const QDir to(QDir(m_root).filePath(QStringLiteral("tls")));
    FileCopy::makeFolderLike(from.path(), to.path());
    // Hidden files are taken too; folders inside tls are not.
    for (const QString& name : from.entryList(QDir::Files | QDir::Hidden)) {
        // The names were listed beforehand, so a file can go before its turn. That is an error
        // here, not a file to skip as in addPart, because the copy would lack part of the TLS
        // setup.
        if (FileCopy::copy(from.filePath(name), to.filePath(name)) == FileCopy::Outcome::missing)
            throw FileSystemException(QStringLiteral("Cannot copy file"), from.filePath(name),
                                      QStringLiteral("it went while it was copied"));
    }
}

QString DataFolderCopy::partsAdded() const {
    return QStringLiteral("%1 parts (%2; %3 linked, %4 copied)")
        .arg(m_linked + m_copied)
        .arg(QLocale::c().formattedDataSize(m_bytes))
        .arg(m_linked)
        .arg(m_copied);
}

void DataFolderCopy::sync() const {
    const int fd =
        ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // syncfs flushes the whole file system that m_root is on, so the files need no fsync each. The
    // reason is read before close, which could overwrite errno.
    if (fd < 0 || ::syncfs(fd) != 0) {
        const QString reason = lastSystemError();
        if (fd >= 0)
            ::close(fd);
        throw FileSystemException(QStringLiteral("Cannot sync the file system of"), m_root, reason);
    }
    ::close(fd);
}

} // namespace vok::host
