#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QStringView>

namespace vok {

// Writes CBOR (RFC 8949) the one way the publication service and the bundle hash rely on:
//
// - a map or array with fewer than 256 entries gets a definite-length head; one with 256 or more
//   entries gets an indefinite-length head (0xBF / 0x9F) closed by the break byte 0xFF;
// - text and byte strings are definite-length and never split into chunks;
// - integers and lengths use the shortest head;
// - no tags are ever written;
// - map entries keep their insertion order (nothing is sorted).
//
// The bundle hash is computed over these bytes, so any change here changes every bundle's
// identity: all CBOR that goes to the service is written through this class.
class CborWriter {
public:
    // Containers with at least this many entries are written with an indefinite length.
    static constexpr qsizetype kIndefiniteLengthFrom = 256;

    static bool usesDefiniteLength(qsizetype entries) { return entries < kIndefiniteLengthFrom; }

    // The encoding of value: integers, text and byte strings, booleans, null, undefined,
    // doubles, and arrays and maps of those (QCborMap keeps insertion order). Tagged values
    // (dates, URLs, UUIDs, explicit tags) and invalid values throw std::invalid_argument, since
    // the service's format has no tags.
    static QByteArray encode(const QCborValue& value);

    // The head of an item of majorType (0 unsigned, 2 byte string, 3 text, 4 array, 5 map) whose
    // argument (value or length) is value, in its shortest form. Lets a writer put a large byte
    // string's head before content that it passes on without copying.
    static QByteArray head(quint8 majorType, quint64 value);

    // Appends to output, for writers that stream a large structure instead of building a
    // QCborValue first. startMap/startArray need the entry count up front because the head
    // depends on it; every start must be matched by its end.
    explicit CborWriter(QByteArray* output);

    void write(const QCborValue& value);
    void startMap(qsizetype entries);
    void endMap();
    void startArray(qsizetype entries);
    void endArray();
    void writeUnsigned(quint64 value);
    void writeText(QStringView text);
    void writeBytes(QByteArrayView bytes);

private:
    QCborStreamWriter m_stream;
};

} // namespace vok
