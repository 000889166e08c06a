#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace vok {

// One gzip member (RFC 1952) made of two runs of input: first bytes that travel as they are, in
// stored deflate blocks (content that would not get smaller, so deflate's search for matches
// would be wasted), then bytes that are compressed together with libdeflate as the stream's last
// blocks. Any gunzip reads it as one ordinary member.
class GzipMemberWriter {
public:
    // expectedSize: about how many bytes the member will hold, to size the output once.
    explicit GzipMemberWriter(qsizetype expectedSize = 0);

    // Appends data in stored blocks. Small pieces share a block.
    void appendStored(QByteArrayView data);
    // Compresses data at level (libdeflate's 1 to 12) after everything stored, ends the member
    // and hands it over. Nothing may be appended after.
    QByteArray finish(QByteArrayView data, int level);

private:
    void closeStoredBlock();
    // Counts data into the trailer's CRC-32 and length.
    void addToCheck(QByteArrayView data);

    QByteArray m_output;
    qsizetype m_openBlock = -1; // where the header of the stored block being filled starts
    quint32 m_crc = 0;
    quint64 m_length = 0;
    bool m_finished = false;
};

} // namespace vok
