/*
 * Picks how one chunk becomes a request body: encoded whole in memory, streamed from the part's
 * file, or compressed into a spool file first. The last two give RequestBody a length and a
 * function that makes a new source on each call, so a repeated send starts again at the first
 * byte. The spool file is held by a shared pointer that those functions copy, and it goes with the
 * last copy.
 */
#include "publish/missing_parts_request_body.h"

#include <memory>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include "protocol/chunk_packer.h"
#include "protocol/missing_part_stream.h"
#include "protocol/missing_parts_body.h"
#include "util/errors.h"

namespace vok {

namespace {

constexpr qint64 kSpoolRead = 256 * 1024;

// A file that is removed when the last send that may read it has gone.
using SpoolFile = std::shared_ptr<const QString>;

SpoolFile spoolInto(const QString& folder, MissingPartStream& stream) {
    QDir().mkpath(folder);
    // A spool file lives as long as its chunk's sends: one a day old was left by a launch that
    // was killed.
    const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
    for (const QFileInfo& left : QDir(folder).entryInfoList(QDir::Files))
        if (left.lastModified() < dayAgo)
            QFile::remove(left.filePath());
    QTemporaryFile file(QDir(folder).filePath(QStringLiteral("chunk-XXXXXX")));
    file.setAutoRemove(false);
    if (!file.open())
        throw FileSystemException(QStringLiteral("Cannot make a spool file"), folder,
                                  file.errorString());
    // Made before the first write, so that a throw below also removes the half-written file.
    // Auto-removal is off because the file must outlive this QTemporaryFile.
    const SpoolFile spool(new QString(file.fileName()), [](const QString* path) {
        QFile::remove(*path);
        delete path;
    });
    for (QByteArray piece = stream.next(); !piece.isEmpty(); piece = stream.next()) {
        if (file.write(piece) != piece.size())
            throw FileSystemException(QStringLiteral("Cannot write the spool file"), *spool,
                                      file.errorString());
    }
    // QFile buffers writes, so a full disk may show only here; the caller also takes the file's
    // size as the request's length.
    if (!file.flush())
        throw FileSystemException(QStringLiteral("Cannot write the spool file"), *spool,
                                  file.errorString());
    return spool;
}

} // namespace

RequestBody missingPartsRequestBody(const QString& domain, const QList<PartMap::Part>& chunk,
                                    const QString& apiKey, const std::optional<QString>& teamId,
                                    const QString& spoolFolder) {
    // A single part of exactly kMaxChunkBytes is still encoded whole; one byte more takes it to
    // the paths below. An empty chunk stops at the first test, so first() is not called on it.
    if (chunk.size() != 1 || chunk.first().size <= kMaxChunkBytes)
        return encodeMissingPartsBody(domain, chunk, apiKey, teamId);
    const PartMap::Part& part = chunk.first();
    if (!partCompresses(part)) {
        return RequestBody(MissingPartStream::storedSize(domain, part, apiKey, teamId),
                           [domain, part, apiKey, teamId]() -> SingleSendBody::Source {
                               auto stream = std::make_shared<MissingPartStream>(
                                   domain, part, apiKey, teamId, false);
                               return [stream] { return stream->next(); };
                           });
    }
    MissingPartStream stream(domain, part, apiKey, teamId, true);
    const SpoolFile spool = spoolInto(spoolFolder, stream);
    return RequestBody(QFileInfo(*spool).size(), [spool]() -> SingleSendBody::Source {
        auto file = std::make_shared<QFile>(*spool);
        if (!file->open(QIODevice::ReadOnly))
            throw FileSystemException(QStringLiteral("Cannot read the spool file"), *spool,
                                      file->errorString());
        // Holding spool here keeps the file on disk while this source reads it, even if the
        // RequestBody is gone.
        return [spool, file] { return file->read(kSpoolRead); };
    });
}

} // namespace vok
