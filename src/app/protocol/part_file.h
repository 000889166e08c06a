#pragma once

#include <functional>

#include <QByteArray>
#include <QByteArrayView>

#include <blake3.h>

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

    // The next bytes of the content, up to size, into into; 0 after the end. The read that comes
    // to the end checks the whole content against the part's hash before it gives anything:
    // throws Exception naming the file when the content changed (so the bytes that would end a
    // changed content are never handed over), FileSystemException when it cannot be read.
    qsizetype readNext(char* into, qsizetype size);
    // Whether the whole content has been read (and found unchanged).
    bool atEnd() const { return m_offset == m_part.size && m_checked; }

    // Hands the whole content to take in slices of at most sliceSize bytes, in order, checked as
    // readNext checks it. Slices already handed over stay with the caller, who must drop them
    // when this throws.
    void read(qsizetype sliceSize, const std::function<void(QByteArrayView)>& take);

    // The whole content, checked as read() checks it.
    static QByteArray readAll(const PartMap::Part& part);

private:
    PartMap::Part m_part;
    SiteFile m_file;
    blake3_hasher m_hasher;
    qint64 m_offset = 0;
    bool m_checked = false;
};

} // namespace vok
