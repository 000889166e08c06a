#pragma once

#include <memory>
#include <shared_mutex>

#include <QHash>
#include <QString>

#include "host/sites/site_index.h"

namespace vok::host {

class MetadataStore;
class PartStore;

// The release each domain serves now. A request takes the domain's index once and answers from
// it alone, so a release that goes live meanwhile never mixes into it.
class LiveSites {
public:
    std::shared_ptr<const SiteIndex> site(const QString& domain) const;
    void publish(const QString& domain, std::shared_ptr<const SiteIndex> site);
    // Reads every domain's live release again (after a rollback from the command line); a
    // domain whose bundle cannot be read keeps what it served.
    void reload(const MetadataStore& metadata, const PartStore& parts);

    // The index of a release from its bundle in parts; throws when it is not there or not a
    // bundle.
    static std::shared_ptr<const SiteIndex> load(const PartStore& parts, qint64 release,
                                                 const QByteArray& bundleHash);

private:
    mutable std::shared_mutex m_mutex;
    QHash<QString, std::shared_ptr<const SiteIndex>> m_sites;
};

} // namespace vok::host
