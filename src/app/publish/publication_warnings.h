#pragma once

#include <vector>

#include <QByteArray>
#include <QStringList>

namespace vok {

// What in a site is often published by mistake, found while its bundle is made: files that look
// like secrets (".env" files, private keys, a repository's ".git" folder, an ".npmrc" that holds
// a token), names that are one name on a host that ignores letter case, names that a link
// written as they are cannot reach, and files larger than a site's files usually are. A warning
// changes nothing in what is published.
class PublicationWarnings {
public:
    // Files above this size are named.
    static constexpr qint64 kLargeFileBytes = 100LL * 1024 * 1024;

    // One line per warning, for the files at relative (from root, "/" between names) of the
    // given sizes, in the order of the files.
    static QStringList find(const QByteArray& root, const std::vector<QByteArray>& relative,
                            const std::vector<qint64>& sizes);
};

} // namespace vok
