#pragma once

#include <memory>
#include <optional>

#include <QHash>
#include <QString>

#include "host/bundle_tree.h"

namespace vok::host {

// One release of a site as the web sees it: which part answers each path.
class SiteIndex {
public:
    struct Found {
        enum class Kind { file, redirect, notFound };
        Kind kind = Kind::notFound;
        QString part;     // file, or notFound with the site's 404.html: that page's part
        QString path;     // the file's path in the site ("docs/index.html"), for its type
        QString location; // redirect: the path with a slash at its end
    };

    SiteIndex(qint64 release, const BundleTree& tree);

    qint64 release() const { return m_release; }
    // What answers a request for path, as decoded from the URL (a leading "/", names joined
    // by "/"): the file, the folder's index.html, a redirect from a folder's name without its
    // slash, or, for anything else (a name of ".", ".." or with NUL among them), not found.
    Found find(const QString& path) const;

private:
    qint64 m_release = 0;
    QHash<QString, QString> m_parts; // "docs/index.html" -> part
};

} // namespace vok::host
