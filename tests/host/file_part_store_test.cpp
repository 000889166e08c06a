#include <array>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <blake3.h>
#include <gtest/gtest.h>

#include "host/storage/file_part_store.h"
#include "host/storage/part_name.h"
#include "support/test_environment.h"
#include "support/part_name_of.h"
#include "util/errors.h"

namespace vok::host {
namespace {

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FilePartStoreTest : public ::testing::Test {
protected:
    QStringList incoming() const {
        return QDir(m_root.filePath("incoming")).entryList(QDir::Files | QDir::Hidden);
    }
    // Streams content into the batch in pieces of the given size.
    static void put(PartBatch& batch, const QByteArray& content, qsizetype piece = 5) {
        batch.begin(test::partNameOf(content));
        for (qsizetype at = 0; at < content.size(); at += piece)
            batch.append(QByteArrayView(content).sliced(at, std::min(piece, content.size() - at)));
        batch.end();
    }

    QTemporaryDir m_root;
    FilePartStore m_store{m_root.path()};
};

// Each ended part kept its file open until the commit, so a chunk of thousands of small files
// ran the service out of descriptors ("Too many open files") before it could be committed.
TEST_F(FilePartStoreTest, EndedPartsHoldNoFileOpenWhateverTheirNumber) {
    const auto openFiles = [] { return qsizetype(QDir(QStringLiteral("/proc/self/fd")).count()); };
    auto batch = m_store.batch();
    const qsizetype before = openFiles();
    QStringList names;
    for (int i = 0; i < 300; ++i) {
        const QByteArray content = "part " + QByteArray::number(i);
        put(*batch, content);
        names.append(test::partNameOf(content));
    }
    EXPECT_EQ(openFiles(), before);
    batch->commit();
    EXPECT_EQ(openFiles(), before);
    for (const QString& name : names)
        ASSERT_TRUE(m_store.verify(name)) << name.toStdString();
    EXPECT_TRUE(incoming().isEmpty());
}

TEST_F(FilePartStoreTest, TheServiceClearsWhatACrashLeftOnItsWayInButACommandBesideItDoesNot) {
    test::writeFile(m_root.filePath("incoming/part-abc123"), "half a part");
    FilePartStore beside(m_root.path());
    EXPECT_EQ(incoming().size(), 1); // perhaps a running service's upload
    beside.removeStrayUploads();
    EXPECT_TRUE(incoming().isEmpty());
    EXPECT_TRUE(beside.hashes().isEmpty());
}

TEST_F(FilePartStoreTest, OnlyHashesNameParts) {
    const QString good = test::partNameOf("x");
    const struct {
        QString name;
        bool accepted;
    } cases[] = {
        {good, true},
        {good.toUpper(), false},
        {good.left(63), false},
        {good + u'0', false},
        {QStringLiteral("../") + good.mid(3), false},
        {QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PartName::isValid(c.name), c.accepted) << c.name.toStdString();
}

// A part's compressed forms are files beside it (what the store does with them, whatever keeps
// them, is in part_store_contract_test.cpp), and a form kept just after its part went leaves no
// file behind.
TEST_F(FilePartStoreTest, FormsAreFilesBesideTheirPart) {
    const QByteArray content = "a page that has forms";
    auto batch = m_store.batch();
    put(*batch, content);
    batch->commit();
    const QString name = test::partNameOf(content);
    m_store.keepForm(name, PartForm::brotli, "brotli form");
    m_store.keepForm(name, PartForm::gzip, "gzip form");
    EXPECT_EQ(contentOf(m_store.pathOf(name)), content);
    EXPECT_EQ(contentOf(m_store.pathOf(name) + ".br"), "brotli form");
    EXPECT_EQ(contentOf(m_store.pathOf(name) + ".gz"), "gzip form");
    EXPECT_TRUE(incoming().isEmpty());

    EXPECT_TRUE(m_store.remove(name));
    m_store.keepForm(name, PartForm::brotli, "kept as its part went");
    EXPECT_FALSE(QFile::exists(m_store.pathOf(name) + ".br"));
    EXPECT_TRUE(QDir(m_store.pathOf(name).section(u'/', 0, -2)).isEmpty());
    EXPECT_TRUE(incoming().isEmpty());
}

} // namespace
} // namespace vok::host
