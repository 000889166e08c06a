#pragma once

#include "platform/folder_bookmarks.h"

namespace vok {

// Bookmarks where the file system needs no grant: the bookmark is the folder's absolute path,
// base64-encoded so that it stays opaque; starting access does nothing.
class PathFolderBookmarks final : public FolderBookmarks {
public:
    QCoro::Task<QString> createBookmark(QString folderPath) override;
    QCoro::Task<QString> resolveBookmark(QString bookmark) override;
    QCoro::Task<void> startAccessing(QString folderPath) override;
};

} // namespace vok
