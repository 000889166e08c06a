#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include "host/protocol/cbor_head.h"

namespace vok::host {

// Follows the heads of a call's body, one CBOR map of small-number keys to text or byte strings,
// as its bytes unpack, so that a body is judged by what it declares before the rest of it
// unpacks: a string longer than the body may be is refused at its head, the memory that the
// declared strings need can be asked for at once, and nothing may follow the map. What the
// values hold is for the reader of the whole body to judge.
class RequestOutline {
public:
    explicit RequestOutline(qint64 maxBytes) : m_maxBytes(maxBytes) {}

    // The next unpacked bytes. Throws FormatException for a body that is no such map, and
    // TooLargeException for a string that would take it past maxBytes.
    void take(QByteArrayView bytes);
    // Where the body ends at least, by what its heads declared so far.
    qint64 declaredEnd() const { return m_offset + qint64(m_contentLeft); }

private:
    enum class Expect { map, key, value, chunk, content, done };

    void onHead();
    void string(quint64 length);
    void entryEnded();

    qint64 m_maxBytes;
    Expect m_expect = Expect::map;
    CborHead m_head;
    qint64 m_offset = 0;       // bytes taken so far
    quint64 m_contentLeft = 0; // of the string being skipped
    quint64 m_entriesLeft = 0;
    bool m_indefiniteMap = false;
    unsigned m_stringMajor = 0; // of an indefinite-length string's chunks
};

} // namespace vok::host
