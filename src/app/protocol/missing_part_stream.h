#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "protocol/gzip_member_writer.h"
#include "protocol/missing_parts_body.h"
#include "protocol/part_file.h"
#include "protocol/part_map.h"

namespace vok {

// The body of a missing-parts request that carries one part, made a piece at a time as the
// part's file is read, so that a part of any size travels in bounded memory. Content that does
// not compress gives the very bytes encodeMissingPartsBody gives, and their number is known
// before any is read; content that compresses is compressed a slice at a time rather than
// whole, which any gunzip reads the same way.
class MissingPartStream {
public:
    MissingPartStream(const QString& domain, PartMap::Part part, const QString& apiKey,
                      const std::optional<QString>& teamId, bool compress,
                      int level = kPartsDeflateLevel);

    // The body's next bytes; empty after its end. Throws as PartFile::readNext does, so the
    // bytes that would end a content that changed since it was hashed are never given.
    QByteArray next();

    // The length of the whole body when the content does not compress.
    static qint64 storedSize(const QString& domain, const PartMap::Part& part,
                             const QString& apiKey, const std::optional<QString>& teamId,
                             int level = kPartsDeflateLevel);

private:
    QByteArray m_head;
    QByteArray m_tail;
    PartFile m_file;
    GzipMemberWriter m_gzip;
    QByteArray m_slice;
    bool m_compress;
    int m_level;
    bool m_started = false;
    bool m_done = false;
};

} // namespace vok
