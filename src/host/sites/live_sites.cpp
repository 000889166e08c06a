/*
 * Holds one immutable index per domain behind a reader-writer lock. Publishing replaces the
 * pointer and leaves the index itself untouched, and bundles are read and parsed before the
 * exclusive lock is taken, so lookups do not wait for that work.
 */
#include "host/sites/live_sites.h"

#include <mutex>

#include <QDebug>

#include "host/storage/metadata_store.h"
#include "host/storage/part_store.h"
#include "util/errors.h"

namespace vok::host {

namespace {

constexpr qint64 kMaxBundleBytes = qint64(1) << 30;

} // namespace

std::shared_ptr<const SiteIndex> LiveSites::site(const QString& domain) const {
    // Copying the pointer under the lock keeps the index alive for the caller even if publish
    // replaces it right after. An unknown domain gives null.
    const std::shared_lock lock(m_mutex);
    return m_sites.value(domain);
}

void LiveSites::publish(const QString& domain, std::shared_ptr<const SiteIndex> site) {
    const std::unique_lock lock(m_mutex);
    m_sites.insert(domain, std::move(site));
}

std::shared_ptr<const SiteIndex> LiveSites::load(const PartStore& parts, qint64 release,
                                                 const QByteArray& bundleHash) {
    const QString name = QString::fromLatin1(bundleHash.toHex());
    const std::optional<QByteArray> bundle = parts.read(name, kMaxBundleBytes);
    if (!bundle)
        throw Exception(QStringLiteral("Bundle %1 is not in the part store").arg(name));
    return std::make_shared<const SiteIndex>(release, BundleTree::read(*bundle));
}

// Domains already on their live release number are skipped without reading their bundle. An Error
// is caught per domain, so the loop goes on to the rest.
void LiveSites::reload(const MetadataStore& metadata, const PartStore& parts) {
    for (const auto& [domain, release] : metadata.liveReleases()) {
        const std::shared_ptr<const SiteIndex> current = site(domain);
        if (current && current->release() == release.number)
            continue;
        try {
            publish(domain, load(parts, release.number, release.bundleHash));
        } catch (const Error& error) {
            qWarning().noquote() << "Cannot serve release" << release.number << "of" << domain
                                 << ":" << error.displayText();
        }
    }
}

} // namespace vok::host
