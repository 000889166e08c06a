#include "host/commands/data_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "util/errors.h"

namespace vok::host {

DataFolder::DataFolder(const QString& root)
    : parts((ensure(root), QDir(root).filePath(QStringLiteral("parts")))),
      metadata(existingMetadata(root)), trees(root, parts) {
    if (metadata.isBlank())
        refuseWithout(root, QStringLiteral("knows nothing that was published"));
}

QString DataFolder::metadataPath(const QString& root) {
    return QDir(root).filePath(QStringLiteral("metadata.sqlite3"));
}

// The database's path, when it is there or nothing needs it.
QString DataFolder::existingMetadata(const QString& root) {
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
void DataFolder::refuseWithout(const QString& root, const QString& problem, bool leftLog) {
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
QStringList DataFolder::published(const QString& root) {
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
void DataFolder::ensure(const QString& root) {
    if (QFileInfo(root).isDir())
        return;
    if (!QDir().mkpath(root))
        throw FileSystemException(QStringLiteral("Cannot create directory"), root);
    QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    QFile::ReadGroup | QFile::ExeGroup);
}

// Makes the domain's release tree lead to its live release, from its bundle when the tree
// is not there. A failure is reported, and the service goes on without the tree.
void DataFolder::syncTree(const QString& domain, const MetadataStore::Release& release,
                          QTextStream& err) {
    try {
        trees.makeLive(domain, release.number, release.bundleHash);
    } catch (const Error& error) {
        err << "vok-host: the folder tree of release " << release.number << " of " << domain
            << " could not be made: " << error.displayText() << "\n";
        err.flush();
    }
}

} // namespace vok::host
