#pragma once

#include <functional>
#include <optional>

#include <QByteArrayView>
#include <QString>

namespace vok {

// What the unpacking of the runtime's archive accepts. The archive comes from the network: an
// entry's declared size is not trusted, and a small archive may unpack to an enormous file.
struct ArchiveLimits {
    // The largest executable taken, and the largest archive downloaded (Bun is about 100 MiB,
    // its archive about 40).
    qint64 maxBytes = 512LL * 1024 * 1024;
    // The most bytes unpacked per compressed byte of the entry (Bun packs about 3 to 1).
    qint64 maxRatio = 100;
    // Entries up to this size are taken whatever their ratio.
    qint64 ratioFloorBytes = 1024 * 1024;
};

// The checksum that a release lists for fileName in its SHASUMS256.txt ("<hex>  <name>" lines),
// lowercase; none when the list does not name the file or names it with something that is not
// 64 hexadecimal digits.
std::optional<QString> listedChecksum(QByteArrayView sums, const QString& fileName);

// Unpacks the first entry of the ZIP archive at archivePath whose name is name or ends in "/" +
// name into executablePath, in pieces, and makes it executable. The file appears under its name
// only once complete. Returns false when no entry matches (nothing written). Throws Exception
// when the archive cannot be read or an entry exceeds limits, FileSystemException when the
// file cannot be written.
bool extractBinaryFromArchive(const QString& archivePath, const QString& executablePath,
                              const QString& name, const ArchiveLimits& limits = {});

// The same on an archive in memory, handing each unpacked piece to sink instead of a file.
bool extractBinaryFromArchiveData(QByteArrayView archive, const QString& name,
                                  const std::function<void(QByteArrayView)>& sink,
                                  const ArchiveLimits& limits = {});

} // namespace vok
