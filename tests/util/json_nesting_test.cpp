#include <gtest/gtest.h>

#include "util/errors.h"
#include "util/json_utils.h"

namespace vok {
namespace {

// {"a":[[[ ... ]]],"b":1}: the shape that overflowed the stack when the object grew by "b".
QByteArray nested(int depth) {
    return QByteArray(R"({"a":)") + QByteArray(depth, '[') + QByteArray(depth, ']') +
           QByteArray(R"(,"b":1})");
}

QString formatError(const QByteArray& text) {
    try {
        decodeJson(text);
    } catch (const FormatException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("other exception: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("accepted");
}

TEST(JsonNesting, SixtyThousandLevelsAreRejectedBeforeTheParse) {
    const QString error = formatError(nested(60000));
    EXPECT_TRUE(error.startsWith("nesting deeper than 256 levels")) << error.toStdString();
}

TEST(JsonNesting, TheLimitItselfIsAccepted) {
    // The object is one level, the arrays the rest.
    EXPECT_EQ(formatError(nested(kMaxJsonDepth - 1)), "accepted");
    EXPECT_TRUE(formatError(nested(kMaxJsonDepth)).startsWith("nesting deeper than"));
}

TEST(JsonNesting, BracketsInsideStringsDoNotCount) {
    const QByteArray text = QByteArray(R"({"a":")") + QByteArray(5000, '[') +
                            QByteArray(R"(\"\\[{","b":")") + QByteArray(5000, '{') +
                            QByteArray(R"("})");
    EXPECT_EQ(formatError(text), "accepted");
}

TEST(JsonNesting, AnEscapedQuoteDoesNotEndTheString) {
    // Were \" taken as the end, the brackets after it would count.
    const QByteArray text = QByteArray(R"({"a":"\")") + QByteArray(1000, '[') + QByteArray(R"("})");
    EXPECT_EQ(formatError(text), "accepted");
}

TEST(JsonNesting, UnbalancedClosersAreLeftToTheParser) {
    // Closers first cannot lower the depth below zero, so the brackets after them stay legal.
    const QString error = formatError(QByteArray(500, ']') + QByteArray(200, '['));
    EXPECT_FALSE(error.startsWith("nesting")) << error.toStdString();
    EXPECT_NE(error, "accepted");
}

TEST(JsonLibraryErrors, ANumberOutOfRangeIsAFormatErrorWithoutTheLibraryTag) {
    const QString error = formatError(R"({"version":1e400})");
    EXPECT_FALSE(error.contains("json.exception")) << error.toStdString();
    EXPECT_FALSE(error.startsWith("other exception")) << error.toStdString();
    EXPECT_TRUE(error.contains("1e400")) << error.toStdString();
}

TEST(JsonLibraryErrors, ParseJsonTakesAnyTopLevelValue) {
    EXPECT_TRUE(parseJson("[1,2]").is_array());
    EXPECT_THROW(parseJson(QByteArray(1000, '[')), FormatException);
    EXPECT_THROW(parseJson("-1e999"), FormatException);
}

} // namespace
} // namespace vok
