/*
 * Writes the entries to an archive in a temporary folder through libzip, then returns the finished
 * file's bytes; a failed open or close gives an empty array.
 */
#include "support/zip_builder.h"

#include <zip.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/test_environment.h"

namespace vok::test {

QByteArray makeZip(const std::vector<std::pair<QString, QByteArray>>& entries) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("archive.zip"));
    int error = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return {};
    for (const auto& [name, content] : entries) {
        // The final 0 leaves the bytes with entries: libzip does not free them.
        zip_source_t* source = zip_source_buffer(archive, content.constData(),
                                                 static_cast<zip_uint64_t>(content.size()), 0);
        zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    }
    // The buffers must stay alive until the archive is written, which happens here.
    if (zip_close(archive) != 0)
        return {};
    // Must be read before dir is destroyed, which deletes the file.
    return readFile(path);
}

} // namespace vok::test
