#pragma once

#include <QString>

namespace vok {
class FileSystemException;
}

namespace vok::host {

// How a failure of the service's storage is answered: 507 when the disk is full, 503 when the
// metadata database was removed under the running service, 500 for any other. The answer says
// what failed and why; the path goes only to the service's log (standard error), since the
// caller may not even hold a key yet.
struct StorageFailure {
    int status = 500;
    QString reason;

    // Logs error with its path and gives its answer.
    static StorageFailure of(const FileSystemException& error);
};

} // namespace vok::host
