/*
 * Formats request lines on the callers' threads and appends them from a single writing thread.
 * write() queues a line or counts it as dropped, and run() swaps the queue into m_writing and
 * writes it with the lock released. m_mutex guards the queue, the drop counters and the stop and
 * reopen flags; m_fd, m_writing and m_failing need no lock, since the writing thread alone uses
 * them from its start until it is joined.
 */
#include "host/server/access_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include <QDebug>
#include <QFile>

#include "util/errors.h"

namespace vok::host {

namespace {

// How long lines wait to be written together; a queue of kWriteSoon bytes is written at once.
constexpr auto kFlushEvery = std::chrono::milliseconds(100);
constexpr std::size_t kWriteSoon = 64 * 1024;

// Fixed English names, which a locale cannot change as it would those of strftime.
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// text as a quoted field of the line may hold it: quotes, backslashes, control characters and
// bytes beyond ASCII as \xHH, so that no client can end a field or a line, or forge one.
void appendEscaped(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        // A plain char may be negative, which would break the comparisons and the index into kHex;
        // as unsigned, a quote (0x22) gives \x22.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
}

void appendField(std::string& out, std::string_view text) {
    out += '"';
    if (text.empty())
        out += '-';
    else
        appendEscaped(out, text);
    out += '"';
}

void appendTwoDigits(std::string& out, int value) {
    out += char('0' + value / 10 % 10);
    out += char('0' + value % 10);
}

// The local time now, worked out once a second on each thread.
const std::tm& localNow() {
    // No time yet, so that a thread's first call fills local; the reference returned is to the
    // thread's own copy, which its next call may change.
    thread_local std::time_t second = -1;
    thread_local std::tm local{};
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        localtime_r(&now, &local);
        second = now;
    }
    return local;
}

int openForAppending(const QString& path) {
    // With O_APPEND each write lands at the file's current end, even after something else has
    // appended to it or truncated it.
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                  0640);
}

} // namespace

AccessLog::AccessLog(const QString& path) : m_path(path) {
    m_fd = toStandardOutput() ? STDOUT_FILENO : openForAppending(m_path);
    if (m_fd < 0)
        throw FileSystemException(QStringLiteral("Cannot open the access log"), m_path,
                                  osErrorText(errno));
    // Started last, when m_fd is set and every other member is built; if the open fails, there is
    // no thread to join.
    m_thread = std::thread([this] { run(); });
}

AccessLog::~AccessLog() {
    {
        const std::lock_guard lock(m_mutex);
        // Set under the lock, or the writer could check its condition, miss the change and then
        // sleep through the notification.
        m_stopping = true;
    }
    m_wake.notify_one();
    // The writer still needs m_fd to write what is queued, so the file is closed only after it
    // ends.
    m_thread.join();
    if (m_fd != STDOUT_FILENO)
        ::close(m_fd);
}

std::string AccessLog::line(const Entry& entry, const std::tm& when) {
    std::string out;
    out.reserve(160 + entry.target.size() + entry.referer.size() + entry.userAgent.size());
    out += entry.client;
    out += " - - [";
    appendTwoDigits(out, when.tm_mday);
    out += '/';
    out += kMonthNames[std::clamp(when.tm_mon, 0, 11)];
    out += '/';
    out += std::to_string(when.tm_year + 1900);
    out += ':';
    appendTwoDigits(out, when.tm_hour);
    out += ':';
    appendTwoDigits(out, when.tm_min);
    out += ':';
    appendTwoDigits(out, when.tm_sec);
    // Minutes east of UTC, with the sign written apart from the digits: -12600 seconds are -210
    // minutes, written as -0330.
    const long offset = when.tm_gmtoff / 60;
    out += offset < 0 ? " -" : " +";
    appendTwoDigits(out, int(std::abs(offset) / 60));
    appendTwoDigits(out, int(std::abs(offset) % 60));
    out += "] \"";
    appendEscaped(out, entry.method);
    out += ' ';
    appendEscaped(out, shownTarget(entry.target));
    out += entry.version == 10 ? " HTTP/1.0\" " : " HTTP/1.1\" ";
    out += std::to_string(entry.status);
    out += ' ';
    out += std::to_string(entry.bytes);
    out += ' ';
    appendField(out, entry.referer);
    out += ' ';
    appendField(out, entry.userAgent);
    out += '\n';
    return out;
}

std::string_view AccessLog::shownTarget(std::string_view target) {
    const std::size_t mark = target.find('?');
    // Only the part before the query is searched, so a query that merely contains this path leaves
    // the target whole.
    if (mark != std::string_view::npos &&
        target.substr(0, mark).find("/request-key/poll/") != std::string_view::npos)
        return target.substr(0, mark);
    return target;
}

void AccessLog::write(const Entry& entry) {
    // Formatted before the lock is taken, so that callers hold up each other and the writer only
    // for the append.
    const std::string text = line(entry, localNow());
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        if (m_queue.size() + text.size() > kQueueBytes) {
            ++m_dropped;
            return;
        }
        // The first line that waits, and enough lines to write at once, wake the writer.
        wake = m_queue.empty() ||
               (m_queue.size() < kWriteSoon && m_queue.size() + text.size() >= kWriteSoon);
        m_queue += text;
    }
    // Lines between the two thresholds wake nobody: with 65,000 bytes queued, a line of 600 passes
    // 65,536 and notifies, and the next one does not.
    if (wake)
        m_wake.notify_one();
}

void AccessLog::reopen() {
    {
        const std::lock_guard lock(m_mutex);
        m_reopen = true;
    }
    m_wake.notify_one();
}

std::uint64_t AccessLog::dropped() const {
    const std::lock_guard lock(m_mutex);
    return m_dropped;
}

void AccessLog::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Nothing to do: no wake at all. Then the lines that come gather for a moment.
        m_wake.wait(lock, [this] { return m_stopping || m_reopen || !m_queue.empty(); });
        m_wake.wait_for(lock, kFlushEvery,
                        [this] { return m_stopping || m_reopen || m_queue.size() >= kWriteSoon; });
        // A stop with lines still queued goes round once more to write them.
        if (m_stopping && m_queue.empty())
            return;
        // Taken and cleared under the lock, so a reopen() that comes during the write below counts
        // for the next round.
        const bool reopen = std::exchange(m_reopen, false);
        const std::uint64_t left = m_dropped - m_droppedTold;
        m_droppedTold = m_dropped;
        m_writing.clear();
        // m_writing is emptied first, or the swap would put lines already written back into the
        // queue; swapping also lets both buffers keep their capacity.
        m_writing.swap(m_queue);
        lock.unlock();
        if (reopen)
            openAgain();
        if (left > 0)
            qWarning().noquote() << "The access log" << m_path
                                 << "fell behind (its disk is slow or full):" << left
                                 << "lines were left out";
        const bool written = m_writing.empty() || writeOut(m_writing);
        // A failed batch is not queued again, so a broken disk cannot keep the destructor waiting
        // for an empty queue.
        lock.lock();
        if (!written) {
            // Told as a failure of the file: not again as lines left out.
            const auto lost = std::uint64_t(std::count(m_writing.begin(), m_writing.end(), '\n'));
            m_dropped += lost;
            m_droppedTold += lost;
        }
    }
}

// write() may take only part of the text: of 100 bytes with 60 taken, the loop goes on with the
// last 40.
bool AccessLog::writeOut(std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(m_fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (!m_failing)
                qWarning().noquote() << "Cannot write the access log" << m_path
                                     << "(OS Error:" << osErrorText(errno) + u')';
            m_failing = true;
            return false;
        }
        text.remove_prefix(std::size_t(wrote));
    }
    if (std::exchange(m_failing, false))
        qWarning().noquote() << "The access log" << m_path << "is written again";
    return true;
}

void AccessLog::openAgain() {
    if (toStandardOutput())
        return;
    // Opened before the old descriptor is closed, so that a failure leaves m_fd usable.
    const int fd = openForAppending(m_path);
    if (fd < 0) {
        qWarning().noquote() << "Cannot open the access log" << m_path
                             << "again; its lines go on to the file it had open (OS Error:"
                             << osErrorText(errno) + u')';
        return;
    }
    ::close(m_fd);
    m_fd = fd;
}

} // namespace vok::host
