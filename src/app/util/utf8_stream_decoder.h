#pragma once

#include <QByteArray>
#include <QString>

namespace vok {

// The length of the UTF-8 sequence that lead starts, or 0 when no sequence starts with it.
int utf8SequenceLength(unsigned char lead);

// Decodes a byte stream as UTF-8 piece by piece. A character whose bytes are split across two
// pieces comes out whole with the second one. A piece that holds bytes that are not UTF-8 is
// dropped whole, and decoding goes on with the next piece.
class Utf8StreamDecoder {
public:
    // The text of this piece, or an empty text when it was dropped or ends mid-character.
    QString decode(const QByteArray& piece);

private:
    QByteArray m_pending; // the start of a character that the next piece completes
};

} // namespace vok
