/*
 * Feeds byte pieces to a Utf8StreamDecoder and compares the joined output. A character cut between
 * pieces must come out whole, while a piece that proves invalid adds nothing, not even its good
 * part.
 */
#include <gtest/gtest.h>

#include "util/utf8_stream_decoder.h"

namespace vok {
namespace {

TEST(Utf8StreamDecoder, Pieces) {
    struct Case {
        const char* what;
        // Order and cuts matter: "caf\xC3" gives "caf" and holds back \xC3 until \xA9 arrives and
        // completes the "é".
        std::vector<QByteArray> pieces;
        QString expected; // everything decoded, pieces joined
    } cases[] = {
        {"ascii", {"abc", "def"}, "abcdef"},
        {"two-byte split", {"caf\xC3", "\xA9!"}, QString::fromUtf8("café!")},
        {"four-byte split three ways", {"\xF0\x9F", "\x9A", "\x80 go"}, QString::fromUtf8("🚀 go")},
        {"invalid piece dropped", {"ok ", "bad \xFF here", " fine"}, "ok  fine"},
        {"overlong form", {"\xC0\xAF", "x"}, "x"},
        {"surrogate", {"\xED\xA0\x80", "y"}, "y"},
        {"above U+10FFFF", {"\xF4\x90\x80\x80", "z"}, "z"},
        {"lone continuation", {"\x80", "w"}, "w"},
        {"split then invalid", {"a\xE2\x82", "\x41"}, "a"},
        {"split after a long ascii run",
         {"0123456789abcdef\xC3", "\xA9 and more than eight"},
         QString::fromUtf8("0123456789abcdefé and more than eight")},
        {"invalid after a long ascii run", {"0123456789abcdefgh\xFF", "k"}, "k"},
        {"invalid inside the last eight", {"0123456789\x80", "m"}, "m"},
    };
    for (const auto& c : cases) {
        // A new decoder for each case, since bytes held back from one would run into the next.
        Utf8StreamDecoder decoder;
        QString text;
        for (const QByteArray& piece : c.pieces)
            text += decoder.decode(piece);
        EXPECT_EQ(text, c.expected) << c.what;
        // Invalid bytes must vanish, not turn into the replacement character U+FFFD.
        EXPECT_FALSE(text.contains(QChar(0xFFFD))) << c.what;
    }
}

} // namespace
} // namespace vok
