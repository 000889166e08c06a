/*
 * Tests how the bun executable is taken out of a downloaded archive when the archive lies about
 * its size, unpacks to far too much or lacks the entry. Some tests go through BinaryManager and a
 * local server, to see the error a caller gets and that no executable is left behind. Others call
 * extractBinaryFromArchiveData directly with small limits, so that the exact boundary can be hit.
 * The archives are built on the spot, and withDeclaredSize falsifies their headers where needed.
 * The parsing of checksum lists is covered at the end.
 */
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include "services/binary_manager.h"
#include "services/bun_archive.h"
#include "support/bun_release.h"
#include "support/coro.h"
#include "support/http_test_server.h"
#include "support/test_environment.h"
#include "support/zip_builder.h"
#include "util/errors.h"

namespace vok {
namespace {

using test::run;

// Overwrites the uncompressed size that the archive's headers (local and central) declare for
// its one entry.
QByteArray withDeclaredSize(QByteArray zip, quint32 size) {
    // These are the ZIP signatures of a local file header and a central directory entry. The
    // search takes the first of each, which is enough for an archive with one entry.
    const qsizetype local = zip.indexOf(QByteArray("PK\x03\x04", 4));
    const qsizetype central = zip.indexOf(QByteArray("PK\x01\x02", 4));
    EXPECT_GE(local, 0);
    EXPECT_GT(central, local);
    // The uncompressed size is a little-endian 32-bit field, 22 bytes into the local header and 24
    // bytes into the central one. Both are changed so that they agree with each other.
    qToLittleEndian(size, zip.data() + local + 22);
    qToLittleEndian(size, zip.data() + central + 24);
    return zip;
}

// Returns one string for either outcome: the error text, or the number of bytes handed to the
// callback. The content is counted, not kept.
QString extractionError(const QByteArray& zip, const ArchiveLimits& limits = {}) {
    try {
        qint64 total = 0;
        extractBinaryFromArchiveData(
            zip, "bun", [&total](QByteArrayView piece) { total += piece.size(); }, limits);
        return QStringLiteral("unpacked %1 bytes").arg(total);
    } catch (const Error& e) {
        return e.displayText();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// Clears the cache shared by all managers around each test; otherwise an executable path from an
// earlier test could hide the failure expected here.
class BunArchiveDownloadTest : public ::testing::Test {
protected:
    void SetUp() override { BinaryManager::clearCache(); }
    void TearDown() override { BinaryManager::clearCache(); }
    QString versionDir() const { return m_support.filePath("binaries/bun-1.3.2"); }
    QString errorOf(const QByteArray& archive) {
        test::serveBunRelease(m_server, archive);
        try {
            run(BinaryManager(m_support.path(), m_server.baseUrl()).getBunPath());
        } catch (const Error& e) {
            return e.displayText();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }

    QTemporaryDir m_support;
    test::HttpTestServer m_server;
};

TEST_F(BunArchiveDownloadTest, AHugeDeclaredSizeFailsWithAReasonInsteadOfAllocatingIt) {
    // The declared size is 3840 MiB, while the entry really holds 10 bytes.
    const QByteArray zip = withDeclaredSize(test::makeZip({{"bun", "#!/bin/sh\n"}}), 0xF0000000u);
    EXPECT_EQ(errorOf(zip),
              "Exception: Failed to download bun: the executable in the archive is larger than "
              "512 MiB");
    EXPECT_FALSE(QFileInfo::exists(versionDir() + "/bun"));
}

TEST_F(BunArchiveDownloadTest, ADeflateBombStopsAtTheRatioCap) {
    // 24 MiB of zeros pack into some 24 KB: a ratio of about a thousand.
    const QByteArray zip = test::makeZip({{"bun-linux-x64/bun", QByteArray(24 << 20, '\0')}});
    // Makes sure that the ratio cap is what gets hit: even at 200 KiB, 24 MiB would be about 123
    // times the archive's size, above the cap of 100.
    ASSERT_LT(zip.size(), 200 * 1024);
    EXPECT_EQ(errorOf(zip), "Exception: Failed to download bun: the archive unpacks to more than "
                            "100 times its size");
    EXPECT_FALSE(QFileInfo::exists(versionDir() + "/bun"));
    // One name containing "bun." is tolerated, which leaves room for the archive itself; a second
    // would be a partly written executable.
    EXPECT_TRUE(QDir(versionDir()).entryList(QDir::Files | QDir::Hidden).filter("bun.").size() <= 1)
        << "no partial executable beside the archive";
}

TEST_F(BunArchiveDownloadTest, AnEntryThatHoldsLessThanItDeclaresFails) {
    // The entry holds 10 bytes but declares 4096, so reading ends early and must not pass for a
    // complete executable.
    const QByteArray zip = withDeclaredSize(test::makeZip({{"bun", "#!/bin/sh\n"}}), 4096);
    const QString error = errorOf(zip);
    EXPECT_TRUE(error.startsWith("Exception: Failed to download bun: ")) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(versionDir() + "/bun"));
}

TEST(BunArchive, TheSizeCapCountsWhatIsReadNotWhatIsDeclared) {
    ArchiveLimits limits;
    limits.maxBytes = 1000;
    // Set far out of reach, so that the size cap alone decides in this test.
    limits.maxRatio = 1000000;
    // Declares 10 bytes, holds 5000.
    const QByteArray zip = withDeclaredSize(test::makeZip({{"bun", QByteArray(5000, 'x')}}), 10);
    const QString error = extractionError(zip, limits);
    EXPECT_TRUE(error.startsWith("Exception: Failed to download bun: ")) << error.toStdString();
    // The cap is inclusive: exactly 1000 bytes pass, and 1001 fail.
    EXPECT_EQ(extractionError(test::makeZip({{"bun", QByteArray(1000, 'x')}}), limits),
              "unpacked 1000 bytes");
    EXPECT_EQ(extractionError(test::makeZip({{"bun", QByteArray(1001, 'x')}}), limits),
              "Exception: Failed to download bun: the executable in the archive is larger than "
              "1000 bytes");
}

TEST(BunArchive, SmallEntriesPassWhateverTheirRatio) {
    // A megabyte of zeros packs a thousand to one, under the floor.
    EXPECT_EQ(extractionError(test::makeZip({{"bun", QByteArray(1 << 20, '\0')}})),
              QStringLiteral("unpacked %1 bytes").arg(1 << 20));
    // A missing entry is no error at this level: the callback is never given a byte. The caller
    // has to notice that nothing was unpacked.
    EXPECT_EQ(extractionError(test::makeZip({{"other", "x"}})), "unpacked 0 bytes");
}

TEST(BunArchive, ChecksumListLines) {
    const QByteArray hex(64, 'a');
    const QByteArray sums = "0123  bun-linux-x64.zip\n" + QByteArray(64, 'B') +
                            "  bun-darwin-x64.zip\r\n" + hex + "  bun-linux-x64.zip\n";
    // The first line that names the file decides; it is not a checksum.
    EXPECT_EQ(listedChecksum(sums, "bun-linux-x64.zip"), std::nullopt);
    // The digest comes back in lower case, and the carriage return at the end of the line does not
    // become part of the file name.
    EXPECT_EQ(listedChecksum(sums, "bun-darwin-x64.zip"), QString(64, u'b'));
    // The asterisk counts as part of the name, so this line does not name x.zip.
    EXPECT_EQ(listedChecksum(hex + " *x.zip", "x.zip"), std::nullopt);
    // A tab separates as well as spaces do, and the last line needs no line break.
    EXPECT_EQ(listedChecksum(hex + "\tx.zip", "x.zip"), QString::fromLatin1(hex));
    EXPECT_EQ(listedChecksum({}, "x.zip"), std::nullopt);
}

} // namespace
} // namespace vok
