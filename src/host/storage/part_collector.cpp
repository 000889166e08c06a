#include "host/storage/part_collector.h"

#include <QDateTime>
#include <QSet>

#include "host/protocol/bundle_tree.h"
#include "host/storage/metadata_store.h"
#include "host/storage/part_store.h"
#include "util/errors.h"

namespace vok::host {

PartCollector::Outcome PartCollector::collect(PartStore& parts, const MetadataStore& metadata,
                                              Options options) {
    Outcome outcome;
    QSet<QString> needed;
    for (const QByteArray& bundleHash : metadata.keptBundles(options.bundleAgeSeconds)) {
        const QString name = QString::fromLatin1(bundleHash.toHex());
        needed.insert(name);
        const std::optional<QByteArray> bundle = parts.read(name, qint64(1) << 30);
        if (!bundle)
            continue; // gone already: it names nothing that is here
        try {
            needed.unite(BundleTree::read(*bundle).parts());
        } catch (const Error&) {
            ++outcome.unreadableBundles;
        }
    }
    // A bundle that cannot be read might name anything: keep everything then.
    if (outcome.unreadableBundles > 0) {
        outcome.kept = parts.hashes().size();
        return outcome;
    }
    const QDateTime recent = QDateTime::currentDateTimeUtc().addSecs(-options.partAgeSeconds);
    for (const QString& hash : parts.hashes()) {
        if (needed.contains(hash) || parts.storedAt(hash) > recent) {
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
