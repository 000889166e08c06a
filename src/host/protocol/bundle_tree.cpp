/*
 * Turns a bundle's CBOR into the flat file list and the set of part names that a BundleTree holds.
 * Reader walks the stream once, depth first, calling itself for each subfolder and writing into
 * the tree's own containers through references. Whatever breaks the format throws on the spot, so
 * a caller gets a whole tree or an exception. Maps are entered and left in pairs, and a map can be
 * left only once hasNext() has said that it is used up.
 */
#include "host/protocol/bundle_tree.h"

#include <QCborStreamReader>

#include "host/protocol/cbor_strings.h"
#include "util/errors.h"

namespace vok::host {

namespace {

// The two containers are the caller's and must outlive the Reader. After an exception they may
// hold the entries read up to that point.
class Reader {
public:
    Reader(const QByteArray& cbor, BundleTree::Limits limits, QList<BundleTree::File>& files,
           QSet<QString>& parts)
        : m_cbor(cbor), m_size(cbor.size()), m_limits(limits), m_files(files), m_parts(parts) {}

    void readBundle() {
        expectMap(QStringLiteral("the bundle"));
        bool sawTop = false;
        while (hasNext()) {
            const quint64 key = readKey(QStringLiteral("the bundle"));
            // The sawTop test refuses a second key even when it is 1 again, before its folder is
            // read.
            if (key != 1 || sawTop)
                fail(QStringLiteral("the bundle has a key %1 where only one 1 may be").arg(key));
            sawTop = true;
            readFolder(QString(), 1);
        }
        leave(QStringLiteral("the bundle"));
        if (!sawTop)
            fail(QStringLiteral("the bundle has no top folder"));
        if (m_cbor.lastError() != QCborError::NoError)
            fail(m_cbor.lastError().toString());
        // The stream reader stops after one top-level item, so an offset short of the input's size
        // means that something follows it.
        if (m_cbor.currentOffset() != m_size)
            fail(QStringLiteral("bytes follow the bundle"));
    }

private:
    [[noreturn]] void fail(const QString& what) const {
        throw FormatException(QStringLiteral("Invalid bundle: ") + what);
    }

    void expectMap(const QString& where) {
        if (!m_cbor.isMap())
            fail(QStringLiteral("%1 is not a map").arg(where));
        if (!m_cbor.enterContainer())
            fail(QStringLiteral("%1 cannot be read").arg(where));
    }
    bool hasNext() {
        const bool more = m_cbor.hasNext();
        // The stream also reports no next element after an error, so without this check a damaged
        // folder could pass for one that ended.
        if (m_cbor.lastError() != QCborError::NoError)
            fail(m_cbor.lastError().toString());
        return more;
    }
    void leave(const QString& where) {
        if (!m_cbor.leaveContainer())
            fail(QStringLiteral("%1 does not end where it should").arg(where));
    }
    quint64 readKey(const QString& where) {
        if (!m_cbor.isUnsignedInteger())
            fail(QStringLiteral("%1 has a key that is not a small number").arg(where));
        const quint64 key = m_cbor.toUnsignedInteger();
        // Moves on to the key's value, which is what the caller reads next.
        m_cbor.next();
        return key;
    }
    QString readName(const QString& folder) {
        if (!m_cbor.isString())
            fail(QStringLiteral("folder \"%1\" has a name that is not text").arg(folder));
        const std::optional<QString> read = CborStrings::readText(m_cbor);
        if (!read)
            fail(QStringLiteral("folder \"%1\" has a name that cannot be read").arg(folder));
        const QString& name = *read;
        // Keeps a name to one step of a path: a name "a/b" would otherwise give the same path as
        // "b" in folder "a", and ".." would point out of its folder.
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
            name.contains(u'/') || name.contains(QChar(0)))
            fail(QStringLiteral("folder \"%1\" holds the name \"%2\", which no file may have")
                     .arg(folder, QString(name).replace(QChar(0), QStringLiteral("\\0"))));
        return name;
    }
    QByteArray readBytes(const QString& path) {
        if (!m_cbor.isByteArray())
            fail(QStringLiteral("the hash of \"%1\" is not bytes").arg(path));
        // The limit stops a long string from being gathered whole; a shorter one still comes back,
        // hence the size check after it.
        const std::optional<QByteArray> bytes = CborStrings::readBytes(m_cbor, 32);
        if (!bytes || bytes->size() != 32)
            fail(QStringLiteral("the hash of \"%1\" is not 32 bytes").arg(path));
        return *bytes;
    }

    void readFolder(const QString& path, int depth) {
        // The top folder is depth 1, so with maxDepth 64 a folder at depth 65 is refused. This
        // also bounds the recursion.
        if (depth > m_limits.maxDepth)
            fail(QStringLiteral("folders nest deeper than %1").arg(m_limits.maxDepth));
        const QString where = path.isEmpty() ? QStringLiteral("the top folder")
                                             : QStringLiteral("folder \"%1\"").arg(path);
        expectMap(where);
        // One set for each folder: a name may come again in another folder, and names that differ
        // only in case count as different.
        QSet<QString> names;
        while (hasNext()) {
            const QString name = readName(path);
            if (names.contains(name))
                fail(QStringLiteral("%1 names \"%2\" twice").arg(where, name));
            names.insert(name);
            // Entries of the top folder get no leading "/": "docs", then "docs/index.html".
            const QString entryPath = path.isEmpty() ? name : path + u'/' + name;
            const QString entry = QStringLiteral("\"%1\"").arg(entryPath);
            expectMap(entry);
            if (!hasNext())
                fail(QStringLiteral("%1 is neither a file nor a folder").arg(entry));
            const quint64 kind = readKey(entry);
            if (kind == 2) {
                const QString part = QString::fromLatin1(readBytes(entryPath).toHex());
                // Tested before the append, so exactly maxFiles files pass and the next one is
                // refused.
                if (m_files.size() >= m_limits.maxFiles)
                    fail(QStringLiteral("it holds more than %1 files").arg(m_limits.maxFiles));
                m_files.append({entryPath, part});
                // Files with equal hashes share a part: two such files give two entries in m_files
                // but one here.
                m_parts.insert(part);
            } else if (kind == 1) {
                // A folder without entries is accepted but leaves no trace in the result, which
                // lists only files.
                readFolder(entryPath, depth + 1);
            } else {
                fail(QStringLiteral("%1 has the key %2 where 1 or 2 may be").arg(entry).arg(kind));
            }
            // The entry's map must be used up here, as leave() can only step out at its end.
            if (hasNext())
                fail(QStringLiteral("%1 is both a file and a folder, or more").arg(entry));
            leave(entry);
        }
        leave(where);
    }

    QCborStreamReader m_cbor;
    qint64 m_size;
    BundleTree::Limits m_limits;
    QList<BundleTree::File>& m_files;
    QSet<QString>& m_parts;
};

} // namespace

BundleTree BundleTree::read(const QByteArray& cbor, Limits limits) {
    BundleTree tree;
    Reader reader(cbor, limits, tree.m_files, tree.m_parts);
    reader.readBundle();
    return tree;
}

} // namespace vok::host
