#pragma once

#include <cstddef>

struct libdeflate_compressor;

namespace vok {

// A libdeflate compressor at one level (1 to 12), freed with the object. Compresses whole buffers
// into raw deflate streams.
class DeflateCompressor {
public:
    explicit DeflateCompressor(int level);
    ~DeflateCompressor();
    DeflateCompressor(const DeflateCompressor&) = delete;
    DeflateCompressor& operator=(const DeflateCompressor&) = delete;

    // The most bytes that compressing size bytes can take.
    size_t bound(size_t size) const;
    // Compresses size bytes of input into output; the length written, or 0 when it does not fit
    // in room bytes.
    size_t compress(const void* input, size_t size, void* output, size_t room) const;

private:
    libdeflate_compressor* m_compressor;
};

} // namespace vok
