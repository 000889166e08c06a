#include "util/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "util/errors.h"

namespace vok {

void writeFileAtomically(const QString& path, QByteArrayView content) {
    // QSaveFile writes a temporary file in the same folder, syncs it and renames it over path
    // on commit; a failed or abandoned one removes its temporary file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemException(QStringLiteral("Cannot open file"), path, file.errorString());
    if (file.write(content.data(), content.size()) != content.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        throw FileSystemException(QStringLiteral("Cannot write file"), path, error);
    }
    if (!file.commit())
        throw FileSystemException(QStringLiteral("Cannot write file"), path, file.errorString());
    // The rename lives in the folder: synced too, so that a power cut after a save does not
    // bring the old name back. A folder that cannot be synced is no reason to fail the save.
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

} // namespace vok
