#pragma once

#include <cerrno>
#include <cstring>
#include <utility>

#include <QString>

#include "util/errors.h"

namespace vok::host {

// The system's reason for the last call that failed (errno), in words.
inline QString lastSystemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A failure of the service's own storage (its parts or its metadata). The system's reason is
// kept apart from the path, so that a client can be told why a call failed without being told
// where the service keeps its data.
class StorageException : public FileSystemException {
public:
    StorageException(QString message, QString path, QString reason)
        : FileSystemException(std::move(message), std::move(path), reason),
          m_reason(std::move(reason)) {}
    const QString& reason() const { return m_reason; }

private:
    QString m_reason;
};

// The disk (or the quota) has no room for what was sent.
class StorageFullException : public StorageException {
public:
    using StorageException::StorageException;
};

// The metadata database was removed or replaced under the running service: what it wrote now
// would go to a file that nobody opens again, so it writes nothing until it is restarted.
class MetadataGoneException : public StorageException {
public:
    using StorageException::StorageException;
};

} // namespace vok::host
