#pragma once

#include <QByteArrayView>
#include <QString>

namespace vok {

// Replaces the file at path with content so that the old file stays whole until the new one is
// complete and on disk: written beside it, synced, renamed over it, and the rename synced. A
// full disk, a size limit or the process dying midway leaves the old file as it was. Throws
// FileSystemException.
void writeFileAtomically(const QString& path, QByteArrayView content);

} // namespace vok
