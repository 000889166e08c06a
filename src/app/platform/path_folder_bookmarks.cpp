/*
 * Turns a folder path into a text bookmark and back, with no stored state: the bookmark carries
 * the whole path.
 */
#include "platform/path_folder_bookmarks.h"

#include <QByteArray>
#include <QFileInfo>

#include "util/errors.h"

namespace vok {

QCoro::Task<QString> PathFolderBookmarks::createBookmark(QString folderPath) {
    const QFileInfo info(folderPath);
    if (!info.isDir())
        throw Exception(QStringLiteral("Cannot bookmark %1: not a folder").arg(folderPath));
    // A relative path is made absolute first, since resolveBookmark accepts only paths that begin
    // with a slash. For example, /tmp becomes L3RtcA==.
    co_return QString::fromLatin1(info.absoluteFilePath().toUtf8().toBase64());
}

QCoro::Task<QString> PathFolderBookmarks::resolveBookmark(QString bookmark) {
    // The strict option rejects malformed base64 instead of skipping the bad characters. The
    // folder is not looked up here, so a bookmark resolves even after its folder is gone.
    const auto decoded = QByteArray::fromBase64Encoding(bookmark.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const QString path = decoded ? QString::fromUtf8(*decoded) : QString();
    if (!decoded || !path.startsWith(u'/'))
        throw Exception(QStringLiteral("Invalid bookmark"));
    co_return path;
}

QCoro::Task<void> PathFolderBookmarks::startAccessing(QString) { co_return; }

} // namespace vok
