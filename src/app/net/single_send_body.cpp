/*
 * Serves a request body to its reader from one of two places: a byte array held whole, or a piece
 * in m_body that the source refills when it is used up. m_offset counts over the whole body and
 * m_pieceOffset within m_body, and readData moves both together. The first byte handed out sets
 * m_read, and from then on seek accepts only the current position.
 */
#include "net/single_send_body.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "util/errors.h"

namespace vok {

SingleSendBody::SingleSendBody(QByteArray body, QObject* parent)
    : QIODevice(parent), m_body(std::move(body)), m_size(m_body.size()) {
    // Unbuffered: QIODevice would otherwise read ahead into a buffer of its own, and the body
    // is in memory already.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

SingleSendBody::SingleSendBody(qint64 size, Source source,
                               std::shared_ptr<std::exception_ptr> failure, QObject* parent)
    : QIODevice(parent), m_size(size), m_source(std::move(source)), m_failure(std::move(failure)) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool SingleSendBody::seek(qint64 position) {
    if (position < 0 || position > m_size)
        return false;
    if (position != m_offset) {
        if (m_read) {
            m_refusedRewind = true;
            return false;
        }
        if (m_source)
            return false; // a source gives its bytes in order only
        m_offset = position;
        m_pieceOffset = static_cast<qsizetype>(position);
    }
    return QIODevice::seek(position);
}

qint64 SingleSendBody::fail(std::exception_ptr why) {
    // The text is taken first, because why may be moved from on the way out.
    setErrorString(displayText(why));
    if (m_failure)
        *m_failure = std::move(why);
    return -1;
}

qint64 SingleSendBody::readData(char* data, qint64 maxSize) {
    if (m_source) {
        // An empty piece sets m_sourceDone, which ends the loop and keeps the source from being
        // called again.
        while (m_pieceOffset == m_body.size() && !m_sourceDone) {
            try {
                m_body = m_source();
            } catch (...) {
                return fail(std::current_exception());
            }
            m_pieceOffset = 0;
            m_sourceDone = m_body.isEmpty();
        }
        const qint64 left = m_body.size() - m_pieceOffset;
        // Checked before anything is copied: with m_size 10 and 8 bytes given out, a piece of 3
        // makes 11 and fails whole, and a source that ends at 8 fails too.
        if (m_offset + left > m_size || (m_sourceDone && m_offset != m_size))
            return fail(std::make_exception_ptr(Exception(
                QStringLiteral("The request body came out other than %1 bytes long").arg(m_size))));
    }
    const qint64 count = std::min<qint64>(maxSize, m_body.size() - m_pieceOffset);
    if (count <= 0)
        return 0;
    std::memcpy(data, m_body.constData() + m_pieceOffset, static_cast<size_t>(count));
    m_pieceOffset += static_cast<qsizetype>(count);
    m_offset += count;
    m_read = true;
    return count;
}

} // namespace vok
