#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include "protocol/part_map.h"

namespace vok {

// What a launch publishes: the CBOR encoding of the launch directory's name tree, its hash, and
// where the contents that the tree refers to by hash lie.
struct Bundle {
    // The encoding of the root {1: directory node}.
    QByteArray bytes;
    // BLAKE3 of bytes, as 64 lowercase hexadecimal digits.
    QString hash;
    // One part per distinct file content, in the order in which the tree first refers to it.
    PartMap parts;
    // The files of the tree and their bytes (a content twice counts twice), and how many of
    // them were read and hashed (the others were known from the last launch).
    qsizetype fileCount = 0;
    qint64 fileBytes = 0;
    qsizetype hashedFiles = 0;
    // What in the tree is often published by mistake (see PublicationWarnings).
    QStringList warnings;

    // The 32 bytes of hash, as the suggest and finalize requests send them.
    QByteArray hashBytes() const { return QByteArray::fromHex(hash.toLatin1()); }
};

// Turns a project's launch directory into a Bundle. Files are found depth first in the order
// the file system lists them, every file is read completely and hashed with BLAKE3 (its content is
// not kept), and the name tree keeps the order in which the walk first reached a file inside each
// folder, so an unchanged folder gives the same bundle and bundle hash every time.
class BundleBuilder {
public:
    // The folder that a launch publishes: projectPath joined with configuredDirectory, an
    // absolute configuredDirectory as it is, or projectPath when none is configured.
    static QString launchDirectory(const QString& projectPath,
                                   const std::optional<QString>& configuredDirectory);

    // Builds the bundle off the UI thread and resumes the caller with it. Throws Exception when
    // a configured launch directory does not exist or a file name is not valid UTF-8, and
    // FileSystemException when a folder cannot be listed or a file cannot be read.
    // hashCacheFolder: where the files' hashes are remembered between launches (a file that is
    // as it was when last hashed is not read again); none: every file is read.
    static QCoro::Task<Bundle> createBundle(QString projectPath,
                                            std::optional<QString> configuredDirectory,
                                            QString hashCacheFolder = {});

    // The same work on the calling thread, which blocks until it is done. Files are read and
    // hashed on hashThreads threads (the calling one included; 0 means one per core); the
    // result does not depend on their number.
    static Bundle createBundleBlocking(const QString& projectPath,
                                       const std::optional<QString>& configuredDirectory,
                                       int hashThreads = 0, const QString& hashCacheFolder = {});

    // Where the files' hashes are remembered within the app's cache folder.
    static QString hashCacheFolder(const QString& cacheDirectory);

    // BLAKE3 (plain hash mode, 32 bytes) of data, as 64 lowercase hexadecimal digits.
    static QString hashHex(QByteArrayView data);
};

} // namespace vok
