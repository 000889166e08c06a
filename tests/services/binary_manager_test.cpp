/*
 * Runs BinaryManager against a local HTTP server and a temporary folder, from the download through
 * the checksum and unpacking to the finished executable. Each test first puts an archive, and with
 * it a checksum list, on the server, or leaves the server empty to provoke a 404. It then runs
 * getBunPath and looks at the returned path or error and at what is left on disk. Managers share a
 * cache across instances, so it has to be cleared between independent cases.
 */
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "services/binary_manager.h"
#include "support/bun_release.h"
#include "support/coro.h"
#include "support/test_environment.h"
#include "support/zip_builder.h"
#include "util/errors.h"

namespace vok {
namespace {

using test::run;

const QByteArray kFakeBun = "#!/bin/sh\necho fake bun\n";

// Gives each test its own support folder and server. The cache outlives both, so it is cleared
// before and after, or a path from one test could be served to the next.
class BinaryManagerTest : public ::testing::Test {
protected:
    void SetUp() override { BinaryManager::clearCache(); }
    void TearDown() override { BinaryManager::clearCache(); }

    BinaryManager manager() { return BinaryManager(m_support.path(), m_server.baseUrl()); }
    QString versionDir() const { return m_support.filePath("binaries/bun-1.3.2"); }
    QString archivePath() const { return versionDir() + "/" + test::bunArchiveName(); }
    std::string archiveUrlPath() const {
        return (test::bunReleasePath() + "/" + test::bunArchiveName()).toStdString();
    }
    // Turns a failure into its display text. Success gives an empty string, which matches none of
    // the expected messages, so a call that wrongly succeeds fails the test.
    QString errorOf(BinaryManager m) {
        try {
            run(m.getBunPath());
        } catch (const Error& e) {
            return e.displayText();
        }
        return {};
    }

    QTemporaryDir m_support;
    test::HttpTestServer m_server;
};

TEST_F(BinaryManagerTest, FirstCallDownloadsUnpacksAndCleansUp) {
    test::serveBunRelease(
        m_server, test::makeZip({{"bun-linux-x64/README", "x"}, {"bun-linux-x64/bun", kFakeBun}}));
    auto m = manager();
    const QString path = run(m.getBunPath());
    EXPECT_EQ(path, versionDir() + "/bun");
    const QFileInfo info(path);
    EXPECT_TRUE(info.isFile());
    EXPECT_TRUE(info.isExecutable());
    EXPECT_EQ(test::readFile(path), kFakeBun);
    EXPECT_FALSE(QFileInfo::exists(versionDir() + "/bun.zip"));
    // Hidden files are listed too, so a leftover temporary file under a dotted name would show up
    // here.
    EXPECT_EQ(QDir(versionDir()).entryList(QDir::Files | QDir::Hidden), QStringList({"bun"}));

    // Later calls, through any manager, find it without the network.
    const int requests = m_server.totalRequests();
    EXPECT_EQ(run(manager().getBunPath()), path);
    // This manager points at another base URL than the test server, so it can succeed only by
    // finding what is already there.
    EXPECT_EQ(run(BinaryManager(m_support.path(), "http://127.0.0.1:9").getBunPath()), path);
    EXPECT_EQ(m_server.totalRequests(), requests);

    // A deleted executable is downloaded again.
    QFile::remove(path);
    // The same manager has returned this path before, so a remembered path must be checked against
    // the disk before it is handed out again.
    EXPECT_EQ(run(m.getBunPath()), path);
    EXPECT_TRUE(QFileInfo(path).isExecutable());
    // Two archive requests in all: the first download and the one after the deletion.
    EXPECT_EQ(m_server.requestCount(archiveUrlPath()), 2);
}

TEST_F(BinaryManagerTest, EntryInAFolderAndBareEntryUnpackToTheSamePath) {
    // The archive also holds bunx, placed first, so a match on the start of the name would unpack
    // the wrong entry.
    for (const QString entry : {"bun-darwin-x64/bun", "bun"}) {
        BinaryManager::clearCache();
        // Without this the second round would find the first round's executable and never unpack
        // its own archive. The call removes the folder itself as well, so it is made anew.
        QDir(m_support.path()).removeRecursively();
        QDir().mkpath(m_support.path());
        test::serveBunRelease(m_server, test::makeZip({{"bunx", "no"}, {entry, kFakeBun}}));
        const QString path = run(manager().getBunPath());
        EXPECT_EQ(path, versionDir() + "/bun") << entry.toStdString();
        EXPECT_EQ(test::readFile(path), kFakeBun) << entry.toStdString();
    }
}

TEST_F(BinaryManagerTest, NotFoundFailsAndCachesNothing) {
    // Nothing has been put on the server yet, which makes it answer 404.
    EXPECT_EQ(errorOf(manager()), "Exception: Failed to download bun: 404");
    EXPECT_FALSE(QFileInfo::exists(versionDir() + "/bun"));
    EXPECT_FALSE(QFileInfo::exists(archivePath()));
    // The next call tries again.
    test::serveBunRelease(m_server, test::makeZip({{"bun", kFakeBun}}));
    EXPECT_EQ(run(manager().getBunPath()), versionDir() + "/bun");
}

TEST_F(BinaryManagerTest, ArchivesThatCannotBeUsedFailWithoutAnExecutable) {
    // A null error means that the message is compared by its beginning only, as the rest of it is
    // not fixed by this test.
    struct Case {
        const char* what;
        QByteArray archive;
        bool corruptChecksum;
        const char* error;
    } cases[] = {
        {"checksum mismatch", test::makeZip({{"bun", kFakeBun}}), true,
         "Exception: Failed to verify bun: the download does not match its published checksum"},
        {"no executable entry", test::makeZip({{"bunx", kFakeBun}, {"bun/other", "x"}}), false,
         "Exception: Failed to download bun: the archive holds no bun executable"},
        {"not a zip", "this is not an archive", false, nullptr},
    };
    for (const auto& c : cases) {
        BinaryManager::clearCache();
        test::serveBunRelease(m_server, c.archive);
        // Must follow serveBunRelease, whose checksum list it replaces. The new line is well
        // formed, 64 hex digits and the right file name, so it is the comparison that fails and
        // not the parsing.
        if (c.corruptChecksum)
            m_server.setResponse(
                (test::bunReleasePath() + "/SHASUMS256.txt").toStdString(),
                {200, QByteArray(64, 'a') + "  " + test::bunArchiveName().toUtf8(), {}});
        const QString error = errorOf(manager());
        if (c.error)
            EXPECT_EQ(error, c.error) << c.what;
        else
            EXPECT_TRUE(error.startsWith("Exception: Cannot read the archive"))
                << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(versionDir() + "/bun")) << c.what;
    }
}

TEST_F(BinaryManagerTest, DownloadsPastTheirLimitsStopThereAndLeaveNothing) {
    QByteArray large(1024 * 1024, Qt::Uninitialized);
    // Random bytes hardly compress, so the archive stays near 1 MiB, well over the 256 KiB limit.
    // The fixed seed gives the same bytes on each run, and the count is in 32-bit words, hence the
    // division by four.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(large.data()), large.size() / 4);
    ArchiveLimits limits;
    limits.maxBytes = 256 * 1024;

    test::serveBunRelease(m_server, test::makeZip({{"bun", large}}));
    EXPECT_EQ(errorOf(BinaryManager(m_support.path(), m_server.baseUrl(), limits)),
              "Exception: Failed to download bun: the archive is larger than 262144 bytes");
    EXPECT_EQ(QDir(versionDir()).entryList(QDir::Files | QDir::Hidden), QStringList());

    test::serveBunRelease(m_server, test::makeZip({{"bun", kFakeBun}}));
    // The archive is fine this time; the 2 MiB checksum list breaks its own limit of 1 MiB.
    m_server.setResponse((test::bunReleasePath() + "/SHASUMS256.txt").toStdString(),
                         {200, QByteArray(2 * 1024 * 1024, 'a'), {}});
    EXPECT_EQ(errorOf(manager()),
              "Exception: Failed to download bun checksums: the list is larger than 1048576 bytes");
    m_server.setResponse((test::bunReleasePath() + "/SHASUMS256.txt").toStdString(),
                         {404, "missing", {}});
    EXPECT_EQ(errorOf(manager()), "Exception: Failed to download bun checksums: 404");
    EXPECT_EQ(QDir(versionDir()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(BinaryManagerTest, SimultaneousFirstCallsShareOneDownload) {
    const QByteArray zip = test::makeZip({{"bun", kFakeBun}});
    test::serveBunRelease(m_server, zip);
    // The delay keeps the first download under way while the second call comes in.
    m_server.setResponse(archiveUrlPath(), {200, zip, std::chrono::milliseconds(300)});

    BinaryManager first = manager(), second = manager();
    // Both calls are made before either result is awaited; awaiting the first at once would test
    // the cache instead of the sharing.
    auto a = first.getBunPath();
    auto b = second.getBunPath();
    const QString pathA = run(std::move(a));
    const QString pathB = run(std::move(b));
    EXPECT_EQ(pathA, versionDir() + "/bun");
    EXPECT_EQ(pathB, pathA);
    EXPECT_EQ(m_server.requestCount(archiveUrlPath()), 1);
}

} // namespace
} // namespace vok
