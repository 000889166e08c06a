#include "net/single_send_body.h"

#include <algorithm>
#include <cstring>

namespace vok {

SingleSendBody::SingleSendBody(QByteArray body, QObject* parent)
    : QIODevice(parent), m_body(std::move(body)) {
    // Unbuffered: QIODevice would otherwise read ahead into a buffer of its own, and the body
    // is in memory already.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool SingleSendBody::seek(qint64 position) {
    if (position < 0 || position > m_body.size())
        return false;
    if (m_read && position != m_offset) {
        m_refusedRewind = true;
        return false;
    }
    m_offset = position;
    return QIODevice::seek(position);
}

qint64 SingleSendBody::readData(char* data, qint64 maxSize) {
    const qint64 count = std::min(maxSize, m_body.size() - m_offset);
    if (count <= 0)
        return 0;
    std::memcpy(data, m_body.constData() + m_offset, static_cast<size_t>(count));
    m_offset += count;
    m_read = true;
    return count;
}

} // namespace vok
