#pragma once

#include <memory>

#include <QByteArray>
#include <QByteArrayView>

namespace vok {

class DeflateCompressor;

// One gzip member (RFC 1952) made of runs of input in the order they are given: bytes that
// travel as they are, in stored deflate blocks (content that would not get smaller, so deflate's
// search for matches would be wasted), and bytes that libdeflate compresses, a run at a time.
// Any gunzip reads it as one ordinary member.
class GzipMemberWriter {
public:
    // What a member is made of around its content, for those that work out its size ahead.
    static constexpr qsizetype kHeaderBytes = 10;
    static constexpr qsizetype kTrailerBytes = 8;
    // The longest stored block that deflate allows, and the head of each.
    static constexpr qsizetype kMaxStoredBlock = 65535;
    static constexpr qsizetype kStoredBlockHeader = 5;

    // expectedSize: about how many bytes the member will hold, to size the output once.
    explicit GzipMemberWriter(qsizetype expectedSize = 0);
    ~GzipMemberWriter();
    GzipMemberWriter(const GzipMemberWriter&) = delete;
    GzipMemberWriter& operator=(const GzipMemberWriter&) = delete;

    // Appends data in stored blocks. Small pieces share a block.
    void appendStored(QByteArrayView data);
    // Appends data compressed at level (libdeflate's 1 to 12), as blocks that end on a byte
    // boundary and are not the stream's last, so that more of either kind can follow. Matches
    // are found within data only: a run should be long enough to compress well.
    void appendCompressed(QByteArrayView data, int level);
    // Compresses data at level as the stream's last blocks, ends the member and hands it over
    // (what takeWritten has not handed over yet). Nothing may be appended after.
    QByteArray finish(QByteArrayView data, int level);
    // Hands over the bytes made so far that will not change (all but a stored block still being
    // filled) and lets them go, so that a long member can be sent while it is made: the bytes
    // handed over later, and those of finish, follow them.
    QByteArray takeWritten();

private:
    void closeStoredBlock();
    // Compresses data at level onto the output as a whole deflate stream (its last block marked
    // final); gives where the stream starts in the output.
    qsizetype compress(QByteArrayView data, int level);
    const DeflateCompressor& compressor(int level);
    // Counts data into the trailer's CRC-32 and length.
    void addToCheck(QByteArrayView data);
    void ensureOpen() const;

    QByteArray m_output;
    std::unique_ptr<DeflateCompressor> m_compressor;
    int m_level = 0;
    qsizetype m_openBlock = -1; // where the header of the stored block being filled starts
    quint32 m_crc = 0;
    quint64 m_length = 0;
    bool m_finished = false;
};

} // namespace vok
