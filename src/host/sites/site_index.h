#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include <QByteArray>
#include <QString>

#include "host/protocol/bundle_tree.h"

namespace vok::host {

// One release of a site as the web sees it: which part answers each path, and what is said
// about it. All of it is worked out once when the release is read, so that answering a request
// looks up one path and copies nothing.
class SiteIndex {
public:
    struct File {
        QString part;              // the name of the part holding the file's bytes
        QByteArray contentType;    // from the file's name
        QByteArray etag;           // the part's name in quotes
        bool compressible = false; // text, sent compressed to those who take it
    };
    struct Found {
        enum class Kind { file, redirect, notFound };
        Kind kind = Kind::notFound;
        const File* file = nullptr; // file, or notFound with the site's 404.html: that page
        // redirect: the folder's path, URL-encoded, with one slash first and one at its end
        QByteArray location;
    };

    SiteIndex(qint64 release, const BundleTree& tree);

    qint64 release() const { return m_release; }
    // Calls visit with each file's entry (for the parts that are sent compressed).
    template <class Visit> void forEachFile(Visit visit) const {
        for (const auto& entry : m_files)
            visit(entry.second);
    }
    // What answers a request for path, as decoded from the URL into UTF-8 bytes (a leading
    // "/", names joined by "/"): the file, the folder's index.html, a redirect from a folder's
    // name without its slash, or, for anything else (a name of ".", ".." or with NUL among
    // them), not found.
    Found find(std::string_view path) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>()(text);
        }
    };

    const File* file(std::string_view path) const;

    qint64 m_release = 0;
    std::unordered_map<std::string, File, Hash, std::equal_to<>> m_files; // "docs/index.html"
    const File* m_notFoundPage = nullptr;
};

} // namespace vok::host
