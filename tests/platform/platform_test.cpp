/*
 * Exercises the platform services against the real system: a watched temporary folder, a raised
 * process signal, and bookmarks for folders on disk. Watcher and signal results arrive through
 * Qt's event loop, so those tests wait with a time limit instead of checking at once. The bookmark
 * calls are coroutines that test::run drives to their result or exception.
 */
#include <csignal>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/directory_watcher.h"
#include "platform/path_folder_bookmarks.h"
#include "platform/signal_bridge.h"
#include "support/coro.h"
#include "support/test_environment.h"
#include "util/errors.h"

namespace vok {
namespace {

using Kind = DirectoryChange::Kind;

// Collects what the watcher reports in m_changes, which only grows until a test clears it.
// m_elsewhere is an unwatched folder for moves across the border.
class DirectoryWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_watcher = DirectoryWatcher::create(m_dir.path());
        connect();
    }
    void connect() {
        QObject::connect(m_watcher.get(), &DirectoryWatcher::changed,
                         [this](const DirectoryChange& c) { m_changes.push_back(c); });
    }
    // Searches the whole history, so a change that arrived before the call also counts, and
    // changes in between are ignored. The destination must match too: it is empty except for
    // moves.
    bool waitFor(Kind kind, const QString& name, const QString& destination = {}) {
        return QTest::qWaitFor([&] {
            for (const auto& c : m_changes)
                if (c.kind == kind && c.name == name && c.destination == destination)
                    return true;
            return false;
        }, 3000);
    }
    QTemporaryDir m_dir;
    QTemporaryDir m_elsewhere;
    std::unique_ptr<DirectoryWatcher> m_watcher;
    std::vector<DirectoryChange> m_changes;
};

TEST_F(DirectoryWatcherTest, ReportsEntryNamesAndKinds) {
    test::writeFile(m_dir.filePath("a.txt"), "1");
    EXPECT_TRUE(waitFor(Kind::created, "a.txt"));
    EXPECT_TRUE(waitFor(Kind::modified, "a.txt"));
    ASSERT_TRUE(QDir(m_dir.path()).rename("a.txt", "b.txt"));
    EXPECT_TRUE(waitFor(Kind::moved, "a.txt", "b.txt"));
    ASSERT_TRUE(QFile::remove(m_dir.filePath("b.txt")));
    EXPECT_TRUE(waitFor(Kind::deleted, "b.txt"));

    // Only one end of these moves lies in the watched folder, so they count as a creation and a
    // deletion, not as moves.
    test::writeFile(m_elsewhere.filePath("in.txt"), "x");
    ASSERT_TRUE(QFile::rename(m_elsewhere.filePath("in.txt"), m_dir.filePath("in.txt")));
    EXPECT_TRUE(waitFor(Kind::created, "in.txt"));
    ASSERT_TRUE(QFile::rename(m_dir.filePath("in.txt"), m_elsewhere.filePath("out.txt")));
    EXPECT_TRUE(waitFor(Kind::deleted, "in.txt"));
}

TEST_F(DirectoryWatcherTest, SubfoldersAreNotWatched) {
    QDir().mkpath(m_dir.filePath("sub"));
    ASSERT_TRUE(waitFor(Kind::created, "sub"));
    m_changes.clear();
    test::writeFile(m_dir.filePath("sub/deep.txt"), "x");
    // An absence cannot be waited for, so the test gives a wrong report 200 ms to turn up.
    QTest::qWait(200);
    for (const auto& c : m_changes)
        EXPECT_NE(c.name, "deep.txt");
}

TEST(DirectoryWatcher, MissingFolderReportsFailure) {
    auto watcher = DirectoryWatcher::create("/nonexistent/folder");
    QSignalSpy failed(watcher.get(), &DirectoryWatcher::failed);
    // wait() needs an emission while it runs, so the failure has to come after create() has
    // returned.
    EXPECT_TRUE(failed.wait(2000));
}

TEST(SignalBridge, DeliversSignalsOnTheEventLoop) {
    auto& bridge = SignalBridge::instance();
    // Subscribing has to come before the raise, because the default action of SIGUSR1 ends the
    // process.
    bridge.subscribe(SIGUSR1);
    QSignalSpy spy(&bridge, &SignalBridge::received);
    std::raise(SIGUSR1);
    ASSERT_TRUE(spy.wait(2000));
    EXPECT_EQ(spy.at(0).at(0).toInt(), SIGUSR1);
}

TEST(PathFolderBookmarks, RoundTripAndErrors) {
    QTemporaryDir dir;
    PathFolderBookmarks bookmarks;
    const QString bookmark = test::run(bookmarks.createBookmark(dir.path()));
    // The bookmark must be an encoded form, not the bare path.
    EXPECT_NE(bookmark, dir.path());
    EXPECT_EQ(test::run(bookmarks.resolveBookmark(bookmark)), dir.path());
    EXPECT_THROW(test::run(bookmarks.createBookmark(dir.filePath("missing"))), Exception);
    EXPECT_THROW(test::run(bookmarks.resolveBookmark("***")), Exception);
}

} // namespace
} // namespace vok
