/*
 * Unpacks a gzip body piece by piece and runs a state machine over the CBOR inside, calling the
 * sink as values arrive. feed() inflates into a fixed buffer and hands each filled stretch to
 * Parser, which collects heads and short texts but passes part content straight on. The state is
 * kept between calls, so a head, a text or a part may be split anywhere. finish() has to follow
 * the last feed(), since only it notices a body that stops early. By the time a body is refused,
 * the sink may already have been given some of its values.
 */
#include "host/protocol/missing_parts_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "protocol/request_codec.h"
#include "host/protocol/cbor_head.h"
#include "host/protocol/request_format.h"
#include "util/errors.h"

namespace vok::host {

namespace {

// Longest text value in bytes. Texts are gathered in memory before the sink gets them, so this
// bounds m_text.
constexpr quint64 kMaxText = 4096;

} // namespace

// The CBOR of the body, one byte at a time as far as heads go, and passed through in runs for
// the parts' content.
class MissingPartsReader::Parser {
public:
    Parser(MissingPartsSink& sink, Limits limits) : m_sink(sink), m_limits(limits) {}

    void consume(const char* data, size_t size) {
        while (size > 0) {
            if (m_state == State::done)
                refuseRequest(QStringLiteral("bytes follow the map"));
            if (m_state == State::partContent || m_state == State::textContent) {
                // Takes no more than the current string still needs: with 10 bytes left and 64 at
                // hand, 10 are content and the other 54 are read as what follows.
                const size_t n = size_t(std::min<quint64>(m_left, size));
                if (m_state == State::partContent)
                    m_sink.partBytes(QByteArrayView(data, qsizetype(n)));
                else
                    m_text.append(data, qsizetype(n));
                data += n;
                size -= n;
                m_left -= n;
                if (m_left == 0)
                    contentEnded();
                continue;
            }
            const unsigned char byte = static_cast<unsigned char>(*data++);
            --size;
            if (m_head.take(byte))
                onHead();
        }
    }

    bool done() const { return m_state == State::done; }

private:
    enum class State { map, key, text, array, element, partContent, textContent, done };

    void onHead() {
        const unsigned major = m_head.major();
        const bool indefinite = m_head.indefinite();
        const quint64 value = m_head.value();
        switch (m_state) {
        case State::map:
            // Three entries are the domain, the parts and the API key; a fourth is the team.
            if (major != 5 || indefinite || value < 3 || value > 4)
                refuseRequest(QStringLiteral("the body is not one CBOR map of the call's keys"));
            m_entriesLeft = value;
            m_state = State::key;
            break;
        case State::key:
            onKey(major, value, indefinite);
            break;
        case State::text:
            if (major != 3 || indefinite)
                refuseRequest(QStringLiteral("the value of key %1 is not text").arg(m_key));
            // Judged by the declared length, before any of the text is buffered.
            if (value > kMaxText)
                refuseRequest(QStringLiteral("the value of key %1 is too long").arg(m_key));
            m_text.clear();
            m_left = value;
            m_state = State::textContent;
            // An empty text has no content byte on which consume() could end it, so it ends at its
            // head.
            if (m_left == 0)
                contentEnded();
            break;
        case State::array:
            if (major != 4)
                refuseRequest(QStringLiteral("the value of key 7 is not an array"));
            m_indefinite = indefinite;
            // For an indefinite array value() is 31, which is no count, so m_elementsLeft matters
            // only while m_indefinite is false.
            m_elementsLeft = value;
            m_state = State::element;
            if (!m_indefinite && m_elementsLeft == 0)
                entryEnded();
            break;
        case State::element:
            // Has to come before the type check, which would refuse the break byte as its major
            // type is 7. In an array of definite length a break does fall through to that refusal.
            if (m_indefinite && m_head.first() == CborHead::kBreak) {
                entryEnded();
                break;
            }
            if (major != 2 || indefinite)
                refuseRequest(QStringLiteral("a part is not one byte string"));
            // Counted before partBegin(), so the sink never hears of a part beyond the limit.
            if (++m_parts > m_limits.maxParts)
                refuseRequest(
                    QStringLiteral("more than %1 parts in one call").arg(m_limits.maxParts));
            m_sink.partBegin(value);
            m_left = value;
            m_state = State::partContent;
            if (m_left == 0)
                contentEnded();
            break;
        default:
            refuseRequest(QStringLiteral("the body is not well-formed CBOR"));
        }
    }

    void onKey(unsigned major, quint64 key, bool indefinite) {
        if (major != 0 || indefinite)
            refuseRequest(QStringLiteral("a key is not a small number"));
        // The client writes the call's own keys, then the API key, then the team: the domain
        // comes before the parts, so each part is known to be wanted while it streams in.
        static constexpr std::array<quint64, 4> kOrder{kDomainKey, kPartsKey, quint64(kApiKeyKey),
                                                       quint64(kTeamIdKey)};
        // Matching by position refuses unknown, repeated and misplaced keys in one test: a second
        // 5 fails because kOrder[1] is 7.
        if (m_keyIndex >= kOrder.size() || kOrder[m_keyIndex] != key)
            refuseRequest(QStringLiteral("key %1 is not expected here").arg(key));
        ++m_keyIndex;
        m_key = key;
        m_state = key == kPartsKey ? State::array : State::text;
    }

    void contentEnded() {
        if (m_state == State::partContent) {
            m_sink.partEnd();
            m_state = State::element;
            // An indefinite array goes back to waiting for a part or the break; a definite one of
            // two parts counts 2, 1, 0 and then closes its entry.
            if (!m_indefinite && --m_elementsLeft == 0)
                entryEnded();
            return;
        }
        const QString text = QString::fromUtf8(m_text);
        // fromUtf8() puts replacement characters in place of malformed bytes, so such a text does
        // not encode back to the same bytes.
        if (text.toUtf8() != m_text)
            refuseRequest(QStringLiteral("the value of key %1 is not UTF-8").arg(m_key));
        if (m_key == kDomainKey)
            m_sink.domain(text);
        else if (m_key == quint64(kApiKeyKey))
            m_sink.apiKey(text);
        else
            m_sink.teamId(text);
        entryEnded();
    }

    void entryEnded() {
        // The count starts at 3 or 4 and drops once for each value, so it reaches 0 without
        // wrapping.
        m_state = --m_entriesLeft == 0 ? State::done : State::key;
        if (m_state == State::done && m_keyIndex < 3)
            refuseRequest(QStringLiteral("the domain, the parts or the API key is missing"));
    }

    MissingPartsSink& m_sink;
    Limits m_limits;
    State m_state = State::map;
    CborHead m_head;
    quint64 m_entriesLeft = 0;
    size_t m_keyIndex = 0;
    quint64 m_key = 0;
    bool m_indefinite = false;
    quint64 m_elementsLeft = 0;
    quint64 m_parts = 0;
    quint64 m_left = 0;
    QByteArray m_text;
};

struct MissingPartsReader::Inflater {
    z_stream stream{};
    bool ended = false;
    quint64 unpacked = 0;

    Inflater() {
        // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its
        // own format.
        if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
            throw Exception(QStringLiteral("Cannot start gzip decompression"));
    }
    ~Inflater() { inflateEnd(&stream); }
};

// The parser keeps a reference to the sink, which must outlive this reader.
MissingPartsReader::MissingPartsReader(MissingPartsSink& sink, Limits limits)
    : m_parser(std::make_unique<Parser>(sink, limits)), m_inflater(std::make_unique<Inflater>()) {
    m_limit = limits.maxUnpacked;
}

// Defined here because the unique_ptrs need Parser and Inflater to be complete types when they are
// destroyed.
MissingPartsReader::~MissingPartsReader() = default;

void MissingPartsReader::feed(QByteArrayView compressed) {
    z_stream& z = m_inflater->stream;
    if (compressed.isEmpty())
        return;
    if (m_inflater->ended)
        refuseRequest(QStringLiteral("bytes follow the gzip stream"));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = uInt(compressed.size());
    std::array<char, 64 * 1024> out; // NOLINT: filled by inflate
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        const int status = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR only means that no progress was possible. It comes up when the last round
        // filled the buffer exactly and used up the input; this round then produces nothing and
        // the loop ends.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            throw FormatException(QStringLiteral("Invalid request: the body is not gzip (%1)")
                                      .arg(QString::fromUtf8(z.msg ? z.msg : "no reason")));
        const size_t produced = out.size() - z.avail_out;
        m_inflater->unpacked += produced;
        // Checked before consume(), so the stretch that crosses the limit does not reach the sink.
        if (m_inflater->unpacked > m_limit)
            refuseRequest(QStringLiteral("the body unpacks to more than %1 bytes").arg(m_limit));
        m_parser->consume(out.data(), produced);
        if (status == Z_STREAM_END) {
            m_inflater->ended = true;
            break;
        }
        // Room left in the output: everything given has been taken in.
        if (z.avail_out != 0)
            break;
    }
    // Catches extra bytes in the same piece as the stream's end; those in a later piece are caught
    // on entry to feed().
    if (m_inflater->ended && z.avail_in > 0)
        refuseRequest(QStringLiteral("bytes follow the gzip stream"));
}

void MissingPartsReader::finish() {
    // A complete map is not enough: the stream must also have reached its end, trailer included.
    if (!m_inflater->ended)
        refuseRequest(QStringLiteral("the gzip stream is cut off"));
    if (!m_parser->done())
        refuseRequest(QStringLiteral("the CBOR map is cut off"));
}

} // namespace vok::host
