// The parser's stateful form, which the terminal view uses to parse output line by line as it
// arrives: carrying the style from one line to the next gives what parsing the whole text gives.

#include <ostream>
#include <random>

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QStringList>

#include "support/ansi_codes.h"
#include "util/ansi_parser.h"

namespace vok {

// Readable runs in failure messages; defined with the parser's other tests.
void PrintTo(const TextStyle& style, std::ostream* os);
void PrintTo(const StyledRun& run, std::ostream* os);

namespace {

using test::sgr;

// The runs of the whole text, cut at its line breaks: what a view that shows one line per block
// holds. Pieces left empty by the cut are dropped.
QList<QList<StyledRun>> runsPerLine(const QList<StyledRun>& runs) {
    QList<QList<StyledRun>> lines{{}};
    for (const StyledRun& run : runs) {
        const QStringList pieces = run.text.split(u'\n');
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                lines.append(QList<StyledRun>());
            if (!pieces[i].isEmpty())
                lines.last().append(StyledRun{pieces[i], run.style, run.link});
        }
    }
    return lines;
}

// Each line parsed on its own, with the style carried from the line before.
QList<QList<StyledRun>> parsedLineByLine(const QString& text, TextStyle* endStyle = nullptr) {
    QList<QList<StyledRun>> lines;
    TextStyle style;
    for (const QString& line : text.split(u'\n')) {
        QList<StyledRun> runs;
        AnsiParser::parse(QStringView(line), style, runs);
        lines.append(runs);
    }
    if (endStyle)
        *endStyle = style;
    return lines;
}

TEST(AnsiParserLines, StyleCarriesAcrossLines) {
    const QString text = sgr("1;31") + QStringLiteral("red and bold\nstill red\n") + sgr("22") +
                         QStringLiteral("not bold\n") + sgr("0") + QStringLiteral("plain");
    TextStyle end;
    const QList<QList<StyledRun>> lines = parsedLineByLine(text, &end);
    EXPECT_EQ(lines, runsPerLine(AnsiParser::parse(text)));

    ASSERT_EQ(lines.size(), 4);
    ASSERT_EQ(lines[1].size(), 1);
    EXPECT_EQ(lines[1][0].style.foreground, 0xFFCD3131u);
    EXPECT_TRUE(lines[1][0].style.bold);
    ASSERT_EQ(lines[2].size(), 1);
    EXPECT_FALSE(lines[2][0].style.bold);
    EXPECT_EQ(lines[2][0].style.foreground, 0xFFCD3131u);
    EXPECT_EQ(end, TextStyle());
}

TEST(AnsiParserLines, TheStyleLeftAtTheEndIsHandedBack) {
    TextStyle style;
    QList<StyledRun> runs;
    AnsiParser::parse(QStringView(sgr("4;44") + QStringLiteral("x")), style, runs);
    EXPECT_TRUE(style.underline);
    ASSERT_TRUE(style.background.has_value());
    EXPECT_EQ(*style.background, 0xFF2472C8u);

    // The next call starts from that style and adds to the same list.
    AnsiParser::parse(QStringView(QStringLiteral("y")), style, runs);
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[1].text, QStringLiteral("y"));
    EXPECT_EQ(runs[1].style, runs[0].style);
}

TEST(AnsiParserLines, LinksInColouredLines) {
    const QString text = sgr("36") + QStringLiteral("[11ty]") + sgr("0") +
                         QStringLiteral(" at https://a.example/ and ") + sgr("33") +
                         QStringLiteral("HTTP://B.example/x\nnext ") +
                         QStringLiteral("http://c.example") + sgr("0");
    const QList<QList<StyledRun>> lines = parsedLineByLine(text);
    EXPECT_EQ(lines, runsPerLine(AnsiParser::parse(text)));
    int links = 0;
    for (const QList<StyledRun>& line : lines)
        for (const StyledRun& run : line)
            links += run.isLink();
    EXPECT_EQ(links, 3);
}

TEST(AnsiParserLines, AgreesWithTheWholeTextOnRandomOutput) {
    std::mt19937 random(7);
    const QStringList pieces = {
        QStringLiteral("text"),
        QStringLiteral(" "),
        QStringLiteral("\n"),
        sgr("31"),
        sgr("1"),
        sgr("0"),
        sgr("42"),
        sgr("3;4"),
        sgr("39;49"),
        sgr(""),
        sgr("22;23;24"),
        QStringLiteral("https://x.example/p"),
        QStringLiteral("http"),
        QStringLiteral("://"),
        QString(QChar(0x1B)),
        QStringLiteral("["),
        QStringLiteral("m"),
        QStringLiteral("é"),
    };
    for (int round = 0; round < 500; ++round) {
        QString text;
        const int length = int(random() % 40);
        for (int i = 0; i < length; ++i)
            text += pieces[random() % pieces.size()];
        ASSERT_EQ(parsedLineByLine(text), runsPerLine(AnsiParser::parse(text)))
            << text.toStdString();
    }
}

} // namespace
} // namespace vok
