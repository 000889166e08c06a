/*
 * Steps through a body's CBOR as a state machine that reads heads and merely counts past string
 * content, so no value is kept. take() feeds m_head, onHead() checks a whole head against what is
 * expected, and string() and entryEnded() choose what comes next. The state lasts between calls,
 * so the bytes may be split anywhere.
 */
#include "host/protocol/request_outline.h"

#include <algorithm>

#include "host/protocol/api_request.h"
#include "host/protocol/request_format.h"
#include "util/errors.h"

namespace vok::host {

void RequestOutline::take(QByteArrayView bytes) {
    const char* data = bytes.data();
    qsizetype size = bytes.size();
    while (size > 0) {
        if (m_expect == Expect::done)
            refuseRequest(QStringLiteral("bytes follow the map"));
        if (m_expect == Expect::content) {
            const qsizetype n = qsizetype(std::min<quint64>(m_contentLeft, quint64(size)));
            data += n;
            size -= n;
            m_offset += n;
            m_contentLeft -= quint64(n);
            if (m_contentLeft == 0)
                entryEnded();
            continue;
        }
        const unsigned char byte = static_cast<unsigned char>(*data++);
        --size;
        ++m_offset;
        if (m_head.take(byte))
            onHead();
    }
}

void RequestOutline::onHead() {
    const unsigned major = m_head.major();
    const bool indefinite = m_head.indefinite();
    const quint64 value = m_head.value();
    switch (m_expect) {
    case Expect::map:
        if (major != 5)
            refuseRequest(QStringLiteral("the body is not one CBOR map"));
        m_indefiniteMap = indefinite;
        m_entriesLeft = value;
        // An empty definite map has no entry to finish it, so it is done at its head. For an
        // indefinite map m_entriesLeft gets 31 and is not used.
        m_expect = !indefinite && value == 0 ? Expect::done : Expect::key;
        break;
    case Expect::key:
        if (m_indefiniteMap && m_head.first() == CborHead::kBreak) {
            m_expect = Expect::done;
            break;
        }
        if (major != 0 || indefinite)
            refuseRequest(QStringLiteral("a key is not a small number"));
        m_expect = Expect::value;
        break;
    case Expect::value:
        if (major != 2 && major != 3)
            refuseRequest(QStringLiteral("a value is neither text nor bytes"));
        if (indefinite) {
            m_stringMajor = major;
            m_expect = Expect::chunk;
        } else {
            string(value);
        }
        break;
    case Expect::chunk:
        if (m_head.first() == CborHead::kBreak) {
            // Cleared first, as entryEnded() would otherwise take this for the end of a chunk and
            // wait for another.
            m_stringMajor = 0;
            entryEnded();
        } else if (major != m_stringMajor || indefinite) {
            refuseRequest(QStringLiteral("a string's chunk is not a string of its kind"));
        } else {
            string(value);
        }
        break;
    case Expect::content:
    case Expect::done:
        break;
    }
}

void RequestOutline::string(quint64 length) {
    // m_offset already includes this head: with m_maxBytes 100 and 40 bytes taken, a length of 60
    // passes and 61 is refused.
    if (length > quint64(m_maxBytes - m_offset))
        throw TooLargeException(
            QStringLiteral("Invalid request: the body unpacks to more than %1 bytes")
                .arg(m_maxBytes));
    m_contentLeft = length;
    // An empty string ends its entry at once, while an empty chunk leaves m_expect at chunk.
    if (length > 0)
        m_expect = Expect::content;
    else if (m_stringMajor == 0)
        entryEnded();
}

void RequestOutline::entryEnded() {
    // Only a chunk has ended, so the entry stays open until the break.
    if (m_stringMajor != 0) {
        m_expect = Expect::chunk;
        return;
    }
    if (!m_indefiniteMap && --m_entriesLeft == 0)
        m_expect = Expect::done;
    else
        m_expect = Expect::key;
}

} // namespace vok::host
