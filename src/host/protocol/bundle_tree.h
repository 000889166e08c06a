#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

namespace vok::host {

// How large a bundle may be before it is refused.
struct BundleTreeLimits {
    int maxDepth = 64; // folders within folders
    qsizetype maxFiles = 1'000'000;
};

// A bundle as the service reads it: every file of the published tree, by its path from the
// top, with the name of its part. Read strictly: a bundle that the service would have to guess
// about is refused whole.
class BundleTree {
public:
    using Limits = BundleTreeLimits;

    struct File {
        QString path; // "docs/index.html": names joined by "/"
        QString part; // 64 lowercase hex digits
    };

    // Reads the CBOR of a bundle: {1: folder}, where a folder maps each name to {2: the 32-byte
    // hash of the file's content} or to {1: folder}. Throws FormatException, saying what is
    // wrong and where, for anything else: bytes after the bundle, other keys or types, a name
    // that is empty, "." or "..", or holds "/" or NUL, a name twice in one folder, more depth or
    // files than the limits allow.
    static BundleTree read(const QByteArray& cbor, Limits limits = Limits());

    const QList<File>& files() const { return m_files; }
    // The names of the parts the files refer to, each once.
    const QSet<QString>& parts() const { return m_parts; }

private:
    QList<File> m_files;
    QSet<QString> m_parts;
};

} // namespace vok::host
