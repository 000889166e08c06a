/*
 * Checks the request body that uploads missing parts: a gzip member holding a CBOR map with the
 * domain, the contents, a key and an optional team. The tests go from the bottom up:
 * GzipMemberWriter joins stored and compressed runs, contentCompresses picks between the two,
 * encodeMissingPartsBody builds a body in one go, and MissingPartStream gives one for a single
 * part piece by piece. Parts are real files that were hashed beforehand, so the tests can alter a
 * file between hashing and sending and expect an error.
 */
#include <sys/stat.h>

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "publish/bundle_builder.h"
#include "protocol/cbor_writer.h"
#include "protocol/gzip.h"
#include "protocol/gzip_member_writer.h"
#include "protocol/missing_part_stream.h"
#include "protocol/missing_parts_body.h"
#include "protocol/part_file.h"
#include "support/qt_printers.h"
#include "util/errors.h"

namespace vok {
namespace {

// Random bytes do not shrink under deflate, so they stand for content that should be stored. The
// seed makes them repeatable.
QByteArray randomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(random.bounded(256));
    return bytes;
}

// Repeated markup words compress well, to less than a third at the sizes where the tests check it.
QByteArray pageText(qsizetype size, quint32 seed) {
    static const char* const words[] = {"<p>", "the", "site",  "</p>",   "launch", "class=\"card\"",
                                        "\n",  "  ",  "const", "return", "{",      "}"};
    QRandomGenerator random(seed);
    QByteArray text;
    while (text.size() < size) {
        text.append(words[random.bounded(static_cast<int>(std::size(words)))]);
        text.append(' ');
    }
    text.truncate(size);
    return text;
}

// gunzip as a separate program must accept what we send, not only our own zlib-based reader.
QByteArray systemGunzip(const QByteArray& member) {
    QProcess gunzip;
    gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc")});
    gunzip.write(member);
    // Closing the channel gives gzip its end of input; without it the program would keep waiting
    // for more until the time limit.
    gunzip.closeWriteChannel();
    EXPECT_TRUE(gunzip.waitForFinished(30000));
    EXPECT_EQ(gunzip.exitCode(), 0) << gunzip.readAllStandardError().toStdString();
    return gunzip.readAllStandardOutput();
}

// A stored block's length field has 16 bits, so 65535 bytes is the most one can hold. The rows
// cover pieces that fall short of that, fill it exactly and run over it, with and without a
// compressed end.
TEST(GzipMemberWriterTest, StoredRunsAndACompressedEndAreOneMemberThatGunzipReads) {
    const QByteArray big = randomBytes(200 * 1024, 1);
    const struct {
        const char* name;
        QList<QByteArray> stored;
        QByteArray compressed;
    } rows[] = {
        {"nothing", {}, {}},
        {"compressed only", {}, pageText(100000, 2)},
        {"stored only", {big}, {}},
        {"small pieces share blocks", {"ab", "c", QByteArray(70000, 'x'), "d"}, "tail"},
        {"exactly one full block", {QByteArray(65535, 'y')}, "z"},
        {"mixed", {big.left(1), big, big.left(65534)}, pageText(5000, 3)},
    };
    for (const auto& row : rows) {
        GzipMemberWriter writer;
        QByteArray expected;
        for (const QByteArray& piece : row.stored) {
            writer.appendStored(piece);
            expected += piece;
        }
        expected += row.compressed;
        // finish() takes the last run itself, compresses it at the given level and closes the
        // member. That run may be empty.
        const QByteArray member = writer.finish(row.compressed, 6);
        EXPECT_EQ(gzipDecompress(member), expected) << row.name;
        EXPECT_EQ(systemGunzip(member), expected) << row.name;
    }
}

TEST(GzipMemberWriterTest, StoredAndCompressedRunsFollowEachOtherInAnyOrder) {
    // s: stored, c: compressed; each piece differs, and some are long enough for libdeflate to
    // make several blocks of them.
    const struct {
        const char* name;
        const char* runs;
    } rows[] = {
        {"compressed, then stored", "cs"},
        {"stored, then compressed", "sc"},
        {"by turns", "cscscs"},
        {"compressed runs in a row", "ccc"},
        {"compressed only", "c"},
        {"stored between", "scccs"},
    };
    for (const auto& row : rows) {
        for (const qsizetype size : {qsizetype(1), qsizetype(300), qsizetype(700000)}) {
            GzipMemberWriter writer;
            QByteArray expected;
            int piece = 0;
            for (const char* kind = row.runs; *kind; ++kind) {
                // The piece number serves as seed and is also added to the size, so a lost,
                // repeated or swapped piece changes the result.
                const auto seed = static_cast<quint32>(++piece);
                if (*kind == 's') {
                    const QByteArray noise = randomBytes(size + piece, seed);
                    writer.appendStored(noise);
                    expected += noise;
                } else {
                    const QByteArray text = pageText(size * 2 + piece, seed);
                    writer.appendCompressed(text, 5);
                    expected += text;
                }
            }
            // An empty run in the middle must add no content and must not end the stream.
            writer.appendCompressed({}, 5);
            const QByteArray end = pageText(size, 99);
            expected += end;
            const QByteArray member = writer.finish(end, 5);
            const std::string label = std::string(row.name) + ", " + std::to_string(size);
            EXPECT_EQ(gzipDecompress(member), expected) << label;
            EXPECT_EQ(systemGunzip(member), expected) << label;
        }
    }
}

// Stored noise may grow only by its framing. 300 KiB is 307200 bytes, which takes five blocks of
// up to 65535, so 25 bytes of block headers, 10 of gzip header, 8 of trailer and 8 to spare.
TEST(GzipMemberWriterTest, StoredContentTravelsAsItIsAndTextShrinks) {
    const QByteArray noise = randomBytes(300 * 1024, 4);
    GzipMemberWriter stored;
    stored.appendStored(noise);
    const QByteArray storedMember = stored.finish({}, 6);
    EXPECT_EQ(gzipDecompress(storedMember), noise);
    // Five bytes of block header per 64 KiB, the gzip frame, nothing else.
    EXPECT_LE(storedMember.size(), noise.size() + 5 * 5 + 10 + 8 + 8);
    // Byte 10 is the first after the gzip header. Its lowest bit marks a final block and the next
    // two give the type, 0 for stored; the rest is padding, so the whole byte is zero.
    EXPECT_EQ(storedMember[10], '\0'); // the first block: stored, not the last

    const QByteArray text = pageText(300 * 1024, 5);
    GzipMemberWriter compressed;
    EXPECT_LT(compressed.finish(text, 6).size(), text.size() / 3);
}

// The decision rests on a sample of the content. One that is too short counts as compressible even
// when random, and a short run of text at the front does not outweigh the noise behind it.
TEST(ContentCompressesTest, JudgedByTheBytes) {
    const QByteArray text = pageText(12288, 6);
    const struct {
        const char* name;
        QByteArray sample;
        bool compresses;
    } rows[] = {
        {"page text", text, true},
        {"zeros", QByteArray(12288, '\0'), true},
        {"random bytes", randomBytes(12288, 7), false},
        {"already compressed", gzipCompress(pageText(200000, 8)).left(12288), false},
        {"too short to judge", randomBytes(100, 9), true},
        {"mostly random with a text header", text.left(300) + randomBytes(12000, 10), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(contentCompresses(row.sample), row.compresses) << row.name;
}

// Writes parts into a temporary folder and turns bodies back into comparable lists. Contents are
// compared as short labels, because a failure would otherwise print whole files.
class MissingPartsBodyTest : public ::testing::Test {
protected:
    // Writing under a name already in use replaces the file, while a Part returned earlier keeps
    // the old hash and size. The tests for changed files depend on this.
    PartMap::Part part(const QString& name, const QByteArray& content) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return PartMap::Part{BundleBuilder::hashHex(content), path, content.size()};
    }
    // Goes through the full unpacking, so a damaged gzip frame or checksum throws here. CBOR that
    // is not a map gives an empty map, which then fails the checks on its values.
    static QCborMap decode(const QByteArray& body) {
        return QCborValue::fromCbor(gzipDecompress(body)).toMap();
    }
    // The contents in order, each by its size and the start of its hash (short enough to read
    // in a failure).
    static QStringList contentList(const QCborMap& map) {
        QStringList contents;
        for (const QCborValue& value : map.value(7).toArray())
            contents.append(label(value.toByteArray()));
        return contents;
    }
    // Reads the files again from disk, so the expectation comes from what they hold at the time of
    // the call.
    static QStringList contentList(const QList<PartMap::Part>& parts) {
        QStringList contents;
        for (const PartMap::Part& part : parts) {
            QFile file(part.path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            contents.append(label(file.readAll()));
        }
        return contents;
    }
    static QString label(const QByteArray& content) {
        return QStringLiteral("%1:%2")
            .arg(content.size())
            .arg(BundleBuilder::hashHex(content).left(8));
    }
    // A set ignores order and merges equal contents, so callers check the number of contents
    // separately.
    static QSet<QByteArray> contentsOf(const QCborMap& map) {
        QSet<QByteArray> contents;
        for (const QCborValue& value : map.value(7).toArray())
            contents.insert(value.toByteArray());
        return contents;
    }

    QTemporaryDir m_dir;
};

// The counts lie around the point where the contents array changes its form: 255 entries still
// have a definite head, 256 do not.
TEST_F(MissingPartsBodyTest, EveryContentArrivesOnceInTheRequestsMap) {
    for (int count : {1, 3, 255, 256, 300}) {
        for (const std::optional<QString>& team :
             {std::optional<QString>(), std::optional<QString>(QStringLiteral("team-1"))}) {
            QList<PartMap::Part> parts;
            QSet<QByteArray> expected;
            for (int i = 0; i < count; ++i) {
                // Every third content is noise; a name says nothing about it.
                const QByteArray content = i % 3 == 0
                                               ? randomBytes(300 + i, static_cast<quint32>(i))
                                               : pageText(i * 7, static_cast<quint32>(i));
                parts.append(part(QStringLiteral("file-%1.html").arg(i), content));
                expected.insert(content);
            }
            const QByteArray body = encodeMissingPartsBody(QStringLiteral("d.example"), parts,
                                                           QStringLiteral("k"), team);
            const QCborMap map = decode(body);
            const QString label = QStringLiteral("%1 parts, team %2")
                                      .arg(count)
                                      .arg(team.value_or(QStringLiteral("none")));
            // The map keeps the order in which keys arrived, so this also checks their sequence:
            // 5, 7, 1, and 2 only if there is a team.
            QList<qint64> keys;
            for (auto it = map.begin(); it != map.end(); ++it)
                keys.append(it.key().toInteger());
            EXPECT_EQ(keys, team ? QList<qint64>({5, 7, 1, 2}) : QList<qint64>({5, 7, 1}))
                << label.toStdString();
            EXPECT_EQ(map.value(5).toString(), "d.example");
            // The count catches a content that was sent twice, which the set comparison below
            // would not.
            EXPECT_EQ(map.value(7).toArray().size(), count) << label.toStdString();
            EXPECT_EQ(contentsOf(map), expected) << label.toStdString();
            EXPECT_EQ(contentList(map), contentList(parts)) << label.toStdString();
            EXPECT_EQ(map.value(1).toString(), "k");
            // The array's head is the one the map's own encoding has.
            const QByteArray plain = gzipDecompress(body);
            // The offset skips the map's head, key 5, the domain's head, its 9 characters and key
            // 7, which leads to index 13, the array's head. For 3 parts it is 0x83, for 255 it is
            // 0x98 with the count in the next byte, and from 256 on it is 0x9F.
            EXPECT_EQ(static_cast<unsigned char>(plain[1 + 1 + 1 + 9 + 1]),
                      count < 24 ? 0x80 + count : (count < 256 ? 0x98 : 0x9F))
                << label.toStdString();
        }
    }
}

TEST_F(MissingPartsBodyTest, NoiseIsStoredAndTextIsCompressed) {
    const QByteArray noise = randomBytes(2 * 1024 * 1024, 11);
    const QByteArray text = pageText(2 * 1024 * 1024, 12);
    // The names contradict the contents on purpose: noise is called .html and text .jpg, so a
    // choice made by file extension would fail.
    const QByteArray body = encodeMissingPartsBody(
        QStringLiteral("d.example"),
        {part(QStringLiteral("photo.html"), noise), part(QStringLiteral("page.jpg"), text)},
        QStringLiteral("k"), std::nullopt);
    EXPECT_EQ(contentList(decode(body)), QStringList({label(noise), label(text)}));
    // The noise travels in stored blocks as it is; the text shrank.
    EXPECT_EQ(body[10], '\0');
    EXPECT_LT(body.size(), noise.size() + text.size() / 3);
    // A stored block holds its bytes unchanged and aligned, so a slice of the noise can be found
    // as it is. This slice lies well within the first block.
    EXPECT_TRUE(body.contains(noise.mid(1000, 64)));
}

TEST_F(MissingPartsBodyTest, PartsKeepTheOrderTheyAreGivenInWhateverTheyHold) {
    // Largest first, as the chunk packer orders them: noise and text by turns, and runs of
    // either, so that stored and compressed blocks follow each other every way round.
    const struct {
        const char* name;
        QString kinds; // n: noise, t: text, in order of falling size
    } rows[] = {
        {"by turns", "ntntnt"}, {"text first", "ttnnt"}, {"noise last", "tttn"},
        {"noise only", "nnn"},  {"text only", "ttt"},    {"one of each", "tn"},
    };
    for (const auto& row : rows) {
        QList<PartMap::Part> parts;
        for (qsizetype i = 0; i < row.kinds.size(); ++i) {
            // Sizes fall with each part and are not round: 300000, 259993, 219986, 180000 and so
            // on.
            const qsizetype size = 300000 - i * 40000 - (i % 3) * 7;
            const auto seed = static_cast<quint32>(100 + i);
            parts.append(
                part(QStringLiteral("%1-%2").arg(row.name).arg(i),
                     row.kinds[i] == u'n' ? randomBytes(size, seed) : pageText(size, seed)));
        }
        for (const std::optional<QString>& team :
             {std::optional<QString>(), std::optional<QString>(QStringLiteral("team-7"))}) {
            const QByteArray body = encodeMissingPartsBody(QStringLiteral("d.example"), parts,
                                                           QStringLiteral("k"), team);
            const QCborMap map = decode(body);
            EXPECT_EQ(contentList(map), contentList(parts)) << row.name;
            EXPECT_EQ(map.value(1).toString(), "k") << row.name;
            // Without a team key 2 is absent, and reading it gives an empty string.
            EXPECT_EQ(map.value(2).toString(), team.value_or(QString())) << row.name;
            // Another gunzip reads it the same.
            EXPECT_EQ(systemGunzip(body), gzipDecompress(body)) << row.name;
        }
    }
}

// The hash and size in a Part describe the file as it was. Encoding has to compare them with what
// it reads now and throw instead of sending a body whose contents differ from what was announced.
// An unchanged part in front must not hide the changed one.
TEST_F(MissingPartsBodyTest, AFileThatChangedSinceItWasHashedIsNotSent) {
    const PartMap::Part kept = part(QStringLiteral("kept.html"), "unchanged");
    const struct {
        const char* name;
        QByteArray now; // empty: the file is gone
        // Tells the two kinds of failure apart: the file was read but differs, or it could not be
        // read at all.
        bool changed;
        bool pipe = false; // a pipe took the file's place; reading it must not wait for a writer
    } rows[] = {
        {"same length, other bytes", "Hello, world!", true},
        {"longer", "hello, world!!", true},
        {"shorter", "hello", true},
        {"removed", {}, false},
        {"replaced by a pipe", {}, false, true},
    };
    for (const auto& row : rows) {
        const PartMap::Part changing = part(QStringLiteral("page.html"), "hello, world!");
        // Both the removed and the pipe row start with the file gone; mkfifo fails if the path
        // still exists.
        if (row.now.isEmpty())
            ASSERT_TRUE(QFile::remove(changing.path));
        if (row.pipe)
            ASSERT_EQ(::mkfifo(QFile::encodeName(changing.path).constData(), 0644), 0);
        else if (!row.now.isEmpty())
            part(QStringLiteral("page.html"), row.now);
        try {
            encodeMissingPartsBody(QStringLiteral("d.example"), {kept, changing},
                                   QStringLiteral("k"), std::nullopt);
            ADD_FAILURE() << row.name << ": no error";
        } catch (const Error& error) {
            // The message has to name the file, so that a user can tell which of the parts was at
            // fault.
            EXPECT_TRUE(error.displayText().contains(changing.path)) << row.name;
            EXPECT_EQ(error.displayText().contains("changed during the launch"), row.changed)
                << row.name << ": " << error.displayText().toStdString();
            if (row.pipe)
                EXPECT_TRUE(error.displayText().contains("Cannot read file")) << row.name;
        }
        // A pipe left here would block a following row, since opening it for writing waits for a
        // reader.
        if (row.pipe)
            QFile::remove(changing.path);
    }
}

// The pieces a stream gives, up to its end, and the largest of them.
std::pair<QByteArray, qsizetype> drain(MissingPartStream& stream) {
    // An empty piece marks the end, so a stream must not give one earlier. The largest size lets
    // tests put a bound on what is held at once.
    QByteArray body;
    qsizetype largest = 0;
    for (QByteArray piece = stream.next(); !piece.isEmpty(); piece = stream.next()) {
        body += piece;
        largest = std::max(largest, piece.size());
    }
    return {body, largest};
}

// The chosen sizes meet block borders exactly. With 14 bytes of map start and a 3-byte head, 65535
// - 17 bytes of content fill the first block and 65535 - 16 run one byte over. With a 5-byte head,
// 3 * 65535 - 19 fills three blocks.
TEST_F(MissingPartsBodyTest, AStreamedPartThatDoesNotCompressIsTheWholeEncodingPieceByPiece) {
    // Sizes around the stored blocks' limit of 65535 bytes, with the 14 bytes of the map's start
    // and the content's head (3 bytes up to 65535, 5 above) before the content.
    for (const qsizetype size :
         {qsizetype(300), qsizetype(65535 - 17), qsizetype(65535 - 16), qsizetype(3 * 65535 - 19),
          qsizetype(4 * 65535 + 1), qsizetype(1'500'001)}) {
        for (const std::optional<QString>& team :
             {std::optional<QString>(), std::optional<QString>(QStringLiteral("team-1"))}) {
            const PartMap::Part noise =
                part(QStringLiteral("video.mp4"), randomBytes(size, quint32(size)));
            // The body made in one go is the reference, and the stream must match it byte for
            // byte, including where its stored blocks begin and end.
            const QByteArray whole = encodeMissingPartsBody(QStringLiteral("d.example"), {noise},
                                                            QStringLiteral("key"), team);
            // The last argument chooses stored blocks; true would compress.
            MissingPartStream stream(QStringLiteral("d.example"), noise, QStringLiteral("key"),
                                     team, false);
            const auto [body, largest] = drain(stream);
            EXPECT_EQ(body, whole) << size;
            // The size is worked out from the part's description and must be exact, framing and
            // trailer included.
            EXPECT_EQ(MissingPartStream::storedSize(QStringLiteral("d.example"), noise,
                                                    QStringLiteral("key"), team),
                      whole.size())
                << size;
            EXPECT_LE(largest, 300 * 1024) << size;
        }
    }
}

TEST_F(MissingPartsBodyTest, AStreamedPartThatCompressesIsCompressedASliceAtATime) {
    // The 17 extra bytes keep the length from being a whole number of mebibytes, so a short last
    // slice is covered too.
    const QByteArray text = pageText(9 * 1024 * 1024 + 17, 21);
    const PartMap::Part page = part(QStringLiteral("data.json"), text);
    MissingPartStream stream(QStringLiteral("d.example"), page, QStringLiteral("key"),
                             QStringLiteral("team-2"), true);
    const auto [body, largest] = drain(stream);
    const QCborMap map = decode(body);
    EXPECT_EQ(map.value(5).toString(), "d.example");
    EXPECT_EQ(map.value(7).toArray().size(), 1);
    // Compared inside EXPECT_TRUE, so that a mismatch does not print nine megabytes of text.
    EXPECT_TRUE(map.value(7).toArray().at(0).toByteArray() == text);
    EXPECT_EQ(map.value(1).toString(), "key");
    EXPECT_EQ(map.value(2).toString(), "team-2");
    EXPECT_EQ(systemGunzip(body), gzipDecompress(body));
    EXPECT_LT(body.size(), text.size() / 2);
    EXPECT_LT(largest, 5 * 1024 * 1024);
}

// A stream has already handed out bytes by the time it can notice a change, so the protection lies
// in holding back the end. It must throw before the closing bytes, and what was given must be more
// than the 8-byte gzip trailer short of the full stored size.
TEST_F(MissingPartsBodyTest, AStreamedPartThatChangedNeverGivesTheBytesThatWouldEndIt) {
    const qsizetype size = 2 * 1024 * 1024;
    const struct {
        const char* name;
        QByteArray now;
    } rows[] = {
        {"same length, other last byte", randomBytes(size, 5).left(size - 1) + 'x'},
        {"longer", randomBytes(size, 5) + 'x'},
        {"shorter", randomBytes(size, 5).left(size - 1000)},
    };
    for (const auto& row : rows) {
        for (const bool compress : {false, true}) {
            const PartMap::Part original = part(QStringLiteral("video.mp4"), randomBytes(size, 5));
            MissingPartStream stream(QStringLiteral("d.example"), original, QStringLiteral("key"),
                                     std::nullopt, compress);
            // When storing, one piece is taken first, so the file changes in the middle of the
            // stream. When compressing, it changes after the stream was made but before anything
            // was asked of it.
            QByteArray given = compress ? QByteArray() : stream.next();
            part(QStringLiteral("video.mp4"), row.now);
            try {
                // The pieces are gathered one at a time, so those given before the exception are
                // kept for the size check below.
                for (QByteArray piece = stream.next(); !piece.isEmpty(); piece = stream.next())
                    given += piece;
                ADD_FAILURE() << row.name << ": no error";
            } catch (const Error& error) {
                EXPECT_TRUE(error.displayText().contains("changed during the launch")) << row.name;
            }
            // Whatever went out cannot be read as the whole body.
            EXPECT_LT(given.size(),
                      MissingPartStream::storedSize(QStringLiteral("d.example"), original,
                                                    QStringLiteral("key"), std::nullopt) -
                          8)
                << row.name;
        }
    }
}

} // namespace
} // namespace vok
