#include <array>
#include <functional>
#include <memory>

#include <QDir>
#include <QTemporaryDir>

#include <blake3.h>
#include <gtest/gtest.h>

#include "host/storage/cached_part_store.h"
#include "host/storage/file_part_store.h"
#include "host/storage/s3_part_store.h"
#include "support/ceph_gateway.h"
#include "support/test_environment.h"
#include "support/part_name_of.h"
#include "util/errors.h"

// What every part store does, whatever keeps its parts: the same cases run over the folder and
// over a bucket of a real Ceph gateway.

namespace vok::host {
namespace {

// A store of one kind, with what the cases need to see of its insides.
class ContractStore {
public:
    virtual ~ContractStore() = default;
    virtual PartStore& store() = 0;
    // Puts other content under a part's name behind the store's back, as a fault of the disk
    // or of the object store would.
    virtual void damage(const QString& hash, const QByteArray& content) = 0;
    // What uploads left on their way in: temporary files, staging objects, unfinished multipart
    // uploads.
    virtual qsizetype leftovers() = 0;
};

class FolderContractStore final : public ContractStore {
public:
    PartStore& store() override { return m_store; }
    void damage(const QString& hash, const QByteArray& content) override {
        test::writeFile(m_store.pathOf(hash), content);
    }
    qsizetype leftovers() override {
        return QDir(m_root.filePath(QStringLiteral("incoming")))
            .entryList(QDir::Files | QDir::Hidden)
            .size();
    }

private:
    QTemporaryDir m_root;
    FilePartStore m_store{m_root.path()};
};

class BucketContractStore final : public ContractStore {
public:
    PartStore& store() override { return m_store; }
    void damage(const QString& hash, const QByteArray& content) override {
        m_store.client().put(S3PartStore::keyOf(hash), content);
    }
    qsizetype leftovers() override {
        qsizetype count = m_store.client().multipartUploads({}).size();
        m_store.client().forEachObject(S3PartStore::stagingPrefix,
                                       [&count](const S3Client::ObjectInfo&) { ++count; });
        return count;
    }

private:
    S3PartStore m_store{test::CephGateway::freshBucket()};
};

// The cache of a store on another machine (here a folder or a bucket behind it) through which
// vok-host serves: every call behaves as the store's own.
template <class Behind> class CachedContractStore final : public ContractStore {
public:
    PartStore& store() override { return m_cache; }
    void damage(const QString& hash, const QByteArray& content) override {
        m_behind.damage(hash, content);
    }
    qsizetype leftovers() override { return m_behind.leftovers(); }

private:
    Behind m_behind;
    QTemporaryDir m_folder;
    CachedPartStore m_cache{m_behind.store(), m_folder.path(), 64 << 20};
};

struct ContractStoreKind {
    const char* name;
    std::function<std::unique_ptr<ContractStore>()> make;
};

void PrintTo(const ContractStoreKind& kind, std::ostream* out) {
    *out << kind.name;
}

class PartStoreContractTest : public ::testing::TestWithParam<ContractStoreKind> {
protected:
    void SetUp() override { m_kind = GetParam().make(); }

    PartStore& store() { return m_kind->store(); }
    // Streams content into the batch in pieces of the given size.
    static void put(PartBatch& batch, const QByteArray& content, qsizetype piece = 5) {
        batch.begin(test::partNameOf(content));
        for (qsizetype at = 0; at < content.size(); at += piece)
            batch.append(QByteArrayView(content).sliced(at, std::min(piece, content.size() - at)));
        batch.end();
    }
    QString commitOne(const QByteArray& content, qsizetype piece = 4096) {
        auto batch = store().batch();
        put(*batch, content, piece);
        batch->commit();
        return test::partNameOf(content);
    }
    // All of a reader's bytes from offset, read in pieces of the given size.
    static QByteArray readFrom(PartReader& reader, qint64 offset, qint64 piece) {
        QByteArray out;
        QByteArray buffer(piece, Qt::Uninitialized);
        for (;;) {
            const qint64 got = reader.readAt(offset, buffer.data(), piece);
            if (got <= 0) {
                EXPECT_EQ(got, 0) << "a read failed at " << offset;
                return out;
            }
            out.append(buffer.constData(), got);
            offset += got;
        }
    }

    std::unique_ptr<ContractStore> m_kind;
};

TEST_P(PartStoreContractTest, PartsOfABatchAreThereWholeOnceItIsCommitted) {
    const QByteArray page = "<h1>hello</h1>\n";
    const QByteArray empty;
    auto batch = store().batch();
    put(*batch, page);
    put(*batch, empty);
    EXPECT_FALSE(store().contains(test::partNameOf(page))) << "not before the commit";
    batch->commit();

    for (const QByteArray& content : {page, empty}) {
        const QString name = test::partNameOf(content);
        ASSERT_TRUE(store().contains(name));
        EXPECT_EQ(store().size(name), content.size());
        EXPECT_EQ(store().read(name, 1000), content);
        EXPECT_TRUE(store().verify(name));
        EXPECT_TRUE(store().storedAt(name).isValid());
    }
    QStringList names = store().hashes();
    names.sort();
    QStringList expected{test::partNameOf(page), test::partNameOf(empty)};
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_EQ(m_kind->leftovers(), 0);
}

TEST_P(PartStoreContractTest, ContentThatDoesNotHashToItsNameIsRefusedAndNotKept) {
    const QByteArray content = "what was announced";
    auto batch = store().batch();
    batch->begin(test::partNameOf(content));
    batch->append("something else");
    EXPECT_THROW(batch->end(), Exception);
    batch->commit();
    EXPECT_FALSE(store().contains(test::partNameOf(content)));
    EXPECT_TRUE(store().hashes().isEmpty());
    EXPECT_EQ(m_kind->leftovers(), 0);
}

TEST_P(PartStoreContractTest, ABatchThatIsNotCommittedLeavesNothing) {
    const QByteArray content = "dropped with its batch";
    {
        auto batch = store().batch();
        put(*batch, content);
        batch->begin(test::partNameOf("half"));
        batch->append("ha");
    }
    EXPECT_FALSE(store().contains(test::partNameOf(content)));
    EXPECT_EQ(m_kind->leftovers(), 0);
}

TEST_P(PartStoreContractTest, APartBegunWithoutANameIsNamedByItsContent) {
    auto batch = store().batch();
    batch->begin();
    batch->append("some ");
    batch->append("content");
    EXPECT_EQ(batch->end(), test::partNameOf("some content"));
    batch->commit();
    EXPECT_EQ(store().read(test::partNameOf("some content"), 100), "some content");
}

TEST_P(PartStoreContractTest, VerifySeesADamagedPartAndRemoveTakesItOff) {
    const QString name = commitOne(QByteArray(100000, 'x'));
    m_kind->damage(name, QByteArray(100000, 'y'));
    EXPECT_FALSE(store().verify(name));
    EXPECT_TRUE(store().remove(name));
    EXPECT_FALSE(store().contains(name));
    EXPECT_FALSE(store().remove(name));
}

// Nothing that is not a part's name reaches the store as one: not a path, not another case.
TEST_P(PartStoreContractTest, OnlyPartNamesAreTakenAsNames) {
    const QString good = test::partNameOf("x");
    for (const QString& name :
         {good.toUpper(), good.left(63), good + u'0', QStringLiteral("../") + good.mid(3)}) {
        auto batch = store().batch();
        EXPECT_THROW(batch->begin(name), Exception) << name.toStdString();
        EXPECT_FALSE(store().contains(name));
        EXPECT_EQ(store().size(name), -1);
        EXPECT_FALSE(store().open(name));
        EXPECT_FALSE(store().read(name, 100));
    }
}

// A part is read from any offset in pieces of any size, to its end and not past it, as ranges
// of a site's files are served; a part larger than asked is not read whole.
TEST_P(PartStoreContractTest, APartIsReadFromAnyOffset) {
    QByteArray content(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    char* bytes = content.data();
    for (qsizetype i = 0; i < content.size(); ++i)
        bytes[i] = char(i * 7 + i / 4096);
    const QString name = commitOne(content, 1 << 20);
    const auto reader = store().open(name);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->size(), content.size());
    for (const qint64 offset :
         {qint64(0), qint64(1), qint64(1024 * 1024 - 3), qint64(content.size() - 5)}) {
        for (const qint64 piece : {qint64(4099), qint64(100000), qint64(4 * 1024 * 1024)}) {
            EXPECT_EQ(readFrom(*reader, offset, piece), content.mid(offset))
                << offset << " by " << piece;
        }
    }
    char byte = 0;
    EXPECT_EQ(reader->readAt(content.size(), &byte, 1), 0);
    EXPECT_EQ(store().read(name, content.size() - 1), std::nullopt);
    EXPECT_EQ(store().read(name, content.size()), content);
    EXPECT_EQ(store().read(test::partNameOf("not there"), 100), std::nullopt);
    EXPECT_FALSE(store().open(test::partNameOf("not there")));
    EXPECT_FALSE(store().storedAt(test::partNameOf("not there")).isValid());
}

// A part's compressed forms are kept beside it: never listed as parts (vok-host check and gc
// took them for damaged parts), replaced whole, and gone with their part, even one kept just
// after its part went.
TEST_P(PartStoreContractTest, FormsLieBesideTheirPartAndGoWithIt) {
    const QByteArray content = "a page that has forms";
    const QString name = commitOne(content);
    store().keepForm(name, PartForm::brotli, "first");
    store().keepForm(name, PartForm::brotli, "brotli form");
    store().keepForm(name, PartForm::gzip, "gzip form");
    const auto brotli = store().openForm(name, PartForm::brotli);
    ASSERT_TRUE(brotli);
    EXPECT_EQ(readFrom(*brotli, 0, 100), "brotli form");
    const auto gzip = store().openForm(name, PartForm::gzip);
    ASSERT_TRUE(gzip);
    EXPECT_EQ(gzip->size(), 9);
    EXPECT_EQ(readFrom(*gzip, 0, 100), "gzip form");
    EXPECT_EQ(store().openForm(name, PartForm::identity)->size(), content.size());
    EXPECT_EQ(store().hashes(), QStringList{name});
    EXPECT_TRUE(store().verify(name));
    EXPECT_THROW(store().keepForm(name, PartForm::identity, "x"), Exception);
    EXPECT_THROW(store().keepForm(name.toUpper(), PartForm::gzip, "x"), Exception);

    EXPECT_TRUE(store().remove(name));
    EXPECT_FALSE(store().openForm(name, PartForm::brotli));
    EXPECT_FALSE(store().openForm(name, PartForm::gzip));
    store().keepForm(name, PartForm::brotli, "kept as its part went");
    EXPECT_FALSE(store().openForm(name, PartForm::brotli));
    EXPECT_EQ(m_kind->leftovers(), 0);
}

// A part is handed whole and in order to whoever copies it, also one larger than the pieces an
// object store gives it in.
TEST_P(PartStoreContractTest, APartIsCopiedWhole) {
    QByteArray content(S3PartStore::pieceBytes + 5, Qt::Uninitialized);
    char* bytes = content.data();
    for (qsizetype i = 0; i < content.size(); ++i)
        bytes[i] = char(i * 13 + i / 65536);
    const QString name = commitOne(content, 1 << 20);
    QByteArray copied;
    EXPECT_TRUE(store().copyTo(name, PartForm::identity,
                               [&copied](QByteArrayView piece) { copied += piece; }));
    EXPECT_TRUE(copied == content) << copied.size();
    store().keepForm(name, PartForm::gzip, "gzip form");
    copied.clear();
    EXPECT_TRUE(
        store().copyTo(name, PartForm::gzip, [&copied](QByteArrayView piece) { copied += piece; }));
    EXPECT_EQ(copied, "gzip form");
    EXPECT_FALSE(store().copyTo(name, PartForm::brotli, [](QByteArrayView) {}));
    EXPECT_FALSE(store().copyTo(test::partNameOf("not there"), PartForm::identity,
                                [](QByteArrayView) { ADD_FAILURE() << "nothing to copy"; }));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, PartStoreContractTest,
    ::testing::Values(
        ContractStoreKind{"folder", [] { return std::make_unique<FolderContractStore>(); }},
        ContractStoreKind{"bucket", [] { return std::make_unique<BucketContractStore>(); }},
        ContractStoreKind{
            "cached_folder",
            [] { return std::make_unique<CachedContractStore<FolderContractStore>>(); }},
        ContractStoreKind{
            "cached_bucket",
            [] { return std::make_unique<CachedContractStore<BucketContractStore>>(); }}),
    [](const ::testing::TestParamInfo<ContractStoreKind>& info) {
        return std::string(info.param.name);
    });

} // namespace
} // namespace vok::host
