/*
 * Ties the lifetime of a libdeflate compressor to an object and passes the calls through to it.
 */
#include "protocol/deflate_compressor.h"

#include <libdeflate.h>

#include "util/errors.h"

namespace vok {

DeflateCompressor::DeflateCompressor(int level) : m_compressor(libdeflate_alloc_compressor(level)) {
    if (!m_compressor)
        throw Exception(QStringLiteral("Cannot start compression"));
}

DeflateCompressor::~DeflateCompressor() {
    libdeflate_free_compressor(m_compressor);
}

size_t DeflateCompressor::bound(size_t size) const {
    return libdeflate_deflate_compress_bound(m_compressor, size);
}

// A room of at least bound(size) rules out the 0 result, so callers size output with bound()
// first.
size_t DeflateCompressor::compress(const void* input, size_t size, void* output,
                                   size_t room) const {
    return libdeflate_deflate_compress(m_compressor, input, size, output, room);
}

} // namespace vok
