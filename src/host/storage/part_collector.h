#pragma once

#include <QtGlobal>

namespace vok::host {

class MetadataStore;
class PartStore;

// Takes out of the part store what nothing needs any more: parts (and bundles) that no release
// and no recent bundle names. Safe beside a running service: a part written within the last
// hour is kept whatever names it, so an upload under way loses nothing.
class PartCollector {
public:
    struct Options {
        qint64 bundleAgeSeconds = 7 * 24 * 3600; // bundles received within this are kept whole
        qint64 partAgeSeconds = 3600;            // parts written within this are kept
        bool dryRun = false;                     // count, remove nothing
    };

    struct Outcome {
        qsizetype kept = 0;
        qsizetype removed = 0;
        qint64 removedBytes = 0;
        qsizetype unreadableBundles = 0; // kept bundles that could not be read: nothing removed
    };

    static Outcome collect(PartStore& parts, const MetadataStore& metadata, Options options);
};

} // namespace vok::host
