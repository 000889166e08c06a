#pragma once

#include <QString>

#include "platform/directory_watcher.h"

class QSocketNotifier;

namespace vok {

// inotify on one folder. Renames within the folder come as one move; an entry moved in from
// elsewhere counts as created and one moved away as deleted.
class InotifyDirectoryWatcher final : public DirectoryWatcher {
    Q_OBJECT
public:
    explicit InotifyDirectoryWatcher(const QString& folderPath);
    ~InotifyDirectoryWatcher() override;

private:
    void readEvents();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace vok
