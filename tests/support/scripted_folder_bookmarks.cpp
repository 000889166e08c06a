/*
 * Passes bookmark calls on to the path bookmarks, but notes each createBookmark request first, so
 * hung and failing ones appear in requested too; startAccessing does nothing except record.
 */
#include "support/scripted_folder_bookmarks.h"

#include <QTimer>

#include <QCoroTimer>

#include "util/errors.h"

namespace vok::test {

QCoro::Task<QString> ScriptedFolderBookmarks::createBookmark(QString folderPath) {
    requested.append(folderPath);
    if (hangForever) {
        // An hour stands for never; awaiting the timer suspends this coroutine without blocking
        // the event loop.
        QTimer timer;
        timer.start(std::chrono::hours(1));
        co_await timer;
    }
    if (failingFolders.contains(folderPath))
        throw Exception(QStringLiteral("No bookmark for ") + folderPath);
    co_return co_await m_real.createBookmark(folderPath);
}

QCoro::Task<QString> ScriptedFolderBookmarks::resolveBookmark(QString bookmark) {
    co_return co_await m_real.resolveBookmark(bookmark);
}

QCoro::Task<void> ScriptedFolderBookmarks::startAccessing(QString folderPath) {
    accessed.append(folderPath);
    co_return;
}

} // namespace vok::test
