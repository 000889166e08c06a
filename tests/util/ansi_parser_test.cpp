/*
 * Checks how AnsiParser::parse cuts terminal output into runs, each with its text, its style and,
 * for a web address, its link. Small builders write the expected runs by hand, and styleAfter
 * reduces a test of style codes to the style of a single letter. Tables of named cases then fix
 * where sequences and addresses begin and end. Last, a second parser made of regular expressions
 * is compared with the real one on random text. It calls the parser's own applySgrCode, so a wrong
 * effect of a code can only be caught by the tests with written-out colours.
 */
#include <algorithm>
#include <iterator>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include "support/ansi_codes.h"
#include "util/ansi_parser.h"
#include "util/circular_buffer.h"

namespace vok {

// Readable failure messages for styles and run lists.
void PrintTo(const TextStyle& style, std::ostream* os) {
    *os << "fg=" << std::hex << style.foreground;
    // The stream is still in hexadecimal here, so the background prints like the foreground. The
    // std::dec that follows gives the stream back in decimal, since it belongs to the caller.
    if (style.background)
        *os << " bg=" << *style.background;
    *os << std::dec << (style.bold ? " bold" : "") << (style.italic ? " italic" : "")
        << (style.underline ? " underline" : "");
}

// GoogleTest finds these overloads through the namespace of the printed type, so they must stay in
// vok. They are also kept out of the unnamed namespace because the line by line tests declare them
// and link to these definitions.
void PrintTo(const StyledRun& run, std::ostream* os) {
    *os << "{\"" << run.text.toStdString() << "\" ";
    PrintTo(run.style, os);
    if (run.isLink())
        *os << " link=" << run.link.toStdString();
    *os << "}";
}

namespace {

// Colours are packed as alpha, red, green, blue, and the ones here are opaque. White is the
// foreground before any colour code has been seen.
constexpr quint32 kWhite = 0xFFFFFFFF;
// Takes the place of the foreground in an address. The value equals bright blue, kBright[4], so
// colour alone does not tell a link from text after code 94.
constexpr quint32 kLinkBlue = 0xFF3B8EEA;

// The terminal palettes, written out here rather than taken from the parser's own tables.
constexpr quint32 kNormal[8] = {0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510,
                                0xFF2472C8, 0xFFBC3FBC, 0xFF11A8CD, 0xFFE5E5E5};
// The index is the distance from the first code of a group: 30 and 40 for the normal palette, 90
// and 100 for this one. Code 103 is therefore kBright[3], 0xFFF5F543, as a background.
constexpr quint32 kBright[8] = {0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543,
                                0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF};

// Takes what follows the escape character, so broken sequences can be written too: esc("") is a
// lone escape and esc("[3") a sequence cut short.
QString esc(const char* sequence) {
    return QChar(0x1B) + QString::fromUtf8(sequence);
}

using test::sgr;

// The defaults write out the initial style, white on no background, while plain() relies on those
// of TextStyle. PlainTextIsOneWhiteRun ties the two together, and comparisons that mix the helpers
// depend on that.
TextStyle style(quint32 foreground = kWhite, std::optional<quint32> background = std::nullopt,
                bool bold = false, bool italic = false, bool underline = false) {
    return TextStyle{foreground, background, bold, italic, underline};
}

// The empty last member is the link: a run without an address is not a link, whatever its colour
// or underline.
StyledRun plain(const QString& text, TextStyle textStyle = {}) {
    return StyledRun{text, textStyle, QString()};
}

// The address appears twice, as the text shown and as the target. Only foreground and underline
// are replaced, so background, bold and italic come from the style in force where the address
// stands.
StyledRun link(const QString& address, TextStyle surrounding = {}) {
    TextStyle linkStyle = surrounding;
    linkStyle.foreground = kLinkBlue;
    linkStyle.underline = true;
    return StyledRun{address, linkStyle, address};
}

// The style that text gets after the given SGR parameters.
TextStyle styleAfter(const QString& sequences) {
    // Sequences alone give no run, so a letter is added to carry the style that they leave.
    const QList<StyledRun> runs = AnsiParser::parse(sequences + u'x');
    EXPECT_EQ(runs.size(), 1);
    // An ASSERT cannot be used in a function that returns a value, and after a failed EXPECT
    // execution goes on. The check for an empty list keeps last() from being called on one.
    return runs.isEmpty() ? TextStyle() : runs.last().style;
}

TEST(AnsiParser, EmptyTextGivesNoRuns) {
    EXPECT_TRUE(AnsiParser::parse(QString()).isEmpty());
    // Sequences are taken out of the text, and with no text between or after them there must not
    // be an empty run either.
    EXPECT_TRUE(AnsiParser::parse(sgr("31") + sgr("0")).isEmpty());
}

TEST(AnsiParser, PlainTextIsOneWhiteRun) {
    // Line break, tab and accent must not split the run, nor must the last character, which lies
    // beyond U+FFFF and takes two QChars.
    const QString text = QStringLiteral("line one\nline two\ttabbed \u00e9\U0001F600");
    const QList<StyledRun> runs = AnsiParser::parse(text);
    ASSERT_EQ(runs, QList<StyledRun>{plain(text)});
    EXPECT_EQ(runs[0].style, style());
    EXPECT_FALSE(runs[0].isLink());
    // The weight follows from the bold flag: 400 without it, 700 with it, as in the test of
    // several codes below.
    EXPECT_EQ(runs[0].weight(), 400);
}

TEST(AnsiParser, RedThenResetGivesTwoRuns) {
    const QList<StyledRun> runs =
        AnsiParser::parse(sgr("31") + QStringLiteral("red") + sgr("0") + QStringLiteral(" plain"));
    EXPECT_EQ(runs, (QList<StyledRun>{plain(QStringLiteral("red"), style(0xFFCD3131)),
                                      plain(QStringLiteral(" plain"))}));
}

// The three codes take effect before the text starts, so they give one run with the sum of their
// effects, not one run for each code.
TEST(AnsiParser, SeveralCodesInOneSequence) {
    const QList<StyledRun> runs = AnsiParser::parse(sgr("1;4;32") + QStringLiteral("ok"));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0],
              plain(QStringLiteral("ok"), style(0xFF0DBC79, std::nullopt, true, false, true)));
    EXPECT_EQ(runs[0].weight(), 700);
}

TEST(AnsiParser, ForegroundAndBackgroundPalettes) {
    for (int i = 0; i < 8; ++i) {
        const QByteArray normalFg = QByteArray::number(30 + i);
        const QByteArray normalBg = QByteArray::number(40 + i);
        const QByteArray brightFg = QByteArray::number(90 + i);
        const QByteArray brightBg = QByteArray::number(100 + i);
        // Each code starts from the initial style, so the comparison also shows that a foreground
        // code sets no background and that a background code leaves the text white.
        EXPECT_EQ(styleAfter(sgr(normalFg)), style(kNormal[i])) << normalFg.constData();
        EXPECT_EQ(styleAfter(sgr(normalBg)), style(kWhite, kNormal[i])) << normalBg.constData();
        EXPECT_EQ(styleAfter(sgr(brightFg)), style(kBright[i])) << brightFg.constData();
        EXPECT_EQ(styleAfter(sgr(brightBg)), style(kWhite, kBright[i])) << brightBg.constData();
    }
}

// The parameters are what stands between the bracket and the closing m. The expected style is
// complete, so an attribute that the code should have left alone is compared as well.
struct SgrCase {
    const char* parameters;
    TextStyle expected;
};

// Each case starts from everything switched on: red on green, bold, italic, underlined.
TEST(AnsiParser, CodesChangeOnlyTheirOwnAttribute) {
    // Against the starting style, 0xFFCD3131 is the foreground from 31 and 0xFF0DBC79 the
    // background from 42. A parameter is read as a number, so "0032" acts as 32 and changes the
    // red foreground to green. In "0;1" the reset comes first and bold survives it; the other way
    // round, nothing would be left.
    const SgrCase cases[] = {
        {"0", style()},
        {"", style()},
        {"22", style(0xFFCD3131, 0xFF0DBC79, false, true, true)},
        {"23", style(0xFFCD3131, 0xFF0DBC79, true, false, true)},
        {"24", style(0xFFCD3131, 0xFF0DBC79, true, true, false)},
        {"39", style(kWhite, 0xFF0DBC79, true, true, true)},
        {"49", style(0xFFCD3131, std::nullopt, true, true, true)},
        {"34", style(0xFF2472C8, 0xFF0DBC79, true, true, true)},
        {"103", style(0xFFCD3131, 0xFFF5F543, true, true, true)},
        {"0032", style(0xFF0DBC79, 0xFF0DBC79, true, true, true)},
        {"0;1", style(kWhite, std::nullopt, true)},
        // Codes apply one after the other: the last colour wins.
        {"32;35", style(0xFFBC3FBC, 0xFF0DBC79, true, true, true)},
    };
    for (const SgrCase& c : cases) {
        EXPECT_EQ(styleAfter(sgr("1;3;4;31;42") + sgr(c.parameters)), c.expected) << c.parameters;
    }
}

// With everything already on, as in the table above, 3 and 4 would show no effect. From the
// initial style each code has to switch on its own flag and leave the other two off.
TEST(AnsiParser, OnCodesFromTheInitialState) {
    EXPECT_EQ(styleAfter(sgr("1")), style(kWhite, std::nullopt, true, false, false));
    EXPECT_EQ(styleAfter(sgr("3")), style(kWhite, std::nullopt, false, true, false));
    EXPECT_EQ(styleAfter(sgr("4")), style(kWhite, std::nullopt, false, false, true));
}

TEST(AnsiParser, UnknownCodesHaveNoEffect) {
    const TextStyle all = style(0xFFCD3131, 0xFF0DBC79, true, true, true);
    // Holds the codes that the parser acts on, so support for a further code makes this test fail
    // until the code is added here. 38 and 48 are absent on purpose: they do nothing by
    // themselves.
    const std::vector<int> known = {0,  1,  3,  4,  22, 23,  24,  30,  31,  32,  33,  34,  35, 36,
                                    37, 39, 40, 41, 42, 43,  44,  45,  46,  47,  49,  90,  91, 92,
                                    93, 94, 95, 96, 97, 100, 101, 102, 103, 104, 105, 106, 107};
    // Runs past 255, so that a code cut down to eight bits would show: 256 would turn into 0 and
    // reset the style, 278 into 22 and end bold.
    for (int code = 0; code <= 300; ++code) {
        if (std::find(known.begin(), known.end(), code) != known.end())
            continue;
        const QByteArray parameter = QByteArray::number(code);
        EXPECT_EQ(styleAfter(sgr("1;3;4;31;42") + sgr(parameter)), all) << code;
    }
    // Numbers that only match a known code after truncation to 32 or 16 bits.
    for (const char* parameter : {"4294967327", "65567", "9223372036854775807"})
        EXPECT_EQ(styleAfter(sgr("1;3;4;31;42") + sgr(parameter)), all) << parameter;
}

TEST(AnsiParser, EmptyAndOversizedParametersReset) {
    // ESC[m is ESC[0m.
    EXPECT_EQ(
        AnsiParser::parse(sgr("1;31") + QStringLiteral("a") + sgr("") + QStringLiteral("b")),
        AnsiParser::parse(sgr("1;31") + QStringLiteral("a") + sgr("0") + QStringLiteral("b")));

    EXPECT_EQ(styleAfter(sgr("1;31") + sgr("")), style());
    // An empty parameter counts as 0 at its own place in the list. Here the reset comes before the
    // 1 and bold stays; in "1;" it comes after and takes bold away. "1;;3" is bold, reset, italic,
    // which leaves italic alone.
    EXPECT_EQ(styleAfter(sgr(";1")), style(kWhite, std::nullopt, true));
    EXPECT_EQ(styleAfter(sgr("1;")), style());
    EXPECT_EQ(styleAfter(sgr("1;;3")), style(kWhite, std::nullopt, false, true));
    EXPECT_EQ(styleAfter(sgr("31;;;")), style());
    // One more than the largest 64-bit signed number, so it cannot be read and counts as 0, a
    // reset. The largest one itself, tested above, can be read and is ignored as an unknown code.
    EXPECT_EQ(styleAfter(sgr("1;9223372036854775808")), style());
    EXPECT_EQ(styleAfter(sgr("1;99999999999999999999999;4")),
              style(kWhite, std::nullopt, false, false, true));
}

TEST(AnsiParser, ExtendedColourFormsActAsSeparateCodes) {
    // 38 and 5 do nothing; 1 turns bold on.
    EXPECT_EQ(styleAfter(sgr("31") + sgr("38;5;1")), style(0xFFCD3131, std::nullopt, true));
    // Each 0 resets, so the last code after it decides.
    EXPECT_EQ(styleAfter(sgr("1;31") + sgr("38;2;255;0;0")), style());
    // Traced: 1 turns bold on, 38, 2 and 255 do nothing, 0 resets, and 32 sets the green
    // foreground. Bold is gone because of the 0 in the middle.
    EXPECT_EQ(styleAfter(sgr("1") + sgr("38;2;255;0;32")), style(0xFF0DBC79));
    // 48 and 5 are ignored and 44 acts as the ordinary code for a blue background, not as an index
    // into a larger palette.
    EXPECT_EQ(styleAfter(sgr("48;5;44")), style(kWhite, 0xFF2472C8));
}

TEST(AnsiParser, StateRunsAcrossLineBreaksButNotAcrossCalls) {
    const QString red = sgr("31") + QStringLiteral("one\ntwo");
    EXPECT_EQ(AnsiParser::parse(red),
              QList<StyledRun>{plain(QStringLiteral("one\ntwo"), style(0xFFCD3131))});
    // This form of parse starts from the initial style at each call. A caller that receives text
    // in parts has to use the form that takes a style and hands it back.
    EXPECT_EQ(AnsiParser::parse(QStringLiteral("three")),
              QList<StyledRun>{plain(QStringLiteral("three"))});
}

TEST(AnsiParser, RunsFollowTheSequencesWithoutMerging) {
    // Text on both sides of a sequence that changes nothing still gives two runs, and
    // sequences with nothing between them give none.
    EXPECT_EQ(AnsiParser::parse(QStringLiteral("a") + sgr("0") + QStringLiteral("b")),
              (QList<StyledRun>{plain(QStringLiteral("a")), plain(QStringLiteral("b"))}));
    // Three sequences in a row add up to one style, and the reset at the end leaves no empty run
    // behind the x.
    EXPECT_EQ(AnsiParser::parse(sgr("31") + sgr("1") + sgr("44") + QStringLiteral("x") + sgr("0")),
              QList<StyledRun>{plain(QStringLiteral("x"), style(0xFFCD3131, 0xFF2472C8, true))});
}

// One input with the runs it must give. The name is printed on failure, because an input full of
// control characters is hard to recognise.
struct TextCase {
    const char* name;
    QString input;
    QList<StyledRun> expected;
};

// A style sequence is an escape, a bracket, digits and semicolons, and an m. Whatever departs from
// that stays in the text with its escape character, so nothing of the output is lost. A space
// among the digits is enough, as in "[3 1m".
TEST(AnsiParser, OtherEscapeSequencesStayAsText) {
    const QString e = esc("");
    // The last two cases need the parser to give up on one escape and start afresh at the next. In
    // the final one, the escape, bracket and 1 stay as plain text, and the 32 that follows still
    // turns the g green.
    const TextCase cases[] = {
        {"erase line", esc("[2K") + QStringLiteral("done"), {plain(esc("[2Kdone"))}},
        {"cursor up",
         QStringLiteral("a") + esc("[1A") + QStringLiteral("b"),
         {plain(QStringLiteral("a") + esc("[1Ab"))}},
        {"cursor position", esc("[12;40H"), {plain(esc("[12;40H"))}},
        {"private mode", esc("[?25l"), {plain(esc("[?25l"))}},
        {"space inside", esc("[3 1m") + QStringLiteral("x"), {plain(esc("[3 1mx"))}},
        {"unterminated at the end",
         QStringLiteral("x") + esc("[31"),
         {plain(QStringLiteral("x") + esc("[31"))}},
        {"lone escape at the end", QStringLiteral("x") + e, {plain(QStringLiteral("x") + e)}},
        {"escape without bracket", esc("m") + QStringLiteral("x"), {plain(esc("mx"))}},
        {"operating system command",
         esc("]0;title") + QChar(7),
         {plain(esc("]0;title") + QChar(7))}},
        {"escape right before an SGR sequence",
         e + sgr("31") + QStringLiteral("x"),
         {plain(e), plain(QStringLiteral("x"), style(0xFFCD3131))}},
        {"broken sequence then a real one",
         esc("[1") + sgr("32") + QStringLiteral("g"),
         {plain(esc("[1")), plain(QStringLiteral("g"), style(0xFF0DBC79))}},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(AnsiParser::parse(c.input), c.expected) << c.name;
}

// The parser sees the joined content, in which the halves form the complete code 31. Parsed one by
// one from the initial style, they would both come out as text, so output that arrives in pieces
// must be joined first.
TEST(AnsiParser, SequenceSplitAcrossTwoAppendsStillColours) {
    CircularBuffer buffer;
    buffer.append(esc("[3"));
    buffer.append(QStringLiteral("1mred"));
    EXPECT_EQ(AnsiParser::parse(buffer.content()),
              QList<StyledRun>{plain(QStringLiteral("red"), style(0xFFCD3131))});
}

TEST(AnsiParser, LinksBetweenPlainText) {
    // Query and fragment belong to the link here because a path has begun before them.
    const QString address = QStringLiteral("https://example.com/docs/page?q=1&lang=en#top");
    const QList<StyledRun> runs =
        AnsiParser::parse(QStringLiteral("see ") + address + QStringLiteral(" now"));
    EXPECT_EQ(runs, (QList<StyledRun>{plain(QStringLiteral("see ")), link(address),
                                      plain(QStringLiteral(" now"))}));
    ASSERT_EQ(runs.size(), 3);
    EXPECT_TRUE(runs[1].isLink());
    EXPECT_EQ(runs[1].link, address);
    EXPECT_FALSE(runs[0].isLink());
}

TEST(AnsiParser, LinkBoundaries) {
    const TextCase cases[] = {
        {"capital scheme and host",
         QStringLiteral("HTTPS://EXAMPLE.COM/A"),
         {link(QStringLiteral("HTTPS://EXAMPLE.COM/A"))}},
        {"mixed case scheme", QStringLiteral("HtTp://x.y"), {link(QStringLiteral("HtTp://x.y"))}},
        {"port then full stop",
         QStringLiteral("at http://localhost:3000."),
         {plain(QStringLiteral("at ")), link(QStringLiteral("http://localhost:3000")),
          plain(QStringLiteral("."))}},
        {"full stop after a host belongs to the host",
         QStringLiteral("http://example.com. ok"),
         {link(QStringLiteral("http://example.com.")), plain(QStringLiteral(" ok"))}},
        {"colon without digits is not a port",
         QStringLiteral("http://host:abc"),
         {link(QStringLiteral("http://host")), plain(QStringLiteral(":abc"))}},
        {"empty port before a path",
         QStringLiteral("http://host:/x"),
         {link(QStringLiteral("http://host")), plain(QStringLiteral(":/x"))}},
        {"port and path",
         QStringLiteral("http://127.0.0.1:8080/a/b"),
         {link(QStringLiteral("http://127.0.0.1:8080/a/b"))}},
        {"query needs a path",
         QStringLiteral("http://a.com?x=1"),
         {link(QStringLiteral("http://a.com")), plain(QStringLiteral("?x=1"))}},
        {"bare slash is a path",
         QStringLiteral("http://a.com/ next"),
         {link(QStringLiteral("http://a.com/")), plain(QStringLiteral(" next"))}},
        {"underscore ends the host",
         QStringLiteral("http://my_host/x"),
         {link(QStringLiteral("http://my")), plain(QStringLiteral("_host/x"))}},
        {"hyphens and digits in the host",
         QStringLiteral("https://a-1.b-2.io"),
         {link(QStringLiteral("https://a-1.b-2.io"))}},
        {"punctuation allowed in paths",
         QStringLiteral("(http://a.b/c,d)'e'%20~!$*+=@:;.)"),
         {plain(QStringLiteral("(")), link(QStringLiteral("http://a.b/c,d)'e'%20~!$*+=@:;.)"))}},
        {"non-ASCII characters in paths",
         QStringLiteral("http://a.b/caf\u00e9"),
         {link(QStringLiteral("http://a.b/caf\u00e9"))}},
        {"no word boundary needed",
         QStringLiteral("xhttps://a.b"),
         {plain(QStringLiteral("x")), link(QStringLiteral("https://a.b"))}},
        {"two links",
         QStringLiteral("http://a.b http://c.d"),
         {link(QStringLiteral("http://a.b")), plain(QStringLiteral(" ")),
          link(QStringLiteral("http://c.d"))}},
        {"an address in a path is part of the path",
         QStringLiteral("http://a.b/http://c.d"),
         {link(QStringLiteral("http://a.b/http://c.d"))}},
        {"matching resumes after the previous link",
         QStringLiteral("http://a.comhttp://b.com"),
         {link(QStringLiteral("http://a.comhttp")), plain(QStringLiteral("://b.com"))}},
        {"a scheme inside the previous link does not start a new one",
         QStringLiteral("http://ahttps://b.c"),
         {link(QStringLiteral("http://ahttps")), plain(QStringLiteral("://b.c"))}},
        {"link at the end of a line",
         QStringLiteral("go http://a.b/c\r\nnext"),
         {plain(QStringLiteral("go ")), link(QStringLiteral("http://a.b/c")),
          plain(QStringLiteral("\r\nnext"))}},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(AnsiParser::parse(c.input), c.expected) << c.name;
}

TEST(AnsiParser, TextThatIsNotALink) {
    const char* texts[] = {
        "https://",    "http://-x.com",  "http://.com", "http:/x.com",
        "ftp://x.com", "httpss://x.com", "http//x.com", "http:// x.com",
        "://x.com",    "http://_x",      "htp://x.com", "http:\\\\x.com",
    };
    for (const char* text : texts) {
        const QString input = QString::fromUtf8(text);
        // The text must come back whole: an attempt that fails partway through an address may not
        // leave a cut in the run.
        EXPECT_EQ(AnsiParser::parse(input), QList<StyledRun>{plain(input)}) << text;
    }
}

TEST(AnsiParser, CharactersThatEndAPath) {
    // White space beyond ASCII is included, such as the no-break space and U+FEFF. Other
    // characters beyond ASCII do not end a path, as the case with an accented letter above shows.
    const QString enders[] = {
        QStringLiteral("<"),      QStringLiteral(">"),      QStringLiteral("\""),
        QStringLiteral("{"),      QStringLiteral("}"),      QStringLiteral("|"),
        QStringLiteral("\\"),     QStringLiteral("^"),      QStringLiteral("`"),
        QStringLiteral("["),      QStringLiteral("]"),      QStringLiteral(" "),
        QStringLiteral("\t"),     QStringLiteral("\n"),     QStringLiteral("\r"),
        QStringLiteral("\v"),     QStringLiteral("\f"),     QStringLiteral("\u00a0"),
        QStringLiteral("\u2003"), QStringLiteral("\u3000"), QStringLiteral("\ufeff"),
    };
    for (const QString& ender : enders) {
        const QString input = QStringLiteral("http://a.b/p") + ender + QStringLiteral("q");
        // The ending character has to open the plain run that follows; it may neither vanish nor
        // slip into the link.
        EXPECT_EQ(AnsiParser::parse(input),
                  (QList<StyledRun>{link(QStringLiteral("http://a.b/p")), plain(ender + u'q')}))
            << ender.toStdString();
    }
}

TEST(AnsiParser, LinkStyleKeepsBackgroundWeightAndSlant) {
    const QString address = QStringLiteral("http://x.y/z");
    // The style that 32, 41, 1 and 3 give to the text before the address. In the link the green
    // foreground gives way to the link colour and the underline comes on, while red background,
    // bold and italic stay.
    const TextStyle surrounding = style(0xFF0DBC79, 0xFFCD3131, true, true, false);
    EXPECT_EQ(AnsiParser::parse(sgr("32;41;1;3") + QStringLiteral("a ") + address),
              (QList<StyledRun>{
                  plain(QStringLiteral("a "), surrounding),
                  StyledRun{address, style(kLinkBlue, 0xFFCD3131, true, true, true), address}}));
    // Underline off in the state does not take it off the link; a reset after it does not
    // reach back.
    EXPECT_EQ(AnsiParser::parse(sgr("24") + address + sgr("0") + QStringLiteral(" end")),
              (QList<StyledRun>{link(address), plain(QStringLiteral(" end"))}));
    EXPECT_EQ(AnsiParser::parse(sgr("41") + address).first().style,
              style(kLinkBlue, 0xFFCD3131, false, false, true));
}

TEST(AnsiParser, SgrSequenceSplitsAnAddress) {
    // Links are found within the text between sequences only.
    EXPECT_EQ(
        AnsiParser::parse(QStringLiteral("http://exa") + sgr("1") + QStringLiteral("mple.com")),
        (QList<StyledRun>{link(QStringLiteral("http://exa")),
                          plain(QStringLiteral("mple.com"), style(kWhite, std::nullopt, true))}));
    // The reset changes nothing in the style, yet it still divides the text. Neither half is an
    // address by itself, so there is no link at all.
    EXPECT_EQ(AnsiParser::parse(QStringLiteral("http") + sgr("0") + QStringLiteral("://a.b")),
              (QList<StyledRun>{plain(QStringLiteral("http")), plain(QStringLiteral("://a.b"))}));
}

// The same rules written with regular expressions, run against the parser on random mixtures
// of the pieces that matter at the boundaries.
QList<StyledRun> parseWithRegularExpressions(const QString& text) {
    // Static, so that the patterns are built once and not again for each random text. The group
    // captures the parameters, and an empty capture stands for a sequence without any.
    static const QRegularExpression sgrPattern(QStringLiteral("\\x1B\\[([0-9;]*)m"));
    static const QRegularExpression urlPattern(QStringLiteral(
        "[hH][tT][tT][pP][sS]?://[A-Za-z0-9][A-Za-z0-9.\\-]*(?::[0-9]+)?"
        "(?:/[^\\t\\n\\x0B\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
        "\\x{205F}\\x{3000}\\x{FEFF}<>\"{}|\\\\^`\\[\\]]*)?"));
    QList<StyledRun> runs;
    TextStyle state;
    // Cuts a stretch that holds no style sequence into links and the plain text around them. It
    // reads state by reference, so the text before a sequence must be passed in before the codes
    // of that sequence are applied.
    auto segmentRuns = [&](const QString& segment) {
        qsizetype position = 0;
        auto it = urlPattern.globalMatch(segment);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (match.capturedStart() > position)
                runs.append(plain(segment.mid(position, match.capturedStart() - position), state));
            runs.append(link(match.captured(), state));
            position = match.capturedEnd();
        }
        // Text after the last address, or the whole segment when it has none.
        if (position < segment.size())
            runs.append(plain(segment.mid(position), state));
    };
    qsizetype position = 0;
    auto it = sgrPattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart() > position)
            segmentRuns(text.mid(position, match.capturedStart() - position));
        // split keeps empty parts, which the rule about empty parameters needs: "1;;3" gives three
        // parts, and an empty capture gives a single empty one. Such a part cannot be converted
        // and becomes 0, as does a number too large for 64 bits.
        for (const QString& parameter : match.captured(1).split(u';')) {
            bool ok = false;
            const qint64 code = parameter.toLongLong(&ok);
            // Shared with the parser under test, so this comparison covers how sequences and
            // addresses are found and how parameters are read, not what a code does to the style.
            AnsiParser::applySgrCode(state, ok ? code : 0);
        }
        position = match.capturedEnd();
    }
    // The rest after the last sequence. A text without sequences passes through here as a whole.
    if (position < text.size())
        segmentRuns(text.mid(position));
    return runs;
}

TEST(AnsiParser, AgreesWithRegularExpressionsOnRandomText) {
    // Fragments as well as complete pieces: "http", "s", "://" and "a" can join into an address,
    // and an escape with a bracket, "31" and "m" into a sequence. Random order thus gives valid
    // input, nearly valid input and pieces that cut into each other.
    const QString pieces[] = {
        QStringLiteral("http://"),
        QStringLiteral("HTTPS://"),
        QStringLiteral("https:/"),
        QStringLiteral("http"),
        QStringLiteral("s"),
        QStringLiteral("://"),
        QStringLiteral("a"),
        QStringLiteral("Z"),
        QStringLiteral("7"),
        QStringLiteral("-"),
        QStringLiteral("."),
        QStringLiteral(":"),
        QStringLiteral("80"),
        QStringLiteral("/"),
        QStringLiteral("?q=1"),
        QStringLiteral(" "),
        QStringLiteral("\t"),
        QStringLiteral("\n"),
        QStringLiteral("\r"),
        QStringLiteral("<"),
        QStringLiteral("]"),
        QStringLiteral("|"),
        QStringLiteral("_"),
        QStringLiteral("\u00a0"),
        QStringLiteral("\u00e9"),
        QStringLiteral("["),
        QStringLiteral("m"),
        QStringLiteral(";"),
        QStringLiteral("31"),
        QStringLiteral("0"),
        QStringLiteral("1"),
        QStringLiteral("44"),
        QStringLiteral("103"),
        QStringLiteral("38;5;1"),
        QStringLiteral("9223372036854775808"),
        esc(""),
        esc("["),
        sgr("31"),
        sgr(""),
        sgr("1;4"),
        sgr("0"),
        esc("[2K"),
    };
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(3141592);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        // From 0 to 23 pieces, so the empty text is among the inputs.
        const int count = static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % std::size(pieces)];
        // ASSERT ends the test at the first difference, with the text that caused it, instead of
        // going through the remaining rounds.
        ASSERT_EQ(AnsiParser::parse(text), parseWithRegularExpressions(text)) << text.toStdString();
    }
}

} // namespace
} // namespace vok
