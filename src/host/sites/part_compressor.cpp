#include "host/sites/part_compressor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include <blake3.h>
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <libdeflate.h>
#include <zlib.h>

#include "host/storage/part_name.h"

namespace vok::host {

namespace {

// Up to this size a part takes the slowest levels, which make the smallest forms: Brotli's 11
// makes about 1 MB a second, so a page, a stylesheet or a script is done within a second.
// Larger parts take levels ten times as fast, with a window of 4 MB for Brotli, whose memory
// grows with it.
constexpr qsizetype kBestUpTo = 1 << 20;
constexpr int kLargeWindowBits = 22;
// Brotli takes the part in slices of this size, with a look at stop between them.
constexpr qsizetype kBrotliSlice = 1 << 20;
// Pieces a form is decoded in.
constexpr std::size_t kDecodedPiece = 64 * 1024;

// The most bytes a form of size bytes may hold to be worth sending.
qsizetype worthwhile(qsizetype size) {
    return size - (size + 9) / 10;
}

std::optional<QByteArray> brotliForm(QByteArrayView content, const std::atomic_bool& stop) {
    const std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> state(
        BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
    if (!state)
        return std::nullopt;
    const bool best = content.size() <= kBestUpTo;
    // A window as large as the part finds every repeat in it; a larger one takes memory for
    // nothing.
    int window = BROTLI_MIN_WINDOW_BITS;
    while (window < (best ? BROTLI_MAX_WINDOW_BITS : kLargeWindowBits) &&
           (qsizetype(1) << window) < content.size())
        ++window;
    BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_QUALITY, best ? BROTLI_MAX_QUALITY : 9);
    BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_LGWIN, std::uint32_t(window));
    BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
    BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_SIZE_HINT, std::uint32_t(content.size()));
    const qsizetype limit = worthwhile(content.size());
    QByteArray encoded;
    const auto* next = reinterpret_cast<const std::uint8_t*>(content.data());
    const std::uint8_t* const end = next + content.size();
    while (!BrotliEncoderIsFinished(state.get())) {
        if (stop)
            return std::nullopt;
        std::size_t available = std::size_t(std::min<qsizetype>(end - next, kBrotliSlice));
        const BrotliEncoderOperation operation =
            next + available == end ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        std::size_t room = 0; // the encoder keeps its output until it is taken
        if (!BrotliEncoderCompressStream(state.get(), operation, &available, &next, &room, nullptr,
                                         nullptr))
            return std::nullopt;
        std::size_t size = 0;
        const std::uint8_t* piece = BrotliEncoderTakeOutput(state.get(), &size);
        encoded.append(reinterpret_cast<const char*>(piece), qsizetype(size));
        if (encoded.size() > limit)
            return std::nullopt;
    }
    return encoded;
}

std::optional<QByteArray> gzipForm(QByteArrayView content) {
    const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(content.size() <= kBestUpTo ? 12 : 9),
        &libdeflate_free_compressor);
    if (!compressor)
        return std::nullopt;
    QByteArray encoded(worthwhile(content.size()), Qt::Uninitialized);
    // Nothing when the form would not fit in what it may hold.
    const std::size_t size =
        libdeflate_gzip_compress(compressor.get(), content.data(), std::size_t(content.size()),
                                 encoded.data(), std::size_t(encoded.size()));
    if (size == 0)
        return std::nullopt;
    encoded.truncate(qsizetype(size));
    return encoded;
}

// What a form decodes to, piece by piece: its size and hash, against those of its part.
class DecodedContent {
public:
    explicit DecodedContent(qint64 expectedSize) : m_left(expectedSize) {
        blake3_hasher_init(&m_hasher);
    }
    // False once more came than the part holds.
    bool take(const std::uint8_t* data, std::size_t size) {
        m_left -= qint64(size);
        if (m_left < 0)
            return false;
        blake3_hasher_update(&m_hasher, data, size);
        return true;
    }
    bool is(const QString& hash) { return m_left == 0 && PartName::of(m_hasher) == hash; }

private:
    qint64 m_left;
    blake3_hasher m_hasher{};
};

bool brotliDecodes(QByteArrayView encoded, DecodedContent& decoded) {
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state)
        return false;
    std::array<std::uint8_t, kDecodedPiece> piece; // NOLINT: filled by the decoder
    std::size_t available = std::size_t(encoded.size());
    const auto* next = reinterpret_cast<const std::uint8_t*>(encoded.data());
    for (;;) {
        std::size_t room = piece.size();
        std::uint8_t* out = piece.data();
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(state.get(), &available, &next, &room, &out, nullptr);
        if (!decoded.take(piece.data(), piece.size() - room))
            return false;
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return available == 0;
        // An error, or the end of the form before the end of its stream.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            return false;
    }
}

bool gzipDecodes(QByteArrayView encoded, DecodedContent& decoded) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return false;
    const std::unique_ptr<z_stream, decltype(&inflateEnd)> ending(&stream, &inflateEnd);
    std::array<std::uint8_t, kDecodedPiece> piece; // NOLINT: filled by inflate
    // zlib's counts are 32 bits wide; a form is far smaller.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data())); // only read
    stream.avail_in = uInt(encoded.size());
    for (;;) {
        stream.next_out = piece.data();
        stream.avail_out = uInt(piece.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (!decoded.take(piece.data(), piece.size() - stream.avail_out))
            return false;
        if (result == Z_STREAM_END)
            return stream.avail_in == 0;
        if (result != Z_OK) // an error, or the end of the form before the end of its stream
            return false;
    }
}

} // namespace

std::optional<QByteArray> PartCompressor::compress(QByteArrayView content, PartForm form,
                                                   const std::atomic_bool& stop) {
    switch (form) {
    case PartForm::brotli:
        return brotliForm(content, stop);
    case PartForm::gzip:
        return gzipForm(content);
    case PartForm::identity:
        break;
    }
    return std::nullopt;
}

bool PartCompressor::decodesTo(QByteArrayView encoded, PartForm form, const QString& hash,
                               qint64 size) {
    if (encoded.size() > kLargest)
        return false;
    DecodedContent decoded(size);
    switch (form) {
    case PartForm::brotli:
        return brotliDecodes(encoded, decoded) && decoded.is(hash);
    case PartForm::gzip:
        return gzipDecodes(encoded, decoded) && decoded.is(hash);
    case PartForm::identity:
        break;
    }
    return false;
}

} // namespace vok::host
