#pragma once

#include <functional>

#include <QByteArray>
#include <QByteArrayView>

#include "protocol/part_map.h"
#include "protocol/site_file.h"

namespace vok {

// A part's file, opened to read its content when its chunk is packed. The content must still be
// the one that was hashed for the bundle: a file that changed since (during the launch) fails
// with a message that names it, so that nothing of it is sent.
class PartFile {
public:
    // Opens the part's file; throws FileSystemException when it cannot be opened.
    explicit PartFile(PartMap::Part part);

    const PartMap::Part& part() const { return m_part; }

    // Up to `pieces` slices of pieceSize bytes spread evenly over the file (its start, its end
    // and between), joined; the whole file when it is no larger than that. For judging the
    // content without reading all of it.
    QByteArray sample(qsizetype pieceSize, int pieces) const;

    // Hands the whole content to take in slices of at most sliceSize bytes, in order, then checks
    // it against the part's hash. Throws Exception naming the file when the content changed, and
    // FileSystemException when it cannot be read. Slices already handed over stay with the
    // caller, who must drop them when this throws.
    void read(qsizetype sliceSize, const std::function<void(QByteArrayView)>& take) const;

    // The whole content, checked as read() checks it.
    static QByteArray readAll(const PartMap::Part& part);

private:
    PartMap::Part m_part;
    SiteFile m_file;
};

} // namespace vok
