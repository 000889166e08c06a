#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QString>

#include "net/single_send_body.h"

namespace vok {

// A request body that can be sent more than once, each send reading it once: held whole, or
// made anew for every send by a source that a maker gives (for bodies too large to hold).
class RequestBody {
public:
    using SourceMaker = std::function<SingleSendBody::Source()>;

    RequestBody(QByteArray bytes) : m_bytes(std::move(bytes)), m_size(m_bytes.size()) {}
    RequestBody(qint64 size, SourceMaker makeSource)
        : m_size(size), m_makeSource(std::move(makeSource)) {}

    qint64 size() const { return m_size; }
    // A device for one send; failure is told why a source failed.
    SingleSendBody* open(std::shared_ptr<std::exception_ptr> failure) const {
        if (m_makeSource)
            return new SingleSendBody(m_size, m_makeSource(), std::move(failure));
        return new SingleSendBody(m_bytes);
    }

private:
    QByteArray m_bytes;
    qint64 m_size = 0;
    SourceMaker m_makeSource;
};

} // namespace vok
