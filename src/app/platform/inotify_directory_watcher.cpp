/*
 * Turns the inotify events of one folder into changed signals. The constructor opens a
 * non-blocking descriptor and adds the watch; a socket notifier then calls readEvents from the
 * event loop when there is something to read. readEvents drains the descriptor, joins the two
 * halves of a rename by their cookie, and emits the collected changes in order after the last
 * read. When setup fails no notifier is made, so failed is all that such a watcher reports.
 */
#include "platform/inotify_directory_watcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <QSocketNotifier>
#include <QTimer>

namespace vok {

std::unique_ptr<DirectoryWatcher> DirectoryWatcher::create(const QString& folderPath) {
    return std::make_unique<InotifyDirectoryWatcher>(folderPath);
}

InotifyDirectoryWatcher::InotifyDirectoryWatcher(const QString& folderPath) {
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QString error;
    if (m_fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
    } else {
        // IN_ONLYDIR makes adding the watch fail when the path is not a folder.
        const uint32_t mask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_DELETE | IN_ONLYDIR;
        if (inotify_add_watch(m_fd, folderPath.toLocal8Bit().constData(), mask) < 0)
            error = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!error.isEmpty()) {
        const QString message = QStringLiteral("Cannot watch %1: %2").arg(folderPath, error);
        // Put off to the event loop because nobody can have connected to failed while the
        // constructor runs.
        QTimer::singleShot(0, this, [this, message] { emit failed(message); });
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InotifyDirectoryWatcher::readEvents);
}

InotifyDirectoryWatcher::~InotifyDirectoryWatcher() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void InotifyDirectoryWatcher::readEvents() {
    alignas(inotify_event) char buffer[16384];
    std::vector<DirectoryChange> changes;
    std::vector<uint32_t> moveCookies; // parallel to changes; 0 for anything but a move-out
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        // The descriptor does not block, so an empty queue makes read return -1 and ends the loop.
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Records vary in length with their name. The step comes before any continue, or a
            // skipped event would be read again forever.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0)
                continue;
            const QString name = QString::fromLocal8Bit(event->name);
            if (event->mask & IN_MOVED_TO) {
                bool paired = false;
                for (std::size_t i = 0; i < changes.size(); ++i) {
                    // Renaming a to b gives a move-out of a and a move-in of b with one cookie,
                    // say 7: the deletion noted for a becomes a single move from a to b.
                    if (moveCookies[i] == event->cookie) {
                        changes[i].kind = DirectoryChange::Kind::moved;
                        changes[i].destination = name;
                        moveCookies[i] = 0;
                        paired = true;
                        break;
                    }
                }
                // No move-out in this batch has the cookie, as when the entry came from another
                // folder, so it counts as new.
                if (!paired) {
                    changes.push_back({DirectoryChange::Kind::created, name, {}});
                    moveCookies.push_back(0);
                }
                continue;
            }
            DirectoryChange::Kind kind;
            uint32_t cookie = 0;
            if (event->mask & IN_CREATE) {
                kind = DirectoryChange::Kind::created;
            } else if (event->mask & IN_DELETE) {
                kind = DirectoryChange::Kind::deleted;
            } else if (event->mask & IN_MOVED_FROM) {
                // Until its other half arrives, a move-out looks like a deletion.
                kind = DirectoryChange::Kind::deleted;
                cookie = event->cookie;
            } else {
                kind = DirectoryChange::Kind::modified;
            }
            changes.push_back({kind, name, {}});
            moveCookies.push_back(cookie);
        }
    }
    // Emitted only now, since a later event may still turn a noted deletion into a move.
    for (const DirectoryChange& change : changes)
        emit changed(change);
}

} // namespace vok
