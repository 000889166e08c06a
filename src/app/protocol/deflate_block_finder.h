#pragma once

#include <QByteArrayView>

namespace vok {

// Where the blocks of a complete raw deflate stream (RFC 1951) lie, as far as a writer that
// goes on after the stream needs it: the stream's last block, whose "final" mark the writer
// clears, and the stream's end.
struct DeflateStreamEnd {
    qint64 lastBlockBit = 0; // where the last block's header starts, in bits from the start
    qint64 endBit = 0;       // the first bit after the last block's end
};

// Walks the stream block by block: stored blocks are skipped, and the symbols of Huffman blocks
// decoded only as far as needed to find where each block ends; nothing is unpacked, so it takes
// a fraction of inflating. Throws Exception for a stream that is not complete and well formed.
DeflateStreamEnd findDeflateStreamEnd(QByteArrayView stream);

} // namespace vok
