/*
 * Unpacks one named executable from a ZIP archive with libzip and looks up a file's checksum in a
 * release's list. Both public unpacking functions open an archive, from a path or from memory, and
 * hand it to extractEntry, which finds the entry, counts the bytes it really yields against
 * ArchiveLimits and passes them to a sink. For an archive on disk that sink writes to a QSaveFile,
 * so a failure midway leaves the final name untouched.
 */
#include "services/bun_archive.h"

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QScopeGuard>

#include "util/errors.h"

namespace vok {

namespace {

constexpr qint64 kPieceBytes = 256 * 1024;
constexpr qint64 kMiB = 1024 * 1024;

// zip_open reports a failure as a bare code, so an error object is built from it just for its
// text. The text is copied into a QString before zip_error_fini, which may free it.
QString zipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// Whole mebibytes read as MiB, other sizes as plain bytes: 536870912 gives "512 MiB", 1000000
// gives "1000000 bytes".
QString sizeText(qint64 bytes) {
    return bytes % kMiB == 0 ? QStringLiteral("%1 MiB").arg(bytes / kMiB)
                             : QStringLiteral("%1 bytes").arg(bytes);
}

// Reads the matching entry of an open archive into sink, piece by piece, within limits.
// compressedBound: the most compressed bytes there can be (the archive's size).
bool extractEntry(zip_t* archive, const QString& name, qint64 compressedBound,
                  const std::function<void(QByteArrayView)>& sink, const ArchiveLimits& limits) {
    // With the slash in front, "bun" matches "bun-linux-x64/bun" but not "other-bun".
    const QString suffix = u'/' + name;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* rawName = zip_get_name(archive, index, 0);
        if (!rawName)
            continue;
        const QString entryName = QString::fromUtf8(rawName);
        if (entryName != name && !entryName.endsWith(suffix))
            continue;
        const auto fail = [&name](const QString& reason) {
            return Exception(QStringLiteral("Failed to download %1: %2").arg(name, reason));
        };
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0)
            throw fail(QStringLiteral("cannot read %1 from the archive: %2")
                           .arg(entryName, QString::fromUtf8(zip_strerror(archive))));
        // The declared sizes only allow an early answer; what is read is counted below.
        if ((stat.valid & ZIP_STAT_SIZE) && stat.size > static_cast<zip_uint64_t>(limits.maxBytes))
            throw fail(QStringLiteral("the executable in the archive is larger than %1")
                           .arg(sizeText(limits.maxBytes)));
        // The entry's declared compressed size counts only when it is below the archive's size; a
        // larger claim falls back to the archive's size, so a false number cannot raise the ratio
        // limit beyond that.
        qint64 compressed = compressedBound;
        if ((stat.valid & ZIP_STAT_COMP_SIZE) &&
            stat.comp_size < static_cast<zip_uint64_t>(compressedBound))
            compressed = static_cast<qint64>(stat.comp_size);
        // With the defaults the floor applies up to 10485 compressed bytes (1048576 / 100): 10
        // bytes may still unpack to 1 MiB, while 20000 bytes may give 2000000. At 40 MiB the ratio
        // alone would allow 4000 MiB, and maxBytes is the tighter bound. maxRatio has to be above
        // zero, as it divides.
        const qint64 ratioBound = compressed > limits.ratioFloorBytes / limits.maxRatio
                                      ? compressed * limits.maxRatio
                                      : limits.ratioFloorBytes;

        zip_file_t* entry = zip_fopen_index(archive, index, 0);
        if (!entry)
            throw fail(QStringLiteral("cannot read %1 from the archive: %2")
                           .arg(entryName, QString::fromUtf8(zip_strerror(archive))));
        // Runs on every way out, and before the caller's guard discards the archive that the entry
        // belongs to.
        const auto closeEntry = qScopeGuard([entry] { zip_fclose(entry); });
        QByteArray piece(kPieceBytes, Qt::Uninitialized);
        qint64 total = 0;
        while (true) {
            const zip_int64_t read = zip_fread(entry, piece.data(), kPieceBytes);
            if (read < 0)
                throw fail(QStringLiteral("cannot read %1 from the archive: %2")
                               .arg(entryName, QString::fromUtf8(zip_file_strerror(entry))));
            if (read == 0)
                break;
            // Counted and checked before the sink gets the piece, so the sink never receives more
            // than either limit allows.
            total += read;
            if (total > limits.maxBytes)
                throw fail(QStringLiteral("the executable in the archive is larger than %1")
                               .arg(sizeText(limits.maxBytes)));
            if (total > ratioBound)
                throw fail(QStringLiteral("the archive unpacks to more than %1 times its size")
                               .arg(limits.maxRatio));
            sink(QByteArrayView(piece.constData(), read));
        }
        // A mismatch shows only at the end, when the sink has already had every piece. A sink
        // therefore has to treat its data as provisional until extractEntry returns true, as the
        // QSaveFile does.
        if ((stat.valid & ZIP_STAT_SIZE) && static_cast<zip_uint64_t>(total) != stat.size)
            throw fail(QStringLiteral("%1 in the archive holds %2 bytes, not the %3 it declares")
                           .arg(entryName)
                           .arg(total)
                           .arg(stat.size));
        return true;
    }
    return false;
}

} // namespace

std::optional<QString> listedChecksum(QByteArrayView sums, const QString& fileName) {
    const QList<QByteArray> lines = sums.toByteArray().split('\n');
    for (const QByteArray& line : lines) {
        // simplified() turns the two spaces into one and drops a trailing carriage return, leaving
        // two fields. A file name with a space in it gives three and is passed over.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() != 2 || QString::fromUtf8(fields[1]) != fileName)
            continue;
        const QByteArray& hex = fields[0];
        const bool isHex =
            hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            });
        // The first line naming the file settles it: a malformed checksum there ends the search,
        // even if a later line has a proper one.
        if (!isHex)
            return std::nullopt;
        return QString::fromLatin1(hex).toLower();
    }
    return std::nullopt;
}

bool extractBinaryFromArchive(const QString& archivePath, const QString& executablePath,
                              const QString& name, const ArchiveLimits& limits) {
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &error);
    if (!archive)
        throw Exception(
            QStringLiteral("Cannot read the archive %1: %2").arg(archivePath, zipErrorText(error)));
    const auto closeArchive = qScopeGuard([archive] { zip_discard(archive); });

    // Empty until the first piece arrives, so that no folder or file is made when no entry matches
    // or the declared size is refused.
    std::optional<QSaveFile> file;
    const auto write = [&file, &executablePath](QByteArrayView piece) {
        if (!file) {
            QDir().mkpath(QFileInfo(executablePath).absolutePath());
            file.emplace(executablePath);
            if (!file->open(QIODevice::WriteOnly))
                throw FileSystemException(QStringLiteral("Cannot write file"), executablePath,
                                          file->errorString());
        }
        if (file->write(piece.data(), piece.size()) != piece.size())
            throw FileSystemException(QStringLiteral("Cannot write file"), executablePath,
                                      file->errorString());
    };
    // An exception from here destroys the uncommitted QSaveFile, which drops its temporary file
    // and leaves an older executable in place.
    if (!extractEntry(archive, name, QFileInfo(archivePath).size(), write, limits))
        return false;
    if (!file)
        write(QByteArrayView()); // an empty entry still makes a file
    // Set ahead of commit(), so the new file never appears under its final name without its
    // execute bits.
    file->setPermissions(file->permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                         QFileDevice::ExeOther);
    if (!file->commit())
        throw FileSystemException(QStringLiteral("Cannot write file"), executablePath,
                                  file->errorString());
    return true;
}

bool extractBinaryFromArchiveData(QByteArrayView data, const QString& name,
                                  const std::function<void(QByteArrayView)>& sink,
                                  const ArchiveLimits& limits) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It is read in place, so data has to stay valid
    // until the archive is discarded on leaving this function.
    zip_source_t* source =
        zip_source_buffer_create(data.data(), static_cast<zip_uint64_t>(data.size()), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw Exception(QStringLiteral("Cannot read the archive"));
    }
    // On success the archive takes over the source, and zip_discard releases both. On failure the
    // source still belongs to this function, hence the zip_source_free below.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        const QString reason = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        zip_source_free(source);
        throw Exception(QStringLiteral("Cannot read the archive: ") + reason);
    }
    zip_error_fini(&error);
    const auto closeArchive = qScopeGuard([archive] { zip_discard(archive); });
    return extractEntry(archive, name, data.size(), sink, limits);
}

} // namespace vok
