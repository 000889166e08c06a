#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

#include "host/storage/file_part_store.h"
#include "host/storage/metadata_store.h"
#include "host/storage/release_trees.h"
#include "host/storage/sqlite_metadata_store.h"

namespace vok::host {

// What vok-host keeps in its data folder. Its metadata is the only record of who owns each
// site and which releases it has: without it, parts and release trees would be lost, and any key
// could claim the domains that the old links still serve. So a folder that holds any of them
// is not taken with a database that is missing, empty or knows nothing that was published.
class DataFolder {
public:
    // Opens the stores in root, making root when it is not there; throws Exception, saying what
    // to do, for a folder whose metadata is lost.
    explicit DataFolder(const QString& root);

    static QString metadataPath(const QString& root);
    // Makes root when it is not there: the owner's and its group's.
    static void ensure(const QString& root);

    // Makes the domain's release tree lead to its live release, from its bundle when the tree
    // is not there. A failure is reported, and the service goes on without the tree.
    void syncTree(const QString& domain, const MetadataStore::Release& release, QTextStream& err);

    FilePartStore parts;
    SqliteMetadataStore metadata;
    ReleaseTrees trees;

private:
    static QString existingMetadata(const QString& root);
    static void refuseWithout(const QString& root, const QString& problem, bool leftLog = false);
    static QStringList published(const QString& root);
};

} // namespace vok::host
