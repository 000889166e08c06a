#pragma once

#include <QString>

namespace vok::host {

// Files of a data folder put into another one (a backup, or a data folder restored from one),
// as they were: their mode, their times and, where the system allows it (as root), their owner.
// A private key is never readable by others on its way. A file that is there already is never
// replaced.
class FileCopy {
public:
    enum class Outcome { linked, copied, missing };

    // A new file at to with the content of from. Gives missing when from is not there; throws
    // FileSystemException for any other failure, leaving nothing at to.
    static Outcome copy(const QString& from, const QString& to);
    // A hard link at to of the file from where the file system allows it (both are on one, and
    // it has links), else a copy. Only for files that never change once in place: the two
    // names are then one file.
    static Outcome linkOrCopy(const QString& from, const QString& to);
    // A new folder at to with the mode and owner of the folder from; none of its content. Throws
    // FileSystemException, leaving nothing at to.
    static void makeFolderLike(const QString& from, const QString& to);
    // Gives the file or folder at to the mode and owner of from.
    static void takeAttributes(const QString& from, const QString& to);
};

} // namespace vok::host
