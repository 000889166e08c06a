/*
 * Collects the bytes of one line as the event loop reports them. readLine() sets up the terminal
 * and the notifier, then waits for finished(); readAvailable() and cancel() both end the read
 * through finish(), after setting the fields from which readLine() works out its result.
 */
#include "cli/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QSocketNotifier>

#include <QCoroSignal>

#include "util/errors.h"

namespace vok {

LineReader::LineReader(int fd, QObject* parent) : QObject(parent), m_fd(fd) {}

LineReader::~LineReader() {
    restoreTerminal();
}

bool LineReader::isTerminal() const {
    return ::isatty(m_fd) == 1;
}

QCoro::Task<std::optional<QString>> LineReader::readLine(bool hideTyping) {
    if (hideTyping && isTerminal()) {
        termios settings = {};
        // The old settings are saved only when they could be read, and only then is echo turned
        // off.
        if (::tcgetattr(m_fd, &settings) == 0) {
            m_savedTerminal = settings;
            settings.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(m_fd, TCSAFLUSH, &settings);
        }
    }
    // One read() per notification: the notifier says at least a byte or the end is there, so the
    // read returns at once, and the descriptor (shared with the shell) stays blocking.
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LineReader::readAvailable);
    // After an earlier cancel() the signal has already gone out, and waiting for it would not end.
    if (!m_done) {
        auto ended = qCoro(this, &LineReader::finished);
        co_await ended;
    }
    if (m_error != 0)
        throw Exception(QStringLiteral("Cannot read standard input: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(m_error))));
    // A blank line is complete and gives an empty string, not none.
    if (m_cancelled || (m_buffer.isEmpty() && !m_complete))
        co_return std::nullopt;
    QByteArray line = m_buffer;
    if (line.endsWith('\r'))
        line.chop(1);
    co_return QString::fromUtf8(line);
}

void LineReader::readAvailable() {
    if (m_done)
        return;
    char chunk[4096];
    const ssize_t count = ::read(m_fd, chunk, sizeof chunk);
    if (count < 0) {
        // The notifier stays enabled, so the read is tried again.
        if (errno == EINTR || errno == EAGAIN)
            return;
        m_error = errno;
        finish();
        return;
    }
    if (count == 0) {
        // The end of the input: what came without a line break is the line.
        m_complete = !m_buffer.isEmpty();
        finish();
        return;
    }
    m_buffer.append(chunk, count);
    const qsizetype end = m_buffer.indexOf('\n');
    if (end >= 0) {
        // Bytes after the break are dropped: "one\ntwo" gives "one".
        m_buffer.truncate(end);
        m_complete = true;
        finish();
    }
}

void LineReader::cancel() {
    if (m_done)
        return;
    m_cancelled = true;
    finish();
}

// State and terminal are settled before the signal, since it resumes readLine().
void LineReader::finish() {
    m_done = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    restoreTerminal();
    emit finished();
}

// Does nothing the second time, so finish() and the destructor can both call it.
void LineReader::restoreTerminal() {
    if (!m_savedTerminal)
        return;
    ::tcsetattr(m_fd, TCSAFLUSH, &*m_savedTerminal);
    m_savedTerminal.reset();
}

} // namespace vok
