#pragma once

#include <termios.h>

#include <optional>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoroTask>

class QSocketNotifier;

namespace vok {

// Reads one line from a file descriptor (standard input) without blocking the event loop, so
// that SIGINT and SIGTERM are still handled while it waits for a person to type. On a terminal
// what is typed can be kept off the screen; the terminal is set back however the read ends.
class LineReader : public QObject {
    Q_OBJECT
public:
    explicit LineReader(int fd, QObject* parent = nullptr);
    ~LineReader() override;

    // The first line, without its line break (and a carriage return before it). None when the
    // input ends before any character, or when cancel() ends the read. Throws Exception when
    // the descriptor cannot be read. One read per reader.
    QCoro::Task<std::optional<QString>> readLine(bool hideTyping);

    // Ends a read in progress, which then gives none.
    void cancel();

    bool isTerminal() const;

signals:
    void finished();

private:
    void readAvailable();
    void finish();
    void restoreTerminal();

    int m_fd;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer;
    bool m_done = false;
    bool m_complete = false; // a line break or the end of the input came
    bool m_cancelled = false;
    int m_error = 0;
    std::optional<termios> m_savedTerminal;
};

} // namespace vok
