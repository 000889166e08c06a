/*
 * Feeds gzip-packed CBOR bodies piece by piece to a MissingPartsReader and checks what it passes
 * to its sink, or that it throws. The accepted map has a fixed order: the domain under 5, the
 * array of parts under 7, then the key under 1. Recorder collects the callbacks, and readAll()
 * makes the feed() calls and the closing finish().
 */
#include <QCborArray>
#include <QCborMap>
#include <QStringList>

#include <gtest/gtest.h>

#include "host/protocol/missing_parts_reader.h"
#include "protocol/cbor_writer.h"
#include "protocol/gzip.h"
#include "protocol/request_codec.h"
#include "util/errors.h"

namespace vok::host {
namespace {

// Writes down what the reader hands over.
struct Recorder : MissingPartsSink {
    QString domainSeen;
    QList<QByteArray> parts;
    QList<quint64> announced;
    QString key;
    QString team;
    int pieces = 0;

    void domain(const QString& domain) override { domainSeen = domain; }
    void partBegin(quint64 size) override {
        announced.append(size);
        // The entry is made here and not with the first bytes, so that an empty part is recorded
        // too.
        parts.append(QByteArray());
    }
    void partBytes(QByteArrayView bytes) override {
        // Relies on partBegin() having come first, since last() needs a list that is not empty.
        parts.last().append(bytes);
        ++pieces;
    }
    void partEnd() override {}
    void apiKey(const QString& apiKey) override { key = apiKey; }
    void teamId(const QString& teamId) override { team = teamId; }
};

QCborArray byteStrings(const QList<QByteArray>& contents) {
    QCborArray array;
    for (const QByteArray& content : contents)
        array.append(content);
    return array;
}

// Feeds body in pieces of the given size, as the network would hand it over.
void readAll(Recorder& recorder, const QByteArray& body, qsizetype piece,
             MissingPartsReader::Limits limits = {}) {
    // The last piece is cut to what is left: 10 bytes in pieces of 4 arrive as 4, 4 and 2.
    MissingPartsReader reader(recorder, limits);
    for (qsizetype at = 0; at < body.size(); at += piece)
        reader.feed(QByteArrayView(body).sliced(at, std::min(piece, body.size() - at)));
    // Only here can the reader know that nothing more follows, so a body that was cut off is
    // refused at this point.
    reader.finish();
}

TEST(MissingPartsReader, ReadsWhatTheAppSendsInAnyPieces) {
    // 300 parts: the app writes the array with an indefinite length from 256 entries on.
    QList<QByteArray> contents{QByteArray(200'000, 'a'), QByteArray(), "small"};
    for (int i = 0; i < 297; ++i)
        contents.append(QByteArray::number(i));
    const QByteArray body = encodeRequest(
        {{5, QStringLiteral("blog.example")}, {7, byteStrings(contents)}}, "the-key", "team-3");
    // Pieces of one byte split every head and length between two calls, while body.size() hands
    // over everything at once.
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(4096), body.size()}) {
        Recorder recorder;
        readAll(recorder, body, piece);
        EXPECT_EQ(recorder.domainSeen, "blog.example");
        EXPECT_EQ(recorder.parts, contents) << "pieces of " << piece;
        EXPECT_EQ(recorder.announced.first(), 200'000u);
        EXPECT_EQ(recorder.key, "the-key");
        EXPECT_EQ(recorder.team, "team-3");
    }
}

TEST(MissingPartsReader, AHugePartPassesThroughInBoundedPieces) {
    // Eight MiB of one letter shrink to far less than the 1 MiB fed at a time, so the body arrives
    // in a single feed(). The more than 100 pieces therefore come from unpacking, at under 84 kB
    // on average.
    const QByteArray big(8 << 20, 'z');
    const QByteArray body =
        encodeRequest({{5, QStringLiteral("a.example")}, {7, byteStrings({big})}}, "k", {});
    Recorder recorder;
    readAll(recorder, body, 1 << 20);
    EXPECT_EQ(recorder.parts.first().size(), big.size());
    // Handed over as it was unpacked, never the whole part at once.
    EXPECT_GT(recorder.pieces, 100);
}

// CBOR written item by item, for bodies the app would never send.
QByteArray head(quint8 major, quint64 value) {
    // The major type is 0 for an unsigned number, 4 for an array and 5 for a map: head(5, 3) opens
    // a map of three pairs.
    return CborWriter::head(major, value);
}
QByteArray text(const char* value) {
    return CborWriter::encode(QString::fromUtf8(value));
}
QByteArray bytes(const char* value) {
    return CborWriter::encode(QByteArray(value));
}

TEST(MissingPartsReader, RefusesAnythingElse) {
    const QByteArray domain = head(0, 5) + text("a.example");
    const QByteArray parts = head(0, 7) + head(4, 1) + bytes("x");
    const QByteArray key = head(0, 1) + text("k");
    // Unpacks to 1 + 11 + 4 + 3 = 19 bytes, over the 16 that the last case allows. Cases that add
    // or drop a pair adjust the map's count too, so that they are refused for the pair itself.
    const QByteArray good = head(5, 3) + domain + parts + key;
    const struct {
        const char* name;
        QByteArray body;
        MissingPartsReader::Limits limits;
    } cases[] = {
        {"not gzip", "plain text", {}},
        {"cut off", gzipCompress(good).chopped(3), {}},
        {"the map cut off", gzipCompress(good.chopped(1)), {}},
        {"two gzip members", gzipCompress(good) + gzipCompress(good), {}},
        {"an array", gzipCompress(head(4, 1) + bytes("x")), {}},
        {"no key", gzipCompress(head(5, 2) + domain + parts), {}},
        {"key first", gzipCompress(head(5, 3) + key + domain + parts), {}},
        {"parts before the domain", gzipCompress(head(5, 3) + parts + domain + key), {}},
        {"a key twice", gzipCompress(head(5, 4) + domain + parts + key + key), {}},
        {"another key",
         gzipCompress(head(5, 4) + domain + parts + key + head(0, 6) + bytes("x")),
         {}},
        {"a part that is text",
         gzipCompress(head(5, 3) + domain + head(0, 7) + head(4, 1) + text("x") + key),
         {}},
        {"a domain that is bytes",
         gzipCompress(head(5, 3) + head(0, 5) + bytes("a.example") + parts + key),
         {}},
        {"a part in chunks",
         gzipCompress(head(5, 3) + domain + head(0, 7) + head(4, 1) +
                      QByteArray::fromHex("5f4178ff") + key),
         {}},
        {"an indefinite map",
         gzipCompress(QByteArray(1, '\xbf') + domain + parts + key + '\xff'),
         {}},
        {"bytes after the map", gzipCompress(good + QByteArray(1, '\0')), {}},
        {"too many parts",
         gzipCompress(head(5, 3) + domain + head(0, 7) + head(4, 3) + bytes("1") + bytes("2") +
                      bytes("3") + key),
         {quint64(64) << 30, 2}},
        {"unpacks to too much", gzipCompress(good), {16, 1000}},
    };
    // Shows that the handwritten body is accepted in the same pieces of 3, so the refusals come
    // from what each case changes.
    Recorder accepted;
    readAll(accepted, gzipCompress(good), 3);
    EXPECT_EQ(accepted.parts, QList<QByteArray>{"x"});
    for (const auto& c : cases) {
        Recorder recorder;
        EXPECT_THROW(readAll(recorder, c.body, 3, c.limits), FormatException) << c.name;
    }
}

} // namespace
} // namespace vok::host
