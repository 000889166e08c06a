#pragma once

#include <QSet>
#include <QStringList>

#include "platform/path_folder_bookmarks.h"

namespace vok::test {

// Real path bookmarks, with folders whose bookmark request never answers or fails, and a
// record of every folder that was asked for and given access.
class ScriptedFolderBookmarks final : public FolderBookmarks {
public:
    QCoro::Task<QString> createBookmark(QString folderPath) override;
    QCoro::Task<QString> resolveBookmark(QString bookmark) override;
    QCoro::Task<void> startAccessing(QString folderPath) override;

    bool hangForever = false;     // createBookmark never completes
    QSet<QString> failingFolders; // createBookmark throws for these
    QStringList requested;
    QStringList accessed;

private:
    PathFolderBookmarks m_real;
};

} // namespace vok::test
