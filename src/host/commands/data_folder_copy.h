#pragma once

#include <QString>

#include "host/storage/file_part_store.h"
#include "host/storage/release_trees.h"

namespace vok::host {

class MetadataStore;

// A data folder being filled from another one: a backup from the service's folder, or a
// service's folder from a backup. Its parts are hard links to the other folder's where the file
// system allows (a part never changes once in place), else copies; its release trees and site
// links are made anew for its own metadata, never copied from a folder whose links may be
// switching meanwhile; its TLS folder, which holds the service's private key, keeps the modes of
// the other's.
class DataFolderCopy {
public:
    // root: a folder that holds nothing yet but, perhaps, the metadata.
    explicit DataFolderCopy(const QString& root);

    // Puts the part named hash of from in, unless it is in already; false when from lacks it.
    bool addPart(const FilePartStore& from, const QString& hash);
    // Makes the tree of every live release that metadata knows, whose parts must be in, and
    // links its domain to it. Gives the number of sites.
    qsizetype makeLiveTrees(const MetadataStore& metadata);
    // Copies the folder tls of the data folder fromRoot, when it has one.
    void copyTls(const QString& fromRoot);
    // Puts everything written so far on disk.
    void sync() const;

    // "120 parts (1.5 GiB; 118 linked, 2 copied)"
    QString partsAdded() const;

private:
    QString m_root;
    FilePartStore m_parts;
    ReleaseTrees m_trees;
    qsizetype m_linked = 0;
    qsizetype m_copied = 0;
    qint64 m_bytes = 0;
};

} // namespace vok::host
