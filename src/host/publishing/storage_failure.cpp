/*
 * Turns a storage exception into a status and a reason, testing the most specific causes first and
 * logging every error before it does.
 */
#include "host/publishing/storage_failure.h"

#include <QDebug>

#include "host/publishing/status_codes.h"
#include "host/storage/storage_exception.h"

namespace vok::host {

StorageFailure StorageFailure::of(const FileSystemException& error) {
    qWarning().noquote() << "Storage failure:" << error.displayText();
    if (dynamic_cast<const MetadataGoneException*>(&error))
        return {kUnavailable, error.message()};
    // Null for an error of another type, which then gets no suffix; a reason such as "quota"
    // becomes " (quota)".
    const auto* storage = dynamic_cast<const StorageException*>(&error);
    const QString why = storage && !storage->reason().isEmpty()
                            ? QStringLiteral(" (%1)").arg(storage->reason())
                            : QString();
    if (dynamic_cast<const StorageFullException*>(&error))
        return {kInsufficientStorage,
                QStringLiteral("%1 on the service's disk%2").arg(error.message(), why)};
    return {
        kServerError,
        QStringLiteral("The service could not use its storage: %1%2").arg(error.message(), why)};
}

} // namespace vok::host
