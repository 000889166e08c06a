#include <random>

#include <ostream>

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "util/circular_buffer.h"
#include "util/output_delta.h"

namespace vok {
namespace {

// What a view shows after following delta from oldText: its lines without the dropped ones,
// then the appended text; or newText itself after a reset.
QString applied(const QString& oldText, const QString& newText, const OutputDelta& delta) {
    if (delta.reset)
        return newText;
    QStringList lines = oldText.split(u'\n');
    if (delta.droppedLines >= lines.size())
        return QStringLiteral("<all lines dropped without a reset>");
    lines.remove(0, delta.droppedLines);
    return lines.join(u'\n') + delta.appended;
}

struct DeltaCase {
    const char* name;
    QString oldText;
    QString newText;
    bool reset;
    qsizetype droppedLines;
    QString appended;
};

// The case's name in test listings.
void PrintTo(const DeltaCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputDeltaCases : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(OutputDeltaCases, GivesTheSmallestDropAndWhatWasAppended) {
    const DeltaCase& c = GetParam();
    const OutputDelta delta = OutputDelta::between(c.oldText, c.newText);
    EXPECT_EQ(delta.reset, c.reset);
    if (!c.reset) {
        EXPECT_EQ(delta.droppedLines, c.droppedLines);
        EXPECT_EQ(delta.appended, c.appended);
    }
    EXPECT_EQ(applied(c.oldText, c.newText, delta), c.newText);
}

INSTANTIATE_TEST_SUITE_P(
    OutputDelta, OutputDeltaCases,
    ::testing::Values(
        DeltaCase{"appendOnly", "one\ntwo", "one\ntwo\nthree\nfour", false, 0, "\nthree\nfour"},
        DeltaCase{"frontDropAndAppend", "l1\nl2\nl3", "l2\nl3\nl4", false, 1, "\nl4"},
        DeltaCase{"twoDroppedNothingAppended", "l1\nl2\nl3", "l3", false, 2, ""},
        DeltaCase{"everythingDropped", "l1\nl2", "l3\nl4", true, 0, ""},
        DeltaCase{"shorterUnrelatedText", "l1\nl2", "x", true, 0, ""},
        DeltaCase{"unrelatedText", "build started\ndone", "another task\nprints this", true, 0, ""},
        DeltaCase{"emptyOldText", "", "first\nsecond", true, 0, ""},
        DeltaCase{"identicalText", "a\nb\nc", "a\nb\nc", false, 0, ""},
        // The output went on with the line that the old text left open.
        DeltaCase{"lastLineContinued", "a\nb", "a\nbc\nd", false, 0, "c\nd"},
        DeltaCase{"onlyLineContinued", "ab", "abcd", false, 0, "cd"},
        DeltaCase{"continuedAfterADrop", "l1\nl2\nop", "l2\nopen\nx", false, 1, "en\nx"},
        DeltaCase{"emptyLastLineContinued", "a\n", "a\nb", false, 0, "b"},
        // Only the last line can have gone on: an earlier one that differs is another text.
        DeltaCase{"earlierLineLonger", "a\nb", "ax\nb", true, 0, ""},
        DeltaCase{"oldEndsInLineBreak", "a\nb\n", "a\nb\n\nc\n", false, 0, "\nc\n"},
        DeltaCase{"dropWithLineBreakAtTheEnd", "a\nb\n", "b\n\nc", false, 1, "\nc"},
        DeltaCase{"emptyFirstLineDropped", "\na", "a\nb", false, 1, "\nb"},
        DeltaCase{"repeatedLinesAppended", "x\nx\nx", "x\nx\nx\nx", false, 0, "\nx"},
        DeltaCase{"repeatedLinesDropped", "x\nx\nx", "x\nx\ny", false, 1, "\ny"},
        DeltaCase{"repeatedLinesAllButOneDropped", "x\nx\nx", "x\ny", false, 2, "\ny"}),
    [](const ::testing::TestParamInfo<DeltaCase>& info) { return info.param.name; });

TEST(OutputDelta, ManyIdenticalLinesFallBackToAReset) {
    // Finding where the kept part starts in text made of one line repeated may take a comparison
    // per line; past a bound the view shows the whole text again, which is still right.
    QStringList lines(200, QStringLiteral("same"));
    const QString oldText = lines.join(u'\n');
    lines.remove(0, 150);
    lines.append(QStringLiteral("new"));
    const QString newText = lines.join(u'\n');
    const OutputDelta delta = OutputDelta::between(oldText, newText);
    EXPECT_EQ(applied(oldText, newText, delta), newText);
}

TEST(OutputDelta, FollowsABoundedBufferThroughRandomAppends) {
    // Whatever the buffer keeps after each append, the delta turns the text a view showed into
    // the new text, and only a full turnover of the kept lines needs a reset.
    std::mt19937 random(11);
    const QStringList words = {QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral(""),
                               QStringLiteral("\x1b[31mred\x1b[0m")};
    for (int round = 0; round < 40; ++round) {
        CircularBuffer buffer(1 + int(random() % 12));
        QString shown;
        for (int step = 0; step < 60; ++step) {
            QStringList pieces;
            const int count = 1 + int(random() % 4);
            for (int i = 0; i < count; ++i)
                pieces.append(words[random() % words.size()]);
            buffer.append(pieces.join(u'\n') + (random() % 2 ? QStringLiteral("\n") : QString()));
            const QString content = buffer.content();
            const OutputDelta delta = OutputDelta::between(shown, content);
            ASSERT_EQ(applied(shown, content, delta), content)
                << "round " << round << " step " << step;
            if (delta.reset && !shown.isEmpty()) {
                // Lines of the old text are still kept: the view must not start over.
                const QStringList before = shown.split(u'\n');
                const QStringList after = content.split(u'\n');
                bool someKept = false;
                for (qsizetype drop = 0; drop < before.size() && !someKept; ++drop)
                    someKept = after.mid(0, before.size() - drop) == before.mid(drop);
                EXPECT_FALSE(someKept) << "round " << round << " step " << step;
            }
            shown = content;
        }
    }
}

} // namespace
} // namespace vok
