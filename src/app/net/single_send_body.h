#pragma once

#include <QByteArray>
#include <QIODevice>

namespace vok {

// A request body that the HTTP layer may read once and never rewind. Qt's HTTP code sends a
// request again on its own, at once and up to three times, when a kept-alive connection closes
// before the answer; it rewinds the body for that. With this body the rewind fails (Qt then ends
// the reply with ContentReSendError), so every new send of a request is one that its caller
// decides on, logs and paces. Rewinding before a byte was read is allowed: Qt does that when
// the connection it picked was closed before anything went out.
class SingleSendBody : public QIODevice {
    Q_OBJECT
public:
    explicit SingleSendBody(QByteArray body, QObject* parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_body.size(); }
    bool seek(qint64 position) override;
    bool reset() override { return seek(0); }

    // Whether a rewind was asked for after the body had gone out, and refused.
    bool refusedRewind() const { return m_refusedRewind; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_body;
    qint64 m_offset = 0;
    bool m_read = false;
    bool m_refusedRewind = false;
};

} // namespace vok
