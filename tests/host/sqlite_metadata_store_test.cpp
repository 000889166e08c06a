#include <sqlite3.h>

#include <cstdio>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/storage/sqlite_metadata_store.h"
#include "host/storage/storage_exception.h"
#include "util/errors.h"

namespace vok::host {
namespace {

// What only the SQLite store does (its file); what every store does is in
// metadata_store_contract_test.cpp.
class SqliteMetadataStoreTest : public ::testing::Test {
protected:
    QString path() const { return m_folder.filePath("metadata.sqlite"); }

    QTemporaryDir m_folder;
};

TEST_F(SqliteMetadataStoreTest, AFolderThatCannotHoldTheDatabaseIsAFileSystemError) {
    EXPECT_THROW(SqliteMetadataStore(m_folder.filePath("missing/folder/metadata.sqlite")),
                 FileSystemException);
}

// SQLite goes on writing to a database file that was removed or replaced while it is open: a
// service took launches and keys into a file that its next start would never see.
TEST_F(SqliteMetadataStoreTest, WritesStopOnceTheFileIsRemovedOrReplacedWhileReadsGoOn) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("metadata.sqlite"));
        SqliteMetadataStore store(file);
        const qint64 key = store.addKey(QStringLiteral("key"), QStringLiteral("kept"));
        store.addRelease(QStringLiteral("a.example"), key, QByteArray(32, '\x01'));
        EXPECT_FALSE(store.moved());

        if (replaced) {
            // Another database renamed into its place, as a backup is restored.
            const QString other = folder.filePath(QStringLiteral("other.sqlite"));
            SqliteMetadataStore(other).addKey(QStringLiteral("other"), QStringLiteral("backup"));
            ASSERT_EQ(std::rename(QFile::encodeName(other).constData(),
                                  QFile::encodeName(file).constData()),
                      0);
        } else {
            ASSERT_TRUE(QFile::remove(file));
        }
        EXPECT_TRUE(store.moved());
        EXPECT_THROW(store.addKey(QStringLiteral("lost"), QStringLiteral("lost")),
                     MetadataGoneException);
        EXPECT_THROW(store.addRelease(QStringLiteral("a.example"), key, QByteArray(32, '\x02')),
                     MetadataGoneException);
        EXPECT_THROW(store.addBundle(QStringLiteral("b.example"), QByteArray(32, '\x03')),
                     MetadataGoneException);
        EXPECT_THROW(store.revokeKey(key), MetadataGoneException);

        EXPECT_EQ(store.keyId(QStringLiteral("key")), key) << "read from the file as it was";
        EXPECT_EQ(store.liveRelease(QStringLiteral("a.example"))->number, 1);
        EXPECT_NO_THROW(store.outsideChanges()) << "the service's watcher asks every second";
    }
}

TEST_F(SqliteMetadataStoreTest, ADatabaseIsBlankUntilSomethingIsPublished) {
    SqliteMetadataStore store(path());
    EXPECT_TRUE(store.isBlank());
    store.addKey(QStringLiteral("key"), QStringLiteral("label"));
    store.setAdminTokenHash(QStringLiteral("hash"));
    EXPECT_TRUE(store.isBlank()) << "a key alone publishes nothing";
    store.addBundle(QStringLiteral("a.example"), QByteArray(32, '\x01'));
    EXPECT_FALSE(store.isBlank());

    SqliteMetadataStore released(m_folder.filePath(QStringLiteral("released.sqlite")));
    released.addRelease(QStringLiteral("b.example"),
                        released.addKey(QStringLiteral("key"), QStringLiteral("label")),
                        QByteArray(32, '\x02'));
    EXPECT_FALSE(released.isBlank());
}

// A backup is taken while the service writes: a copy of the file as it lies on disk can hold half
// a transaction, or miss what is still in the write-ahead log beside it. The copy is the last
// committed state, in one file, as private as the original (it holds the hashes of keys and
// tokens), and never goes over a file that is there.
TEST_F(SqliteMetadataStoreTest, ABackupIsTheLastCommittedStateInOneFileAsPrivateAsTheOriginal) {
    SqliteMetadataStore store(path());
    const qint64 key = store.addKey(QStringLiteral("key"), QStringLiteral("kept"));
    store.addRelease(QStringLiteral("a.example"), key, QByteArray(32, '\x01'));
    ASSERT_TRUE(QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ReadUser | QFile::WriteUser |
                                                  QFile::ReadGroup));
    // Another process in the middle of a change.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path()).constData(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "BEGIN IMMEDIATE; UPDATE domains SET live = NULL; "
                           "INSERT INTO api_keys (hash, label, created) VALUES ('h', 'new', 'now')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    const QString copy = m_folder.filePath(QStringLiteral("copy.sqlite"));
    store.backupTo(copy);
    EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);

    EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral("-wal")));
    EXPECT_EQ(QFileInfo(copy).permissions(), QFileInfo(path()).permissions());
    EXPECT_EQ(store.keys().size(), 2) << "the change went on";
    EXPECT_EQ(store.liveRelease(QStringLiteral("a.example")), std::nullopt);
    {
        const SqliteMetadataStore copied(copy);
        EXPECT_EQ(copied.keys().size(), 1);
        ASSERT_TRUE(copied.liveRelease(QStringLiteral("a.example")));
        EXPECT_EQ(copied.liveRelease(QStringLiteral("a.example"))->number, 1);
    }

    store.addKey(QStringLiteral("another"), QStringLiteral("later"));
    EXPECT_THROW(store.backupTo(copy), StorageException);
    EXPECT_EQ(SqliteMetadataStore(copy).keys().size(), 1) << "the first copy is left as it was";
}

} // namespace
} // namespace vok::host
