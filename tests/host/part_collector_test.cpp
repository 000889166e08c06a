#include <utime.h>

#include <functional>
#include <utility>

#include <QCborMap>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/storage/file_part_store.h"
#include "host/storage/part_collector.h"
#include "host/storage/sqlite_metadata_store.h"
#include "protocol/cbor_writer.h"

namespace vok::host {
namespace {

class PartCollectorTest : public ::testing::Test {
protected:
    QString put(const QByteArray& content, bool old = true) {
        const auto batch = m_parts.batch();
        batch->begin();
        batch->append(content);
        const QString name = batch->end();
        batch->commit();
        if (old) {
            // Written a day ago.
            const time_t then = time(nullptr) - 24 * 3600;
            const utimbuf times{then, then};
            ::utime(QFile::encodeName(m_parts.pathOf(name)).constData(), &times);
        }
        return name;
    }
    QByteArray bundleOf(const QStringList& parts) {
        QCborMap top;
        for (const QString& part : parts)
            top.insert(part.left(8), QCborMap{{2, QByteArray::fromHex(part.toLatin1())}});
        return CborWriter::encode(QCborMap{{1, top}});
    }

    QTemporaryDir m_root;
    FilePartStore m_parts{m_root.filePath("parts")};
    SqliteMetadataStore m_metadata{m_root.filePath("metadata.sqlite3")};
};

TEST_F(PartCollectorTest, OnlyOldPartsThatNoReleaseOrRecentBundleNamesGo) {
    const qint64 key = m_metadata.addKey("k", "k");
    const QString released = put("in a release");
    const QString pending = put("in a bundle being launched");
    const QString orphan = put("named by nothing");
    const QString fresh = put("just written, perhaps for an upload under way", false);
    const QString releaseBundle = put(bundleOf({released}));
    const QString pendingBundle = put(bundleOf({pending}));
    m_metadata.addBundle("a.example", QByteArray::fromHex(releaseBundle.toLatin1()));
    m_metadata.addRelease("a.example", key, QByteArray::fromHex(releaseBundle.toLatin1()));
    m_metadata.addBundle("b.example", QByteArray::fromHex(pendingBundle.toLatin1()));

    PartCollector::Options dry;
    dry.dryRun = true;
    const PartCollector::Outcome counted = PartCollector::collect(m_parts, m_metadata, dry);
    EXPECT_EQ(counted.removed, 1);
    EXPECT_TRUE(m_parts.contains(orphan));

    const PartCollector::Outcome outcome = PartCollector::collect(m_parts, m_metadata, {});
    EXPECT_EQ(outcome.removed, 1);
    EXPECT_EQ(outcome.removedBytes, QByteArray("named by nothing").size());
    EXPECT_EQ(outcome.kept, 5);
    EXPECT_FALSE(m_parts.contains(orphan));
    for (const QString& kept : {released, pending, fresh, releaseBundle, pendingBundle})
        EXPECT_TRUE(m_parts.contains(kept)) << kept.toStdString();
}

TEST_F(PartCollectorTest, ABundleThatCannotBeReadKeepsEverything) {
    const QString orphan = put("named by nothing");
    const QString broken = put("not a bundle");
    m_metadata.addBundle("a.example", QByteArray::fromHex(broken.toLatin1()));
    const PartCollector::Outcome outcome = PartCollector::collect(m_parts, m_metadata, {});
    EXPECT_EQ(outcome.unreadableBundles, 1);
    EXPECT_EQ(outcome.removed, 0);
    EXPECT_TRUE(m_parts.contains(orphan));
}

// The parts of a folder, as a bucket whose listing is slow: while gc looks at the parts' ages,
// a launch (through another instance) sends a bundle that names a part that was there already.
class PartsWithALaunchMeanwhile final : public PartStore {
public:
    PartsWithALaunchMeanwhile(FilePartStore& parts, std::function<void()> launch)
        : m_parts(parts), m_launch(std::move(launch)) {}

    bool contains(const QString& hash) const override { return m_parts.contains(hash); }
    qint64 size(const QString& hash) const override { return m_parts.size(hash); }
    QDateTime storedAt(const QString& hash) const override {
        if (m_launch)
            std::exchange(m_launch, nullptr)();
        return m_parts.storedAt(hash);
    }
    std::unique_ptr<PartBatch> batch() override { return m_parts.batch(); }
    QStringList hashes() const override { return m_parts.hashes(); }
    bool verify(const QString& hash) const override { return m_parts.verify(hash); }
    bool remove(const QString& hash) override { return m_parts.remove(hash); }
    std::optional<QByteArray> read(const QString& hash, qint64 maxBytes) const override {
        return m_parts.read(hash, maxBytes);
    }
    std::unique_ptr<PartReader> open(const QString& hash) const override {
        return m_parts.open(hash);
    }
    std::unique_ptr<PartReader> openForm(const QString& hash, PartForm form) const override {
        return m_parts.openForm(hash, form);
    }
    void keepForm(const QString& hash, PartForm form, QByteArrayView content) override {
        m_parts.keepForm(hash, form, content);
    }

private:
    FilePartStore& m_parts;
    mutable std::function<void()> m_launch;
};

// gc read the kept bundles once, before listing the parts: a launch that began during a long
// listing named an old part that nothing named before, gc removed it, and the release went
// live without it.
TEST_F(PartCollectorTest, APartThatALaunchNamesWhileTheStoreIsListedStays) {
    const QString reused = put("unneeded until a launch names it again");
    const QString orphan = put("named by nothing");
    const QString bundle = put(bundleOf({reused}));
    PartsWithALaunchMeanwhile parts(m_parts, [&] {
        m_metadata.addBundle("a.example", QByteArray::fromHex(bundle.toLatin1()));
    });
    const PartCollector::Outcome outcome = PartCollector::collect(parts, m_metadata, {});
    EXPECT_EQ(outcome.removed, 1);
    EXPECT_TRUE(m_parts.contains(reused));
    EXPECT_TRUE(m_parts.contains(bundle));
    EXPECT_FALSE(m_parts.contains(orphan));
}

} // namespace
} // namespace vok::host
