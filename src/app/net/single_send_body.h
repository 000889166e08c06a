#pragma once

#include <exception>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QIODevice>
#include <QString>

namespace vok {

// A request body that the HTTP layer may read once and never rewind. Qt's HTTP code sends a
// request again on its own, at once and up to three times, when a kept-alive connection closes
// before the answer; it rewinds the body for that. With this body the rewind fails (Qt then ends
// the reply with ContentReSendError), so every new send of a request is one that its caller
// decides on, logs and paces. Rewinding before a byte was read is allowed: Qt does that when
// the connection it picked was closed before anything went out.
//
// The body is held whole, or made while it goes out by a source that gives its next bytes (an
// empty piece at its end): then a source that fails, or gives other than size bytes in all,
// fails the read, so the request is abandoned before its last byte, and failure holds why.
class SingleSendBody : public QIODevice {
    Q_OBJECT
public:
    using Source = std::function<QByteArray()>;

    explicit SingleSendBody(QByteArray body, QObject* parent = nullptr);
    SingleSendBody(qint64 size, Source source, std::shared_ptr<std::exception_ptr> failure,
                   QObject* parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    bool seek(qint64 position) override;
    bool reset() override { return seek(0); }

    // Whether a rewind was asked for after the body had gone out, and refused.
    bool refusedRewind() const { return m_refusedRewind; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 fail(std::exception_ptr why);

    QByteArray m_body; // all of it, or the source's piece being read
    qint64 m_size = 0;
    qint64 m_offset = 0; // of the whole body
    qsizetype m_pieceOffset = 0;
    Source m_source;
    std::shared_ptr<std::exception_ptr> m_failure;
    bool m_sourceDone = false;
    bool m_read = false;
    bool m_refusedRewind = false;
};

} // namespace vok
