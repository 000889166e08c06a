#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace vok {

// One regular file of the site being launched, open for reading. Opening never waits and never
// takes a terminal: should a pipe or a device have taken the file's place, it is refused.
class SiteFile {
public:
    // path: the file's name as the file system spells it. Throws FileSystemException "Cannot open
    // file" when it cannot be opened, "Cannot read file" when it is not a regular file.
    explicit SiteFile(QByteArray path);
    ~SiteFile();
    SiteFile(const SiteFile&) = delete;
    SiteFile& operator=(const SiteFile&) = delete;

    // Reads on from where the last read ended, up to size bytes; 0 at the end of the file.
    qsizetype readSome(char* into, qsizetype size);
    // Reads up to size bytes at offset; fewer only at the end of the file.
    qsizetype readAt(char* into, qsizetype size, qint64 offset) const;

private:
    [[noreturn]] void throwReadFailed(int error) const;

    QByteArray m_path;
    int m_fd = -1;
};

} // namespace vok
