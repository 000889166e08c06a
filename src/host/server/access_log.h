#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <QString>

namespace vok::host {

// One line per answered request in the combined log format that log tools read:
//   CLIENT - - [10/Oct/2024:13:55:36 +0200] "GET /docs/ HTTP/1.1" 200 2326 "REFERER" "AGENT"
// The event loops only queue their lines; a thread of the log's own writes them out several
// times a second, so that a slow disk never holds up an answer. What is queued is bounded: while
// the disk does not keep up, lines beyond the bound are left out and counted, and the count is
// told on standard error once writing goes again. reopen() opens the file again by its path,
// after logrotate renamed it.
//
// A key request's poll carries its secret in its query string: its line has the path alone.
class AccessLog {
public:
    // Bytes of lines that may wait to be written.
    static constexpr std::size_t kQueueBytes = 4 << 20;

    struct Entry {
        std::string_view client; // the client's address
        std::string_view method;
        std::string_view target; // as it was asked for
        unsigned version = 11;   // HTTP/1.1
        int status = 0;
        std::uint64_t bytes = 0; // of the answer's body
        std::string_view referer;
        std::string_view userAgent;
    };

    // Appends to the file at path, made if missing; "-" is standard output. Throws
    // FileSystemException naming the path and why when it cannot be opened.
    explicit AccessLog(const QString& path);
    // Writes what waits, then ends.
    ~AccessLog();
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    // Queues entry's line, at the time it is now; from any thread.
    void write(const Entry& entry);
    // Has the file opened again by its path before the next lines are written; from any thread.
    void reopen();
    // Lines left out so far.
    std::uint64_t dropped() const;

    // A request's target as logs show it: a key request's poll
    // (/api/0/request-key/poll/CODE?secret=...) without its query, in any form it is asked for.
    static std::string_view shownTarget(std::string_view target);
    // entry's line at local time when, with its newline.
    static std::string line(const Entry& entry, const std::tm& when);

private:
    void run();
    // Writes text to the file whole; false when the file failed, told on standard error.
    bool writeOut(std::string_view text);
    void openAgain();

    bool toStandardOutput() const { return m_path == QLatin1String("-"); }

    const QString m_path;
    int m_fd = -1; // only the writing thread changes it once it runs
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_queue;   // lines waiting
    std::string m_writing; // lines being written, outside the lock
    std::uint64_t m_dropped = 0;
    std::uint64_t m_droppedTold = 0; // of m_dropped, what standard error was told of
    bool m_reopen = false;
    bool m_stopping = false;
    bool m_failing = false; // the last write failed (told once until one succeeds)
    std::thread m_thread;
};

} // namespace vok::host
