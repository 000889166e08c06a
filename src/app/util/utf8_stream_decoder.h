#pragma once

#include <QByteArray>
#include <QString>

namespace vok {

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
