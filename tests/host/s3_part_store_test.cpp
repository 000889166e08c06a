#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include <blake3.h>
#include <gtest/gtest.h>

#include "host/storage/s3_part_store.h"
#include "host/storage/storage_exception.h"
#include "support/ceph_gateway.h"
#include "support/resident_peak.h"
#include "util/errors.h"

// What the part store on a bucket does beyond what every part store does (that is in
// part_store_contract_test.cpp): large parts in pieces, what a killed process leaves behind,
// listings of many pages, and the gateway's refusals. Against a real Ceph gateway.

namespace vok::host {
namespace {

constexpr qint64 kS3TestMiB = 1024 * 1024;

// Content of any size made piece by piece, never whole, with its name worked out on the way.
class S3StreamedContent {
public:
    S3StreamedContent(qint64 size, char seed)
        : m_size(size), m_block(64 * 1024, Qt::Uninitialized) {
        quint64 word = quint64(seed);
        for (qsizetype i = 0; i < m_block.size(); i += 8) {
            word = word * 6364136223846793005ull + 1442695040888963407ull;
            std::memcpy(m_block.data() + i, &word, 8);
        }
    }

    // Sends the content from from to to (its end when -1) into the batch in pieces of 64 KiB;
    // from is a multiple of that.
    void sendTo(PartBatch& batch, qint64 from = 0, qint64 to = -1) const {
        QByteArray piece(64 * 1024, Qt::Uninitialized);
        const qint64 end = to < 0 ? m_size : to;
        for (qint64 at = from; at < end; at += piece.size()) {
            fill(piece, at);
            batch.append(QByteArrayView(piece).first(std::min<qint64>(piece.size(), end - at)));
        }
    }
    QString name() const {
        blake3_hasher hasher;
        blake3_hasher_init(&hasher);
        QByteArray piece(64 * 1024, Qt::Uninitialized);
        for (qint64 at = 0; at < m_size; at += piece.size()) {
            fill(piece, at);
            blake3_hasher_update(&hasher, piece.constData(),
                                 size_t(std::min<qint64>(piece.size(), m_size - at)));
        }
        std::array<uint8_t, BLAKE3_OUT_LEN> digest{};
        blake3_hasher_finalize(&hasher, digest.data(), digest.size());
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(digest.data()), BLAKE3_OUT_LEN).toHex());
    }

private:
    // A block of the seed's noise with its offset in its first bytes: no two blocks alike.
    void fill(QByteArray& piece, qint64 at) const {
        std::memcpy(piece.data(), m_block.constData(), size_t(piece.size()));
        std::memcpy(piece.data(), &at, sizeof at);
    }

    qint64 m_size;
    QByteArray m_block;
};

class S3PartStoreTest : public ::testing::Test {
protected:
    // Staging objects and unfinished multipart uploads.
    qsizetype leftovers() const {
        qsizetype count = m_store.client().multipartUploads({}).size();
        m_store.client().forEachObject(S3PartStore::stagingPrefix,
                                       [&count](const S3Client::ObjectInfo&) { ++count; });
        return count;
    }

    S3Settings m_settings = test::CephGateway::freshBucket();
    S3PartStore m_store{m_settings};
};

// A part larger than a piece streams out to the gateway as it arrives, not held whole: while
// it arrives a multipart upload is under way and nothing is under its name; once committed it
// reads back whole.
TEST_F(S3PartStoreTest, ALargePartGoesInPiecesInBoundedMemory) {
    const S3StreamedContent content(32 * kS3TestMiB + 12345, 'a');
    const QString name = content.name();
    test::ResidentPeak::reset();
    const qsizetype before = test::ResidentPeak::current();
    auto batch = m_store.batch();
    batch->begin();
    content.sendTo(*batch, 0, 20 * kS3TestMiB);
    EXPECT_EQ(m_store.client().multipartUploads({}).size(), 1);
    content.sendTo(*batch, 20 * kS3TestMiB);
    EXPECT_EQ(batch->end(), name);
    EXPECT_FALSE(m_store.contains(name)) << "not before the commit";
    batch->commit();
    const qsizetype peak = test::ResidentPeak::peak() - before;
    EXPECT_EQ(m_store.size(name), 32 * kS3TestMiB + 12345);
    EXPECT_TRUE(m_store.verify(name));
    EXPECT_EQ(m_store.hashes(), QStringList{name});
    EXPECT_EQ(leftovers(), 0);
    RecordProperty("upload peak MiB", int(peak / kS3TestMiB));
    if (!test::kUnderSanitizer)
        // A piece and the connection's buffers: far less than the part.
        EXPECT_LT(peak, 16 * kS3TestMiB) << "the upload took " << peak / kS3TestMiB << " MiB more";
}

// Content that does not hash to the name it was sent under is refused at its end, after its
// pieces went out: the multipart upload is aborted and nothing is readable under the name.
TEST_F(S3PartStoreTest, ALargePartThatDoesNotMatchItsNameLeavesNothing) {
    const S3StreamedContent announced(12 * kS3TestMiB, 'a');
    const S3StreamedContent sent(12 * kS3TestMiB, 'b');
    auto batch = m_store.batch();
    batch->begin(announced.name());
    sent.sendTo(*batch);
    EXPECT_THROW(batch->end(), Exception);
    batch->commit();
    EXPECT_FALSE(m_store.contains(announced.name()));
    EXPECT_FALSE(m_store.contains(sent.name()));
    EXPECT_TRUE(m_store.hashes().isEmpty());
    EXPECT_EQ(leftovers(), 0);
}

// A process killed in the middle of an upload (a large part ended and one half sent) leaves
// no part and no wrong content under any name; what it left is not taken from under uploads
// that may still run, and is taken once it is old enough.
TEST_F(S3PartStoreTest, AProcessKilledMidUploadLeavesNoPartAndItsLeftoversAreCollected) {
    const S3StreamedContent ended(9 * kS3TestMiB, 'c');
    const S3StreamedContent half(10 * kS3TestMiB, 'd');
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child uploads with a store of its own and waits to be killed.
        S3PartStore store(m_settings);
        auto batch = store.batch();
        batch->begin();
        batch->append("a small part, held until the commit");
        batch->end();
        batch->begin();
        ended.sendTo(*batch);
        batch->end();
        batch->begin(half.name());
        half.sendTo(*batch, 0, 9 * kS3TestMiB);
        const char done = 1;
        (void)!::write(ready[1], &done, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char done = 0;
    const bool reached = ::read(ready[0], &done, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(reached) << "the child failed before it was killed";

    EXPECT_TRUE(m_store.hashes().isEmpty());
    EXPECT_FALSE(m_store.contains(ended.name()));
    EXPECT_FALSE(m_store.contains(half.name()));
    EXPECT_EQ(leftovers(), 2) << "the staged part and the unfinished upload";
    EXPECT_EQ(m_store.collectLeftovers(), 0) << "young enough to belong to a running upload";
    EXPECT_EQ(leftovers(), 2);
    EXPECT_EQ(m_store.collectLeftovers(0), 2);
    EXPECT_EQ(leftovers(), 0);
    EXPECT_TRUE(m_store.hashes().isEmpty());
}

// The gateway gives a listing a page at a time: every page is read, none twice.
TEST_F(S3PartStoreTest, HashesAreListedOverManyPages) {
    S3Settings settings = m_settings;
    settings.listPageSize = 2;
    S3PartStore store(settings);
    auto batch = store.batch();
    QStringList names;
    for (int i = 0; i < 7; ++i) {
        batch->begin();
        batch->append("part " + QByteArray::number(i));
        names.append(batch->end());
    }
    batch->commit();
    store.keepForm(names.first(), PartForm::gzip, "not a part");
    QStringList listed = store.hashes();
    listed.sort();
    names.sort();
    EXPECT_EQ(listed, names);
}

// What the gateway refuses is thrown with its own error code, so that an operator sees why (a
// wrong secret, a missing bucket) rather than that something failed.
TEST_F(S3PartStoreTest, RefusalsCarryTheGatewaysCode) {
    const struct {
        const char* what;
        S3Settings settings;
        const char* code;
    } cases[] = {
        {"a wrong secret",
         [&] {
             auto s = m_settings;
             s.secretKey += 'x';
             return s;
         }(),
         "SignatureDoesNotMatch"},
        {"an unknown key",
         [&] {
             auto s = m_settings;
             s.accessKey = "NOSUCHKEY";
             return s;
         }(),
         "InvalidAccessKeyId"},
        {"a missing bucket",
         [&] {
             auto s = m_settings;
             s.bucket += "-gone";
             return s;
         }(),
         "NoSuchBucket"},
    };
    for (const auto& c : cases) {
        const S3Client client(c.settings);
        try {
            client.put(QStringLiteral("parts/x"), "content");
            ADD_FAILURE() << c.what << " was taken";
        } catch (const StorageException& error) {
            EXPECT_TRUE(error.reason().contains(QLatin1String(c.code)))
                << c.what << ": " << error.reason().toStdString();
        }
    }
}

} // namespace
} // namespace vok::host
