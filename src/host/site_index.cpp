/*
 * Maps a request path to a part of one release through a hash filled once in the constructor.
 * find() turns the path into a key without a leading slash, then tries the file, or the folder's
 * index.html. What matches neither falls back to a not-found result, which carries the release's
 * 404.html if it has one.
 */
#include "host/site_index.h"

namespace vok::host {

namespace {

const QString kIndex = QStringLiteral("index.html");
const QString kNotFoundPage = QStringLiteral("404.html");

} // namespace

SiteIndex::SiteIndex(qint64 release, const BundleTree& tree) : m_release(release) {
    m_parts.reserve(tree.files().size());
    for (const BundleTree::File& file : tree.files())
        m_parts.insert(file.path, file.part);
}

SiteIndex::Found SiteIndex::find(const QString& path) const {
    Found notFound;
    if (const auto page = m_parts.constFind(kNotFoundPage); page != m_parts.cend()) {
        notFound.part = *page;
        notFound.path = kNotFoundPage;
    }
    if (!path.startsWith(u'/') || path.contains(QChar(0)))
        return notFound;
    // Most paths are plain ("/docs/guide.html"): taken as they are; the others are read name
    // by name.
    QString joined;
    // "/." also catches harmless names such as "/.well-known/x"; they take the slower branch,
    // which refuses only names that are exactly "." or "..".
    const bool plain = !path.contains(QLatin1String("//")) && !path.contains(QLatin1String("/.")) &&
                       !path.endsWith(u'/');
    if (plain) {
        joined = path.mid(1);
    } else {
        QStringList names;
        // Empty names are dropped, so "/docs//a.html" is looked up as "docs/a.html".
        for (const QStringView name : QStringView(path).split(u'/', Qt::SkipEmptyParts)) {
            if (name == u"." || name == u"..")
                return notFound;
            names.append(name.toString());
        }
        joined = names.join(u'/');
    }
    // "/" gives "index.html" and "/docs/" gives "docs/index.html"; a path ending in a slash never
    // matches a plain file.
    if (joined.isEmpty() || path.endsWith(u'/')) {
        const QString index = joined.isEmpty() ? kIndex : joined + u'/' + kIndex;
        if (const auto it = m_parts.constFind(index); it != m_parts.cend())
            return {Found::Kind::file, *it, index, {}};
        return notFound;
    }
    if (const auto it = m_parts.constFind(joined); it != m_parts.cend())
        return {Found::Kind::file, *it, joined, {}};
    if (m_parts.contains(joined + u'/' + kIndex))
        return {Found::Kind::redirect, {}, {}, path + u'/'};
    return notFound;
}

} // namespace vok::host
