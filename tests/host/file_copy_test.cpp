/*
 * Checks FileCopy on real files in a temporary folder, reading the results back through stat:
 * copying, linking where possible, and making a folder like another. Each test prepares a source
 * with a mode or times that a newly made file would not have by chance, then calls FileCopy and
 * compares. A missing source is an outcome to return, while a target that already exists is an
 * exception.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/storage/file_copy.h"
#include "util/errors.h"

namespace vok::host {
namespace {

class FileCopyTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return m_folder.filePath(QString::fromLatin1(name)); }

    static void write(const QString& path, const QByteArray& content) {
        QFile file(path);
        // ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    }
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The word struct is needed because stat also names the function. A failed call is reported
    // and gives zeros.
    static struct stat status(const QString& path) {
        struct stat result {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &result), 0) << path.toStdString();
        return result;
    }

    QTemporaryDir m_folder;
};

// A part copied into a backup on another disk kept neither its group's reading (a web server
// serves the release trees) nor its time, by which gc keeps what was written within the hour.
TEST_F(FileCopyTest, ACopyKeepsTheContentModeAndTimesAndNeverGoesOverAFile) {
    write(path("part"), QByteArrayLiteral("the content of a part"));
    // Set explicitly, since the mode of a new file depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(path("part")).constData(), 0640), 0);
    // Access time first, then modification time. They differ so that a swap would show, and the
    // uneven nanoseconds catch a copy that rounds.
    const struct timespec times[2] = {{1000000000, 5}, {1000000001, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path("part")).constData(), times, 0), 0);

    EXPECT_EQ(FileCopy::copy(path("part"), path("copy")), FileCopy::Outcome::copied);
    EXPECT_EQ(read(path("copy")), QByteArrayLiteral("the content of a part"));
    const struct stat copied = status(path("copy"));
    // The mask drops the file type bits: 0100640 becomes 0640.
    EXPECT_EQ(copied.st_mode & 07777, 0640u);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1000000001);
    EXPECT_EQ(copied.st_mtim.tv_nsec, 123456789);
    // Another inode proves a second file, not a link to the first.
    EXPECT_NE(copied.st_ino, status(path("part")).st_ino);

    write(path("there"), QByteArrayLiteral("someone else's"));
    EXPECT_THROW(FileCopy::copy(path("part"), path("there")), FileSystemException);
    EXPECT_EQ(read(path("there")), QByteArrayLiteral("someone else's"));
    // No empty target may remain when there was nothing to copy.
    EXPECT_EQ(FileCopy::copy(path("gone"), path("nothing")), FileCopy::Outcome::missing);
    EXPECT_FALSE(QFileInfo::exists(path("nothing")));
}

TEST_F(FileCopyTest, OnOneFileSystemTheLinkIsTheSameFile) {
    write(path("part"), QByteArrayLiteral("immutable"));
    EXPECT_EQ(FileCopy::linkOrCopy(path("part"), path("link")), FileCopy::Outcome::linked);
    EXPECT_EQ(status(path("link")).st_ino, status(path("part")).st_ino);
    EXPECT_EQ(FileCopy::linkOrCopy(path("gone"), path("nothing")), FileCopy::Outcome::missing);
    // The target is refused even though it is already the same file as the source.
    EXPECT_THROW(FileCopy::linkOrCopy(path("part"), path("link")), FileSystemException);
}

// The folder of the service's private key: made private at once, then given the original's
// mode and owner, never wider on the way.
TEST_F(FileCopyTest, AFolderMadeLikeAnotherHasItsMode) {
    ASSERT_TRUE(QDir().mkdir(path("tls")));
    // 0710 differs both from a private 0700 and from the usual 0755, so it can only have come from
    // the original.
    ASSERT_EQ(::chmod(QFile::encodeName(path("tls")).constData(), 0710), 0);
    FileCopy::makeFolderLike(path("tls"), path("tls-copy"));
    EXPECT_EQ(status(path("tls-copy")).st_mode & 07777, 0710u);
    EXPECT_THROW(FileCopy::makeFolderLike(path("tls"), path("tls-copy")), FileSystemException);
}

} // namespace
} // namespace vok::host
