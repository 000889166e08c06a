// The task output path: bytes of a child process, decoded as UTF-8 piece by piece, kept in the
// output buffer, and parsed for colours and links.

#include <algorithm>

#include <QList>
#include <QStringDecoder>
#include <QStringList>

#include "fuzz_support.h"
#include "util/ansi_parser.h"
#include "util/circular_buffer.h"
#include "util/utf8_stream_decoder.h"

using namespace vok;
using fuzz::InputReader;

namespace {

bool isValidUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text)
    return !decoder.hasError();
}

void checkDecoding(InputReader& reader, QByteArrayView bytes) {
    // Cut the stream at positions that the input chooses.
    QList<QByteArray> pieces;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype length = std::min<qsizetype>(1 + reader.byte() % 8, bytes.size() - at);
        pieces.append(bytes.sliced(at, length).toByteArray());
        at += length;
    }
    Utf8StreamDecoder decoder;
    QString joined;
    for (const QByteArray& piece : pieces) {
        const QString text = decoder.decode(piece);
        VOK_FUZZ_CHECK(!text.contains(QChar::ReplacementCharacter) ||
                           bytes.toByteArray().contains("\xEF\xBF\xBD"),
                       "the decoder made up a replacement character");
        joined += text;
    }
    if (isValidUtf8(bytes))
        VOK_FUZZ_CHECK(joined == QString::fromUtf8(bytes),
                       "valid UTF-8 decoded in pieces differs from decoding it at once");
    else
        VOK_FUZZ_CHECK(joined.size() <= bytes.size(), "more characters than bytes");
}

// What a buffer of capacity keeps of a stream: its last lines, the open one counted when it
// holds text.
QString keptTail(const QString& stream, qsizetype capacity) {
    const QStringList parts = stream.split(u'\n');
    const QString open = parts.last();
    const QStringList complete = parts.first(parts.size() - 1);
    const qsizetype count = complete.size() + (open.isEmpty() ? 0 : 1);
    QString kept;
    for (const QString& line : complete.mid(std::max<qsizetype>(0, count - capacity)))
        kept += line + u'\n';
    return kept + open;
}

void checkBuffer(InputReader& reader, const QString& text) {
    const qsizetype capacity = 1 + reader.byte() % 16;
    CircularBuffer buffer(capacity);
    QString stream;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype length = std::min<qsizetype>(reader.byte() % 24, text.size() - at);
        const QString piece = text.mid(at, length);
        at += std::max<qsizetype>(length, 1);
        buffer.append(piece);
        stream += piece;
        VOK_FUZZ_CHECK(buffer.lineCount() <= capacity, "more lines than the capacity");
        VOK_FUZZ_CHECK(buffer.content() == keptTail(stream, capacity),
                       "content differs from the last lines of what was appended");
    }
    // However the text was cut into appends, the same lines are kept.
    CircularBuffer whole(capacity);
    whole.append(stream);
    VOK_FUZZ_CHECK(buffer.content() == whole.content(), "pieces keep other lines than the whole");
    VOK_FUZZ_CHECK(buffer.lineCount() == whole.lineCount(), "pieces count other lines");
}

void checkAnsi(const QString& text) {
    const QList<StyledRun> whole = AnsiParser::parse(text);
    qsizetype length = 0;
    for (const StyledRun& run : whole) {
        VOK_FUZZ_CHECK(!run.text.isEmpty(), "an empty run");
        length += run.text.size();
    }
    VOK_FUZZ_CHECK(length <= text.size(), "runs longer than the text");

    // Line by line with the style carried along gives the same runs, once neighbours of the same
    // style and link are merged (a line break ends no run in the whole parse).
    TextStyle style;
    QList<StyledRun> byLine;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i)
        AnsiParser::parse(i + 1 < lines.size() ? lines[i] + u'\n' : lines[i], style, byLine);
    const auto merged = [](const QList<StyledRun>& runs) {
        QList<StyledRun> out;
        for (const StyledRun& run : runs) {
            if (!out.isEmpty() && out.last().style == run.style && out.last().link == run.link &&
                !run.isLink())
                out.last().text += run.text;
            else
                out.append(run);
        }
        return out;
    };
    VOK_FUZZ_CHECK(merged(byLine) == merged(whole), "line-by-line parse differs from the whole");

    TextStyle advanced;
    AnsiParser::advance(text, advanced);
    VOK_FUZZ_CHECK(advanced == style, "advance ends in another style than parse");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader reader(fuzz::bytesOf(data, size));
    const uint8_t mode = reader.byte();
    const QByteArrayView bytes = reader.rest();
    InputReader cuts(bytes);
    checkDecoding(cuts, bytes);
    const QString text = QString::fromUtf8(bytes);
    if (mode & 1)
        checkBuffer(cuts, text);
    if (mode & 2 || size < 512)
        checkAnsi(text);
    return 0;
}
