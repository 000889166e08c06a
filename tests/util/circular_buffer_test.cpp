#include <deque>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "util/circular_buffer.h"

namespace vok {
namespace {

QStringList numbered(int from, int to) {
    QStringList result;
    for (int i = from; i < to; ++i)
        result.append(QString::number(i));
    return result;
}

TEST(CircularBuffer, StartsEmpty) {
    const CircularBuffer buffer;
    EXPECT_EQ(buffer.capacity(), 10000);
    EXPECT_EQ(buffer.lineCount(), 0);
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_TRUE(buffer.content().isEmpty());
    EXPECT_TRUE(buffer.lines().isEmpty());
}

TEST(CircularBuffer, AppendingEmptyTextChangesNothing) {
    CircularBuffer buffer;
    buffer.append(QString());
    buffer.append(QStringLiteral(""));
    EXPECT_EQ(buffer.lineCount(), 0);
    EXPECT_TRUE(buffer.content().isEmpty());

    buffer.append(QStringLiteral("a"));
    buffer.append(QString());
    // An empty append must not start a new, empty line after "a".
    EXPECT_EQ(buffer.lines(), QStringList{QStringLiteral("a")});
    EXPECT_EQ(buffer.content(), QStringLiteral("a"));
}

struct SplitCase {
    const char* name;
    std::vector<const char*> appends;
    QStringList lines;
    const char* content;
};

TEST(CircularBuffer, SplitsEveryAppendIntoLinesOfItsOwn) {
    const SplitCase cases[] = {
        {"two appends never join", {"ab", "cd"}, {"ab", "cd"}, "ab\ncd"},
        {"trailing breaks leave empty lines", {"a\n", "b\n"}, {"a", "", "b", ""}, "a\n\nb\n"},
        {"a lone break gives two empty pieces", {"\n"}, {"", ""}, "\n"},
        {"break appended after text", {"a", "\n"}, {"a", "", ""}, "a\n\n"},
        {"inner empty line", {"a\n\nb"}, {"a", "", "b"}, "a\n\nb"},
        {"leading break", {"\nx"}, {"", "x"}, "\nx"},
        {"carriage returns are ordinary characters", {"x\r\ny\r"}, {"x\r", "y\r"}, "x\r\ny\r"},
        {"empty appends in between", {"", "a", "", "b"}, {"a", "b"}, "a\nb"},
        {"one empty line from an earlier append", {"\n", "z"}, {"", "", "z"}, "\n\nz"},
    };
    for (const SplitCase& c : cases) {
        CircularBuffer buffer;
        for (const char* text : c.appends)
            buffer.append(QString::fromUtf8(text));
        EXPECT_EQ(buffer.lines(), c.lines) << c.name;
        EXPECT_EQ(buffer.lineCount(), c.lines.size()) << c.name;
        EXPECT_EQ(buffer.content(), QString::fromUtf8(c.content)) << c.name;
    }
}

TEST(CircularBuffer, EmptyLinesStillGetTheirSeparators) {
    CircularBuffer buffer(2);
    buffer.append(QStringLiteral("a\n"));
    buffer.append(QStringLiteral("\n"));
    EXPECT_EQ(buffer.lines(), (QStringList{QString(), QString()}));
    EXPECT_EQ(buffer.content(), QStringLiteral("\n"));
    // The kept lines are empty, but they are lines: the new one follows a separator.
    buffer.append(QStringLiteral("x"));
    EXPECT_EQ(buffer.lines(), (QStringList{QString(), QStringLiteral("x")}));
    EXPECT_EQ(buffer.content(), QStringLiteral("\nx"));

    // After clear the next append starts the first line: no separator in front of it.
    buffer.clear();
    buffer.append(QStringLiteral("y"));
    EXPECT_EQ(buffer.content(), QStringLiteral("y"));
    EXPECT_EQ(buffer.lineCount(), 1);
}

TEST(CircularBuffer, OneMoreAppendThanCapacityDropsTheFirstLine) {
    CircularBuffer buffer;
    for (int i = 0; i < 10001; ++i)
        buffer.append(QString(QChar(u'a' + i % 26)));
    EXPECT_EQ(buffer.lineCount(), 10000);
    // The first append was "a"; the second, now the oldest, was "b".
    EXPECT_EQ(buffer.lines().first(), QStringLiteral("b"));
    EXPECT_EQ(buffer.lines().last(), QString(QChar(u'a' + 10000 % 26)));
}

TEST(CircularBuffer, KeepsTheMostRecentLinesInOrder) {
    CircularBuffer buffer;
    for (int i = 0; i < 10001; ++i)
        buffer.append(QString::number(i));
    EXPECT_EQ(buffer.lines(), numbered(1, 10001));
    EXPECT_EQ(buffer.content(), numbered(1, 10001).join(u'\n'));
}

TEST(CircularBuffer, SingleAppendLargerThanCapacityKeepsItsLastPieces) {
    CircularBuffer buffer;
    buffer.append(QStringLiteral("older"));
    // 20000 line breaks: pieces 0 to 19999 and an empty last piece.
    const QString text = numbered(0, 20000).join(u'\n') + u'\n';
    buffer.append(text);

    QStringList expected = numbered(10001, 20000);
    expected.append(QString());
    EXPECT_EQ(buffer.lineCount(), 10000);
    EXPECT_EQ(buffer.lines(), expected);
    EXPECT_EQ(buffer.content(), expected.join(u'\n'));
}

struct CapacityCase {
    const char* name;
    qsizetype capacity;
    std::vector<const char*> appends;
    QStringList lines;
};

TEST(CircularBuffer, DropsOldestLinesPieceByPiece) {
    const CapacityCase cases[] = {
        {"room for all", 3, {"a\nb", "c"}, {"a", "b", "c"}},
        {"one too many", 3, {"a\nb", "c\nd"}, {"b", "c", "d"}},
        {"exactly capacity pieces replace everything", 3, {"a\nb", "c\nd\ne"}, {"c", "d", "e"}},
        {"more pieces than capacity", 3, {"a", "b\nc\nd\ne\nf"}, {"d", "e", "f"}},
        {"empty pieces count as lines", 3, {"a\nb", "\n"}, {"b", "", ""}},
        {"capacity one keeps the last piece", 1, {"a", "b\nc"}, {"c"}},
        {"capacity one with trailing break", 1, {"a", "b\n"}, {""}},
        {"capacity below one acts as one", 0, {"a", "b"}, {"b"}},
        {"negative capacity acts as one", -5, {"a\nb"}, {"b"}},
    };
    for (const CapacityCase& c : cases) {
        CircularBuffer buffer(c.capacity);
        for (const char* text : c.appends)
            buffer.append(QString::fromUtf8(text));
        EXPECT_EQ(buffer.lines(), c.lines) << c.name;
        EXPECT_EQ(buffer.content(), c.lines.join(u'\n')) << c.name;
    }
}

TEST(CircularBuffer, ClearRemovesEveryLine) {
    CircularBuffer buffer(2);
    buffer.append(QStringLiteral("a\nb\nc"));
    buffer.clear();
    EXPECT_EQ(buffer.lineCount(), 0);
    EXPECT_TRUE(buffer.content().isEmpty());
    buffer.append(QStringLiteral("d\ne"));
    EXPECT_EQ(buffer.lines(), (QStringList{QStringLiteral("d"), QStringLiteral("e")}));
}

TEST(CircularBuffer, ContentTakenEarlierIsNotChangedByLaterAppends) {
    CircularBuffer buffer(2);
    buffer.append(QStringLiteral("first"));
    const QString before = buffer.content();
    buffer.append(QStringLiteral("second\nthird"));
    EXPECT_EQ(before, QStringLiteral("first"));
    EXPECT_EQ(buffer.content(), QStringLiteral("second\nthird"));
    const QString after = buffer.content();
    buffer.clear();
    EXPECT_EQ(after, QStringLiteral("second\nthird"));
}

// A long run of appends with random pieces, checked after every step against the rules written
// out naively on a list of lines. Long lines make the dropped prefix grow past the live text
// many times, so the buffer compacts often during the run.
TEST(CircularBuffer, MatchesTheNaiveRulesOverManyAppends) {
    std::mt19937 random(20240611);
    for (const qsizetype capacity : {1, 2, 7, 100}) {
        CircularBuffer buffer(capacity);
        std::deque<QString> model;
        for (int step = 0; step < 3000; ++step) {
            QString text;
            const int pieces = static_cast<int>(random() % 6);
            for (int p = 0; p < pieces; ++p) {
                if (random() % 3 == 0)
                    text += u'\n';
                text += QString(static_cast<qsizetype>(random() % 700), QChar(u'a' + p));
            }
            if (random() % 50 == 0) {
                buffer.clear();
                model.clear();
            }
            buffer.append(text);
            if (!text.isEmpty()) {
                for (const QString& piece : text.split(u'\n')) {
                    if (static_cast<qsizetype>(model.size()) == capacity)
                        model.pop_front();
                    model.push_back(piece);
                }
            }
            const QStringList expected(model.begin(), model.end());
            ASSERT_EQ(buffer.lineCount(), expected.size()) << capacity << " step " << step;
            ASSERT_EQ(buffer.content(), expected.join(u'\n')) << capacity << " step " << step;
        }
        const QStringList expected(model.begin(), model.end());
        EXPECT_EQ(buffer.lines(), expected) << capacity;
    }
}

} // namespace
} // namespace vok
