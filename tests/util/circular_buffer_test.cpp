/*
 * Checks that a CircularBuffer joins appended chunks of text into one stream of lines and keeps
 * only the newest ones. The early tests feed chosen chunks to a fresh buffer and compare what
 * lines(), lineCount() and content() give back, covering joins, dropping, the open line's limit,
 * clearing and copies taken earlier. The last test drives a buffer and NaiveOutput, a slow model
 * of the same rules, with the same random text and compares them after every step. A change to the
 * rules therefore has to be made in the model as well as in the tables.
 */
#include <deque>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "util/circular_buffer.h"

namespace vok {
namespace {

// The range is half open: numbered(1, 4) gives "1", "2", "3".
QStringList numbered(int from, int to) {
    QStringList result;
    for (int i = from; i < to; ++i)
        result.append(QString::number(i));
    return result;
}

TEST(CircularBuffer, StartsEmpty) {
    const CircularBuffer buffer;
    // Later tests that use a default buffer count on this capacity when they work out which lines
    // survive.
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

struct StreamCase {
    const char* name;
    std::vector<const char*> appends;
    QStringList lines;
    // Needed beside the list of lines, which cannot show whether the last line was ended: "a\n",
    // "b\n" and "a", "\n", "b" both give the lines a and b, but the content is "a\nb\n" for one
    // and "a\nb" for the other.
    const char* content;
};

TEST(CircularBuffer, AppendsFormOneStreamOfLines) {
    const StreamCase cases[] = {
        {"a line printed in two reads", {"ab", "cd"}, {"abcd"}, "abcd"},
        {"a line per write is not double spaced", {"a\n", "b\n"}, {"a", "b"}, "a\nb\n"},
        {"empty lines printed on purpose stay",
         {"a\n\n", "\nb\n"},
         {"a", "", "", "b"},
         "a\n\n\nb\n"},
        {"a lone break is one empty line", {"\n"}, {""}, "\n"},
        {"break arriving on its own ends the line", {"a", "\n", "b"}, {"a", "b"}, "a\nb"},
        {"leading break", {"\nx"}, {"", "x"}, "\nx"},
        {"carriage returns are ordinary characters", {"x\r\ny\r"}, {"x\r", "y\r"}, "x\r\ny\r"},
        {"empty appends in between", {"", "a", "", "b"}, {"ab"}, "ab"},
        {"an escape sequence split across reads",
         {"\x1b[3", "2mok\x1b[0m\n"},
         {"\x1b[32mok\x1b[0m"},
         "\x1b[32mok\x1b[0m\n"},
    };
    for (const StreamCase& c : cases) {
        CircularBuffer buffer;
        for (const char* text : c.appends)
            buffer.append(QString::fromUtf8(text));
        EXPECT_EQ(buffer.lines(), c.lines) << c.name;
        EXPECT_EQ(buffer.lineCount(), c.lines.size()) << c.name;
        EXPECT_EQ(buffer.content(), QString::fromUtf8(c.content)) << c.name;
    }
}

TEST(CircularBuffer, KeepsTheMostRecentLinesInOrder) {
    CircularBuffer buffer;
    // Writes 10001 ended lines, 0 to 10000, so exactly one, "0", has to go. The break after the
    // last line does not count as a further line.
    for (int i = 0; i < 10001; ++i)
        buffer.append(QString::number(i) + u'\n');
    EXPECT_EQ(buffer.lineCount(), 10000);
    EXPECT_EQ(buffer.lines(), numbered(1, 10001));
    EXPECT_EQ(buffer.content(), numbered(1, 10001).join(u'\n') + u'\n');
}

TEST(CircularBuffer, SingleAppendLargerThanCapacityKeepsItsLastLines) {
    CircularBuffer buffer;
    buffer.append(QStringLiteral("older\n"));
    const QString text = numbered(0, 20000).join(u'\n') + u'\n';
    buffer.append(text);
    EXPECT_EQ(buffer.lineCount(), 10000);
    EXPECT_EQ(buffer.lines(), numbered(10000, 20000));
    EXPECT_EQ(buffer.content(), numbered(10000, 20000).join(u'\n') + u'\n');

    // The open line counts: it keeps its place among the last lines.
    CircularBuffer open(3);
    // The open "x" goes on as "x1", which makes six lines in all: x1, 2, 3, 4, 5 and the open 6.
    // With room for three, the first three go.
    open.append(QStringLiteral("x"));
    open.append(QStringLiteral("1\n2\n3\n4\n5\n6"));
    EXPECT_EQ(open.lines(),
              (QStringList{QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6")}));
}

struct CapacityCase {
    const char* name;
    qsizetype capacity;
    std::vector<const char*> appends;
    const char* content;
};

TEST(CircularBuffer, DropsOldestLines) {
    // In the case with the line that went on, "a" and "b" join to "ab", then "c" fills the second
    // place. When "d" arrives, "ab" goes as one line, not just its first piece.
    const CapacityCase cases[] = {
        {"room for all", 3, {"a\nb", "\nc"}, "a\nb\nc"},
        {"one too many", 3, {"a\nb\n", "c\nd"}, "b\nc\nd"},
        {"the line that went on is dropped whole", 2, {"a", "b\nc\n", "d\n"}, "c\nd\n"},
        {"an empty open line takes no room", 2, {"a\nb\n"}, "a\nb\n"},
        {"capacity one keeps the open line", 1, {"a\n", "b\nc"}, "c"},
        {"capacity one after a break", 1, {"a\n", "b\n"}, "b\n"},
        {"capacity below one acts as one", 0, {"a\n", "b"}, "b"},
        {"negative capacity acts as one", -5, {"a\nb"}, "b"},
    };
    for (const CapacityCase& c : cases) {
        CircularBuffer buffer(c.capacity);
        for (const char* text : c.appends)
            buffer.append(QString::fromUtf8(text));
        EXPECT_EQ(buffer.content(), QString::fromUtf8(c.content)) << c.name;
        // The lower bound of 1 covers the capacities 0 and -5, which still hold one line.
        EXPECT_LE(buffer.lineCount(), std::max<qsizetype>(c.capacity, 1)) << c.name;
    }
}

TEST(CircularBuffer, BreaksAnOpenLineAtItsLimit) {
    CircularBuffer buffer;
    const qsizetype limit = CircularBuffer::kMaxOpenLine;
    // A program that never prints a line break, in reads of 1000 characters.
    for (int i = 0; i < 200; ++i)
        buffer.append(QString(1000, QChar(u'x')));
    const QStringList lines = buffer.lines();
    // Stops the test on a mismatch, since last() below needs a list that is not empty. The sums
    // hold for a limit that does not divide 200000: otherwise the last line would be full and
    // there would be one line fewer.
    ASSERT_EQ(lines.size(), 200000 / limit + 1);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), limit) << i;
    EXPECT_EQ(lines.last().size(), 200000 % limit);

    // A line break resets the count: lines just under the limit stay whole.
    CircularBuffer whole;
    // Exactly limit characters come before the break. Cutting as soon as the line is full, rather
    // than when one more character arrives, would add an empty line after each and give four lines
    // instead of two.
    const QString line = QString(limit, QChar(u'y')) + u'\n';
    whole.append(line);
    whole.append(line);
    EXPECT_EQ(whole.lineCount(), 2);
    EXPECT_EQ(whole.content(), line + line);
}

TEST(CircularBuffer, ClearRemovesEveryLine) {
    CircularBuffer buffer(2);
    // Leaves "c" open, so a clear() that forgot the open line would show up below as "cd".
    buffer.append(QStringLiteral("a\nb\nc"));
    buffer.clear();
    EXPECT_EQ(buffer.lineCount(), 0);
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_TRUE(buffer.content().isEmpty());
    // Nothing is left open to go on with.
    buffer.append(QStringLiteral("d\ne"));
    EXPECT_EQ(buffer.lines(), (QStringList{QStringLiteral("d"), QStringLiteral("e")}));
}

TEST(CircularBuffer, ContentTakenEarlierIsNotChangedByLaterAppends) {
    CircularBuffer buffer(2);
    buffer.append(QStringLiteral("first"));
    const QString before = buffer.content();
    // Pushes "first" out of the buffer, so the string taken before must not depend on the line
    // still being held.
    buffer.append(QStringLiteral("\nsecond\nthird"));
    EXPECT_EQ(before, QStringLiteral("first"));
    EXPECT_EQ(buffer.content(), QStringLiteral("second\nthird"));
    const QString after = buffer.content();
    buffer.clear();
    EXPECT_EQ(after, QStringLiteral("second\nthird"));
}

// The rules written out naively: a stream of characters cut into lines, the open line broken at
// its limit, the oldest lines dropped beyond capacity.
class NaiveOutput {
public:
    explicit NaiveOutput(qsizetype capacity, qsizetype maxOpen)
        : m_capacity(capacity), m_maxOpen(maxOpen) {}
    void append(const QString& text) {
        for (const QChar c : text) {
            if (c == u'\n') {
                m_complete.push_back(m_open);
                m_open.clear();
                continue;
            }
            // The cut waits for the next character. With a limit of 3, "abc\n" is one line, while
            // "abcd" becomes "abc" and an open "d".
            if (m_open.size() == m_maxOpen) {
                m_complete.push_back(m_open);
                m_open.clear();
            }
            m_open += c;
        }
        // An open line takes a place only once it has text. Capacity must be at least 1: the count
        // is then within bounds by the time the deque is empty, and pop_front never runs on an
        // empty one.
        while (qsizetype(m_complete.size()) + (m_open.isEmpty() ? 0 : 1) > m_capacity)
            m_complete.pop_front();
    }
    void clear() {
        m_complete.clear();
        m_open.clear();
    }
    QString content() const {
        QString text;
        // A line cut at the limit also gets a break here, one that was not in the appended text.
        for (const QString& line : m_complete)
            text += line + u'\n';
        return text + m_open;
    }
    qsizetype lineCount() const {
        return qsizetype(m_complete.size()) + (m_open.isEmpty() ? 0 : 1);
    }

private:
    qsizetype m_capacity;
    qsizetype m_maxOpen;
    // Ended lines without their breaks, oldest at the front.
    std::deque<QString> m_complete;
    QString m_open;
};

// A long run of appends with random pieces, checked after every step against the naive rules.
TEST(CircularBuffer, MatchesTheNaiveRulesOverManyAppends) {
    // The fixed seed gives the same sequence on every run, so a failing capacity and step can be
    // reproduced.
    std::mt19937 random(20240611);
    for (const qsizetype capacity : {1, 2, 7, 100}) {
        CircularBuffer buffer(capacity);
        NaiveOutput model(capacity, CircularBuffer::kMaxOpenLine);
        for (int step = 0; step < 3000; ++step) {
            QString text;
            // Gives 0 to 5 pieces; with 0 the step appends empty text, which must change nothing.
            // Each piece has its own letter, 'a' to 'e', so misplaced text shows.
            const int pieces = static_cast<int>(random() % 6);
            for (int p = 0; p < pieces; ++p) {
                if (random() % 3 == 0)
                    text += u'\n';
                // Now and then a run long enough to reach the open line's limit.
                const qsizetype length =
                    random() % 200 == 0 ? 70000 : static_cast<qsizetype>(random() % 700);
                text += QString(length, QChar(u'a' + p));
            }
            // Both are cleared together and before the append, so the comparison below also covers
            // the first text after a clear.
            if (random() % 50 == 0) {
                buffer.clear();
                model.clear();
            }
            buffer.append(text);
            model.append(text);
            // Stops at the first difference, as the two would stay out of step and later failures
            // would say little.
            ASSERT_EQ(buffer.lineCount(), model.lineCount()) << capacity << " step " << step;
            ASSERT_EQ(buffer.content(), model.content()) << capacity << " step " << step;
        }
    }
}

} // namespace
} // namespace vok
