/*
 * Writes CBOR, either a whole QCborValue at once through encode or piece by piece through the
 * start, end and write methods. Both ways append to one byte array through the same stream writer.
 * write() walks a value recursively and uses the piecewise methods for containers, texts and
 * bytes, so both ways give the same form. Each started container must be ended after its entries.
 */
#include "protocol/cbor_writer.h"

#include <stdexcept>

#include <QCborArray>
#include <QCborMap>

namespace vok {

QByteArray CborWriter::encode(const QCborValue& value) {
    QByteArray output;
    CborWriter writer(&output);
    // If write throws, the partial output is dropped with this local array. A caller that streams
    // into its own array keeps what was written before the exception.
    writer.write(value);
    return output;
}

// Builds the head of a CBOR item by itself: the major type in the top three bits, then the value
// in the shortest form that holds it. For example, major type 2 with value 500 gives 0x59 0x01
// 0xF4: 0x40 | 25, then 500 in two bytes.
QByteArray CborWriter::head(quint8 majorType, quint64 value) {
    const char type = static_cast<char>(majorType << 5);
    QByteArray bytes;
    const auto bigEndian = [&bytes](quint64 number, int width) {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            bytes.append(static_cast<char>((number >> shift) & 0xFF));
    };
    // Values up to 23 fit in the low five bits of the first byte; 24 to 27 there announce 1, 2, 4
    // or 8 bytes that follow. So 23 takes one byte and 24 takes two.
    if (value < 24) {
        bytes.append(static_cast<char>(type | static_cast<char>(value)));
    } else if (value <= 0xFF) {
        bytes.append(static_cast<char>(type | 24));
        bigEndian(value, 1);
    } else if (value <= 0xFFFF) {
        bytes.append(static_cast<char>(type | 25));
        bigEndian(value, 2);
    } else if (value <= 0xFFFFFFFF) {
        bytes.append(static_cast<char>(type | 26));
        bigEndian(value, 4);
    } else {
        bytes.append(static_cast<char>(type | 27));
        bigEndian(value, 8);
    }
    return bytes;
}

// Keeps the pointer and appends to the array, so the array must outlive the writer.
CborWriter::CborWriter(QByteArray* output) : m_stream(output) {}

void CborWriter::write(const QCborValue& value) {
    switch (value.type()) {
    case QCborValue::Integer:
        m_stream.append(value.toInteger());
        return;
    case QCborValue::ByteArray:
        writeBytes(value.toByteArray());
        return;
    case QCborValue::String:
        writeText(value.toString());
        return;
    case QCborValue::Array: {
        const QCborArray array = value.toArray();
        startArray(array.size());
        for (const QCborValue& element : array)
            write(element);
        endArray();
        return;
    }
    case QCborValue::Map: {
        const QCborMap map = value.toMap();
        // The size counts key and value pairs, so two values are written for each entry announced.
        startMap(map.size());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            write(it.key());
            write(it.value());
        }
        endMap();
        return;
    }
    case QCborValue::False:
        m_stream.append(false);
        return;
    case QCborValue::True:
        m_stream.append(true);
        return;
    case QCborValue::Null:
        m_stream.append(nullptr);
        return;
    case QCborValue::Undefined:
        m_stream.append(QCborSimpleType::Undefined);
        return;
    case QCborValue::SimpleType:
        m_stream.append(value.toSimpleType());
        return;
    case QCborValue::Double:
        // Stays a floating-point item even for a whole number: 1.0 is not turned into the integer
        // 1.
        m_stream.append(value.toDouble());
        return;
    default:
        // Tags (explicit, or implied by dates, URLs, regular expressions and UUIDs) and invalid
        // values have no place in the service's format.
        throw std::invalid_argument("CborWriter: tagged or invalid CBOR values are not written");
    }
}

// The entry count decides between a length written up front and an open-ended map. With a length,
// exactly that many pairs must follow before endMap().
void CborWriter::startMap(qsizetype entries) {
    if (usesDefiniteLength(entries))
        m_stream.startMap(static_cast<quint64>(entries));
    else
        m_stream.startMap();
}

void CborWriter::endMap() {
    // Closes either form; an open-ended container gets its break byte here.
    m_stream.endMap();
}

void CborWriter::startArray(qsizetype entries) {
    if (usesDefiniteLength(entries))
        m_stream.startArray(static_cast<quint64>(entries));
    else
        m_stream.startArray();
}

void CborWriter::endArray() {
    m_stream.endArray();
}

// Covers the full unsigned range, including values from 2^63 up, which the signed integer of a
// QCborValue can't hold.
void CborWriter::writeUnsigned(quint64 value) {
    m_stream.append(value);
}

void CborWriter::writeText(QStringView text) {
    // Through UTF-8 bytes so the string is always one definite-length chunk.
    const QByteArray utf8 = text.toUtf8();
    m_stream.appendTextString(utf8.constData(), utf8.size());
}

void CborWriter::writeBytes(QByteArrayView bytes) {
    m_stream.appendByteString(bytes.data(), bytes.size());
}

} // namespace vok
