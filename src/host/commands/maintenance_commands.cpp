/*
 * Looks after stores that are already in use: gc removes parts, check looks for damage, rollback
 * switches a domain to another release, and migrate brings a PostgreSQL schema up to date. The
 * first three open DataStores and work through the base stores, with extra steps where there is a
 * bucket or a data folder. Metadata decides what should exist; parts, trees and links are compared
 * with it or changed to follow it. Findings go to m_out, and a status of 1 tells scripts that
 * something was found or could not be done.
 */
#include "host/commands/maintenance_commands.h"

#include <QLocale>

#include "host/commands/command_arguments.h"
#include "host/commands/data_stores.h"
#include "host/commands/gc_lease.h"
#include "host/commands/store_settings.h"
#include "host/protocol/bundle_tree.h"
#include "host/storage/part_collector.h"
#include "host/storage/postgres_connection.h"
#include "host/storage/postgres_schema.h"
#include "host/storage/s3_part_store.h"

namespace vok::host {

int MaintenanceCommands::collectGarbage(const QStringList& list) {
    const CommandArguments arguments =
        StoreSettings::arguments(list, {}, {QStringLiteral("--dry-run")});
    arguments.expectNoWords(QStringLiteral("gc"));
    DataStores data(arguments);
    PartCollector::Options options;
    options.dryRun = arguments.flags.contains(QStringLiteral("--dry-run"));
    // One gc at a time over the same stores, wherever it runs: two would list the bucket, read
    // every bundle and remove the same parts twice over. A dry run removes nothing and takes
    // no lease.
    std::optional<GcLease> lease;
    if (!options.dryRun) {
        // The lease is declared after data and so destroyed before it, while the metadata store it
        // must be dropped from is still open. It is held until the method returns, which covers
        // the leftovers below as well.
        lease.emplace(data.metadata());
        if (!lease->held()) {
            m_err << "vok-host: another gc runs on these stores (" << lease->other().holder
                  << ", its lease until " << lease->other().expires.toString(Qt::ISODate)
                  << "); nothing was removed. Run gc again when it has ended.\n";
            m_err.flush();
            return 1;
        }
    }
    const PartCollector::Outcome outcome =
        PartCollector::collect(data.parts(), data.metadata(), options);
    // Without its bundle, a release's parts are unknown, and removing any part could break that
    // release. The status is 1 in this case, for a dry run too.
    if (outcome.unreadableBundles > 0)
        m_out << outcome.unreadableBundles
              << " bundles could not be read, so nothing was removed (see vok-host check)\n";
    m_out << (options.dryRun ? "Would remove " : "Removed ") << outcome.removed << " parts ("
          << QLocale::c().formattedDataSize(outcome.removedBytes) << "); kept " << outcome.kept
          << "\n";
    // Only a bucket has such leftovers to collect, and a dry run must not touch them.
    if (data.bucket() && !options.dryRun) {
        const qsizetype leftovers = data.bucket()->collectLeftovers();
        m_out << "Removed " << leftovers << " leftovers of uploads that never ended\n";
    }
    m_out.flush();
    return outcome.unreadableBundles > 0 ? 1 : 0;
}

// Reads everything and repairs nothing. Each part is first verified against its name; then each
// release's bundle is read for the list of parts it needs, and those are looked up. Problems are
// counted along the way instead of ending the run, so that one run shows them all.
int MaintenanceCommands::check(const QStringList& list) {
    const CommandArguments arguments = StoreSettings::arguments(list, {});
    arguments.expectNoWords(QStringLiteral("check"));
    DataStores data(arguments);
    int problems = 0;
    const QStringList hashes = data.parts().hashes();
    for (const QString& hash : hashes) {
        if (!data.parts().verify(hash)) {
            m_out << "Part " << hash << " does not hold what its name says\n";
            ++problems;
        }
    }
    int releases = 0;
    // Domains come from the live releases, but every release of each domain is checked, because an
    // older one may be the target of a rollback.
    for (const auto& [domain, live] : data.metadata().liveReleases()) {
        for (const MetadataStore::Release& release : data.metadata().releases(domain)) {
            ++releases;
            const QString bundleName = QString::fromLatin1(release.bundleHash.toHex());
            const std::optional<QByteArray> bundle = data.parts().read(bundleName, qint64(1) << 30);
            // Without the bundle there is no list of parts to look up, so the release counts as
            // one problem and the next one follows.
            if (!bundle) {
                m_out << "Release " << release.number << " of " << domain << ": its bundle "
                      << bundleName << " is missing\n";
                ++problems;
                continue;
            }
            try {
                int lacking = 0;
                const BundleTree tree = BundleTree::read(*bundle);
                for (const QString& part : tree.parts()) {
                    // Only presence matters here, since the parts that are there were verified
                    // above. A release that lacks three parts counts as one problem, and a part
                    // missing from two releases is counted for both.
                    if (!data.parts().contains(part))
                        ++lacking;
                }
                if (lacking > 0) {
                    m_out << "Release " << release.number << " of " << domain << " lacks "
                          << lacking << " parts\n";
                    ++problems;
                }
            } catch (const Error& error) {
                // A bundle that cannot be read is one more finding; caught here, it does not keep
                // the other releases from being checked.
                m_out << "Release " << release.number << " of " << domain
                      << ": its bundle cannot be read: " << error.message() << "\n";
                ++problems;
            }
        }
    }
    // folder() is null unless both stores are in the data folder, and only then are there trees
    // and links to compare.
    if (data.folder())
        problems += checkTrees(*data.folder());
    m_out << hashes.size() << " parts and " << releases << " releases checked: "
          << (problems == 0 ? QStringLiteral("all whole")
                            : QStringLiteral("%1 problems").arg(problems))
          << "\n";
    m_out.flush();
    return problems == 0 ? 0 : 1;
}

// Trees and links that a lost database (or an older one restored from a backup) knows nothing
// of: their sites would answer 404, and their domains are anyone's to claim.
int MaintenanceCommands::checkTrees(DataFolder& data) {
    int problems = 0;
    const QMap<QString, QList<qint64>> trees = data.trees.releasesOnDisk();
    for (auto it = trees.cbegin(); it != trees.cend(); ++it) {
        // Collects the domain's release numbers once, to test each tree against. With trees 3, 4
        // and 5 on disk and releases 4 and 5 in the metadata, tree 3 is reported; for a domain
        // without releases, all its trees are.
        QSet<qint64> known;
        for (const MetadataStore::Release& release : data.metadata.releases(it.key()))
            known.insert(release.number);
        for (const qint64 number : it.value()) {
            if (known.contains(number))
                continue;
            m_out << "Release tree " << data.trees.releasePath(it.key(), number)
                  << " is of a release that the metadata does not know\n";
            ++problems;
        }
    }
    // Links get a pass of their own, as a domain can have a link but no tree. The test is whether
    // the domain has a live release, not which release the link leads to.
    for (const QString& domain : data.trees.linkedDomains()) {
        if (data.metadata.liveRelease(domain))
            continue;
        m_out << "Link " << data.trees.sitePath(domain) << " serves " << domain
              << ", which has no live release in the metadata\n";
        ++problems;
    }
    return problems;
}

int MaintenanceCommands::rollback(const QStringList& list) {
    const CommandArguments arguments = StoreSettings::arguments(list, {});
    if (arguments.words.isEmpty() || arguments.words.size() > 2)
        throw UsageError(QStringLiteral("rollback takes a domain and, if you like, a release"));
    // Domains are looked up in lower case, so Example.org finds example.org.
    const QString domain = arguments.words[0].toLower();
    DataStores data(arguments);
    const QList<MetadataStore::Release> releases = data.metadata().releases(domain);
    // Read before the switch, so that the last message can still name the release that was live
    // until then.
    const std::optional<MetadataStore::Release> live = data.metadata().liveRelease(domain);
    if (releases.isEmpty() || !live) {
        m_err << "vok-host: " << domain << " has no releases\n";
        m_err.flush();
        return 1;
    }
    // 0 stands for no release found, which relies on release numbers starting above it.
    qint64 target = 0;
    if (arguments.words.size() == 2) {
        bool ok = false;
        target = arguments.words[1].toLongLong(&ok);
        if (!ok)
            throw UsageError(QStringLiteral("%1 is not a release number").arg(arguments.words[1]));
    } else {
        // The release before the live one.
        for (const MetadataStore::Release& release : releases) {
            // Takes the first lower number, which is the nearest one only while releases() lists
            // the newest first. With 7, 6, 5, 4 and 6 live, it passes 7 and 6 and stops at 5; in
            // ascending order it would stop at 4.
            if (release.number < live->number) {
                target = release.number;
                break;
            }
        }
        if (target == 0) {
            m_err << "vok-host: release " << live->number << " of " << domain
                  << " is its first; there is none before it\n";
            m_err.flush();
            return 1;
        }
    }
    // A number given by hand has not been compared with the list, so this is where an unknown
    // release is turned down.
    if (!data.metadata().rollback(domain, target)) {
        m_err << "vok-host: " << domain << " has no release " << target << "\n";
        m_err.flush();
        return 1;
    }
    // The metadata has switched by now, and the tree follows it. The list is searched because
    // syncTree needs the release's bundle hash as well as its number. A tree that fails is
    // reported on m_err, but the rollback stands and the status stays 0.
    for (const MetadataStore::Release& release : releases) {
        if (release.number == target && data.folder())
            data.folder()->syncTree(domain, release, m_err);
    }
    m_out << domain << " serves release " << target << " (it served " << live->number << ")\n";
    m_out.flush();
    return 0;
}

int MaintenanceCommands::migrate(const QStringList& list) {
    const CommandArguments arguments = StoreSettings::arguments(list, {});
    arguments.expectNoWords(QStringLiteral("migrate"));
    // A missing option gives an empty string, which fails the test below like any other URI. Both
    // spellings of the scheme are accepted, as PostgreSQL's own client library does.
    const QString uri = arguments.options.value(QStringLiteral("--metadata"));
    if (!uri.startsWith(QLatin1String("postgresql://")) &&
        !uri.startsWith(QLatin1String("postgres://")))
        throw UsageError(QStringLiteral("migrate takes --metadata postgresql://… (or metadata = "
                                        "… in the file of --config), the metadata database's "
                                        "connection URI"));
    // Connects directly rather than through DataStores, so no data folder is made and no part
    // store is opened.
    PostgresConnection connection(uri);
    const QList<int> applied = PostgresSchema::apply(connection);
    if (applied.isEmpty()) {
        // Messages show shownUri() rather than uri, which may carry a password from the settings
        // file.
        m_out << "The metadata in " << connection.shownUri() << " is at schema version "
              << PostgresSchema::latest() << " already\n";
    } else {
        QStringList versions;
        // Lists only what this run applied: 2 and 3 give "Applied schema versions 2, 3", and a
        // second run finds nothing left to do.
        for (const int version : applied)
            versions.append(QString::number(version));
        m_out << "Applied schema versions " << versions.join(QStringLiteral(", "))
              << " to the metadata in " << connection.shownUri() << "\n";
    }
    m_out.flush();
    return 0;
}

} // namespace vok::host
