/*
 * Checks how the errors, warnings and information of a response become log lines. The lists are
 * read from a CBOR map, each text gets the prefix of its kind, and the lines come out as errors,
 * then warnings, then information. An error about a missing team ID is held back from the log and
 * reported through a flag. The last test holds the two ways of making lines, one call with a
 * callback and a step-by-step reader, to the same result.
 */
#include <QCborArray>

#include <gtest/gtest.h>

#include "protocol/response_messages.h"
#include "support/qt_printers.h"

namespace vok {
namespace {

TEST(ResponseMessagesTest, PrefixesAreExact) {
    // The prefixes are compared twice, as UTF-8 bytes and as code points, so a slip in one
    // spelling shows up against the other.
    EXPECT_EQ(errorLinePrefix(), QString::fromUtf8("\xE2\x9D\x8C "));
    // The warning and information signs are followed by the variation selector FE0F and two
    // spaces, the error sign by one space and no selector.
    EXPECT_EQ(warningLinePrefix(), QString::fromUtf8("\xE2\x9A\xA0\xEF\xB8\x8F  "));
    EXPECT_EQ(infoLinePrefix(), QString::fromUtf8("\xE2\x84\xB9\xEF\xB8\x8F  "));
    EXPECT_EQ(errorLinePrefix(), QString(QChar(0x274C)) + u' ');
    EXPECT_EQ(warningLinePrefix(), QString(QChar(0x26A0)) + QChar(0xFE0F) + u' ' + u' ');
    EXPECT_EQ(infoLinePrefix(), QString(QChar(0x2139)) + QChar(0xFE0F) + u' ' + u' ');
}

// The words "requires a team ID" are matched with their exact case, anywhere in the text, and only
// among the errors. Such an error sets the flag and gives no line: "e1", the marker and "e2" leave
// two lines and true.
TEST(ResponseMessagesTest, LogsErrorsWarningsAndInformationInOrder) {
    const QString x = errorLinePrefix(), w = warningLinePrefix(), i = infoLinePrefix();
    const struct {
        const char* name;
        ResponseMessages messages;
        // The lines expected in the log, prefix included, in the order in which the callback
        // receives them.
        QStringList lines;
        bool teamRequired;
    } rows[] = {
        {"nothing", {}, {}, false},
        {"one of each",
         {{QStringLiteral("bad")}, {QStringLiteral("careful")}, {QStringLiteral("fyi")}},
         {x + "bad", w + "careful", i + "fyi"},
         false},
        {"team required and another error",
         {{QStringLiteral("Domain a.example requires a team ID"), QStringLiteral("Quota low")},
          {},
          {}},
         {x + "Quota low"},
         true},
        {"the words in capitals are an ordinary error",
         {{QStringLiteral("REQUIRES A TEAM ID")}, {}, {}},
         {x + "REQUIRES A TEAM ID"},
         false},
        {"the words inside a longer text",
         {{QStringLiteral("This domain requires a team ID to publish")},
          {QStringLiteral("w1"), QStringLiteral("w2")},
          {QStringLiteral("i1")}},
         {w + "w1", w + "w2", i + "i1"},
         true},
        {"team marker in a warning does not count",
         {{}, {QStringLiteral("requires a team ID")}, {}},
         {w + "requires a team ID"},
         false},
        {"errors keep their order",
         {{QStringLiteral("e1"), QStringLiteral("requires a team ID"), QStringLiteral("e2")},
          {},
          {}},
         {x + "e1", x + "e2"},
         true},
    };
    for (const auto& row : rows) {
        QStringList lines;
        const bool teamRequired = logResponseMessages(
            row.messages, [&lines](const QString& line) { lines.append(line); });
        EXPECT_EQ(lines, row.lines) << row.name;
        EXPECT_EQ(teamRequired, row.teamRequired) << row.name;
        // Without a current step nothing is logged, and the answer is the same.
        EXPECT_EQ(logResponseMessages(row.messages, {}), row.teamRequired) << row.name;
    }
}

// Key 1 plays no part here. Under key 2 the number and the empty text are dropped, and a plain
// text under key 3 gives no warnings instead of an error.
TEST(ResponseMessagesTest, ReadsTheThreeListsOfAResponse) {
    const QCborMap map{{1, false},
                       {2, QCborArray{QStringLiteral("e"), 3, QStringLiteral("")}},
                       {3, QStringLiteral("not a list")},
                       {4, QCborArray{QStringLiteral("i")}}};
    const ResponseMessages messages = parseResponseMessages(map);
    EXPECT_EQ(messages.errors, QStringList{QStringLiteral("e")});
    EXPECT_TRUE(messages.warnings.isEmpty());
    EXPECT_EQ(messages.info, QStringList{QStringLiteral("i")});
}

// The rows are raw maps, not ready-made lists, so the step-by-step reader has to do the same
// filtering of types and empty texts as parseResponseMessages.
TEST(ResponseMessagesTest, LinesMadeOneAtATimeAreTheLinesLogged) {
    const struct {
        const char* name;
        QCborMap map;
    } rows[] = {
        {"nothing", {}},
        {"every kind", QCborMap{{2, QCborArray{"bad", "Domain x requires a team ID", "worse"}},
                                {3, QCborArray{"careful"}},
                                {4, QCborArray{"fine", "done"}}}},
        {"other types and empty texts",
         QCborMap{{2, QCborArray{"e", 3, "", QByteArray("b")}}, {3, "not a list"}, {4, 7}}},
        {"only the marker", QCborMap{{2, QCborArray{"requires a team ID"}}}},
        {"the marker in capitals", QCborMap{{2, QCborArray{"REQUIRES A TEAM ID"}}}},
    };
    for (const auto& row : rows) {
        QStringList logged;
        const bool teamRequired =
            logResponseMessages(parseResponseMessages(row.map),
                                [&logged](const QString& line) { logged.append(line); });
        ResponseMessageLines lines(row.map);
        QStringList made;
        // An empty optional ends the loop. An error with the marker must be stepped over inside
        // next(), since ending there would lose the lines behind it, such as "worse".
        while (const std::optional<QString> line = lines.next())
            made.append(*line);
        EXPECT_EQ(made, logged) << row.name;
        // The flag is read after the last line, when the reader has passed the whole list of
        // errors.
        EXPECT_EQ(lines.teamRequired(), teamRequired) << row.name;
        // Asking again after the end must give nothing again.
        EXPECT_FALSE(lines.next().has_value()) << row.name;
    }
}

} // namespace
} // namespace vok
