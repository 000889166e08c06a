#include "host/storage/part_collector.h"

#include <QDateTime>
#include <QSet>

#include "host/protocol/bundle_tree.h"
#include "host/storage/metadata_store.h"
#include "host/storage/part_store.h"
#include "util/errors.h"

namespace vok::host {

namespace {

// Removals between two looks at the bundles received meanwhile.
constexpr qsizetype kRemovalsPerLook = 256;

// The parts that the kept bundles name, grown by each look at them.
class NeededParts {
public:
    NeededParts(const PartStore& parts, const MetadataStore& metadata, qint64 bundleAgeSeconds)
        : m_parts(parts), m_metadata(metadata), m_bundleAgeSeconds(bundleAgeSeconds) {}

    // Reads the kept bundles not read yet; gives the number that could not be read.
    qsizetype look() {
        qsizetype unreadable = 0;
        for (const QByteArray& bundleHash : m_metadata.keptBundles(m_bundleAgeSeconds)) {
            if (m_bundles.contains(bundleHash))
                continue;
            m_bundles.insert(bundleHash);
            const QString name = QString::fromLatin1(bundleHash.toHex());
            m_needed.insert(name);
            const std::optional<QByteArray> bundle = m_parts.read(name, qint64(1) << 30);
            if (!bundle)
                continue; // gone already: it names nothing that is here
            try {
                m_needed.unite(BundleTree::read(*bundle).parts());
            } catch (const Error&) {
                ++unreadable;
            }
        }
        return unreadable;
    }
    bool contains(const QString& hash) const { return m_needed.contains(hash); }

private:
    const PartStore& m_parts;
    const MetadataStore& m_metadata;
    const qint64 m_bundleAgeSeconds;
    QSet<QByteArray> m_bundles;
    QSet<QString> m_needed;
};

} // namespace

PartCollector::Outcome PartCollector::collect(PartStore& parts, const MetadataStore& metadata,
                                              Options options) {
    Outcome outcome;
    NeededParts needed(parts, metadata, options.bundleAgeSeconds);
    outcome.unreadableBundles = needed.look();
    // A bundle that cannot be read might name anything: keep everything then.
    if (outcome.unreadableBundles > 0) {
        outcome.kept = parts.hashes().size();
        return outcome;
    }
    const QDateTime recent = QDateTime::currentDateTimeUtc().addSecs(-options.partAgeSeconds);
    QStringList candidates;
    for (const QString& hash : parts.hashes()) {
        if (needed.contains(hash) || parts.storedAt(hash) > recent)
            ++outcome.kept;
        else
            candidates.append(hash);
    }
    // Listing a bucket takes long: a launch that began meanwhile, through any instance, may
    // name a part that was there already and looked unneeded. So the bundles received since
    // are read before the removals and again between them.
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (i % kRemovalsPerLook == 0) {
            outcome.unreadableBundles = needed.look();
            if (outcome.unreadableBundles > 0) {
                outcome.kept += candidates.size() - i;
                return outcome;
            }
        }
        const QString& hash = candidates[i];
        if (needed.contains(hash)) {
            ++outcome.kept;
            continue;
        }
        const qint64 size = parts.size(hash);
        if (options.dryRun || parts.remove(hash)) {
            ++outcome.removed;
            outcome.removedBytes += std::max<qint64>(size, 0);
        }
    }
    return outcome;
}

} // namespace vok::host
