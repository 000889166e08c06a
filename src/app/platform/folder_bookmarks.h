#pragma once

#include <QString>

#include <QCoroTask>

namespace vok {

// Remembers access to folders that the user chose, across runs. A bookmark is an opaque text;
// resolving it gives the folder back, and starting access on that folder grants it until the
// process ends. Failures are thrown as Exception.
class FolderBookmarks {
public:
    virtual ~FolderBookmarks() = default;
    virtual QCoro::Task<QString> createBookmark(QString folderPath) = 0;
    virtual QCoro::Task<QString> resolveBookmark(QString bookmark) = 0;
    virtual QCoro::Task<void> startAccessing(QString folderPath) = 0;
};

} // namespace vok
