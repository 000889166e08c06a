/*
 * Turns a release's file tree into a hash map from path to ready response data, then resolves
 * request paths against it. The map is filled in the constructor and not changed afterwards, so
 * the File pointers handed out stay valid as long as the index lives.
 */
#include "host/sites/site_index.h"

#include <QHash>
#include <QUrl>

#include "host/sites/content_types.h"

namespace vok::host {

namespace {

constexpr std::string_view kIndex = "index.html";

} // namespace

SiteIndex::SiteIndex(qint64 release, const BundleTree& tree) : m_release(release) {
    m_files.reserve(std::size_t(tree.files().size()));
    for (const BundleTree::File& file : tree.files()) {
        QByteArray type = contentTypeFor(file.path);
        const bool compressible = isCompressibleType(type);
        // If a path came twice, emplace would keep the first entry.
        m_files.emplace(
            file.path.toStdString(),
            File{file.part, std::move(type), '"' + file.part.toLatin1() + '"', compressible});
    }
    // Must follow the loop, as it looks in the filled map; null when the site has no such page.
    m_notFoundPage = this->file("404.html");
}

const SiteIndex::File* SiteIndex::file(std::string_view path) const {
    const auto it = m_files.find(path);
    return it == m_files.end() ? nullptr : &it->second;
}

SiteIndex::Found SiteIndex::find(std::string_view path) const {
    const Found notFound{Found::Kind::notFound, m_notFoundPage, {}};
    if (!path.starts_with('/') || path.find('\0') != std::string_view::npos)
        return notFound;
    // Most paths are plain ("/docs/guide.html"): looked up as they are; the others are read
    // name by name.
    std::string_view joined;
    // Declared out here because joined may point into it until the function returns.
    std::string names;
    // The "/." test is deliberately broad: "/.well-known/x" takes the slower branch too, where
    // just the exact names "." and ".." are refused.
    if (path.find("//") == std::string_view::npos && path.find("/.") == std::string_view::npos) {
        joined = path.substr(1);
    } else {
        for (std::size_t at = 0; at < path.size();) {
            const std::size_t end = std::min(path.find('/', at), path.size());
            const std::string_view name = path.substr(at, end - at);
            if (name == "." || name == "..")
                return notFound;
            // Empty names are dropped, so "//docs//a.html" becomes "docs/a.html".
            if (!name.empty()) {
                if (!names.empty())
                    names += '/';
                names += name;
            }
            at = end + 1;
        }
        // The loop loses a final slash. It is put back so that "/docs//" still means the folder,
        // while "//" stays empty and means the root.
        if (path.ends_with('/') && !names.empty())
            names += '/';
        joined = names;
    }
    if (joined.empty() || joined.ends_with('/')) {
        const File* index = this->file(std::string(joined).append(kIndex));
        return index ? Found{Found::Kind::file, index, {}} : notFound;
    }
    // A file wins over a folder of the same name.
    if (const File* found = this->file(joined))
        return {Found::Kind::file, found, {}};
    if (this->file(std::string(joined).append("/").append(kIndex))) {
        // The folder's own path with one slash first: "//docs" sent back as "//docs/" would be
        // read by a browser as the host "docs".
        const QString folder = QString::fromUtf8(joined.data(), qsizetype(joined.size()));
        // Slashes are left unencoded: "my docs/a" gives "/my%20docs/a/".
        return {Found::Kind::redirect, nullptr, '/' + QUrl::toPercentEncoding(folder, "/") + '/'};
    }
    return notFound;
}

} // namespace vok::host
