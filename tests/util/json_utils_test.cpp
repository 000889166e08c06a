/*
 * Pins the exact bytes encodeJson writes (two-space indent, members in insertion order, no line
 * break at the end) and the exception types with which decodeJson refuses its input.
 */
#include <gtest/gtest.h>

#include "util/errors.h"
#include "util/json_utils.h"

namespace vok {
namespace {

TEST(EncodeJson, StringMemberAndEmptyScriptsGiveFourLines) {
    Json object = Json::object();
    object["name"] = "site";
    object["scripts"] = Json::object();
    EXPECT_EQ(encodeJson(object), QByteArray("{\n  \"name\": \"site\",\n  \"scripts\": {}\n}"));
}

TEST(EncodeJson, NestedLayoutKeepsMemberOrder) {
    // "z" comes before "a" so that an object type that sorts its keys would fail here.
    const Json object =
        decodeJson(R"({"z":1,"a":{"y":[1,"two",[]],"b":null},"m":true,"e":[],"f":1.5})");
    EXPECT_EQ(encodeJson(object), QByteArray(R"({
  "z": 1,
  "a": {
    "y": [
      1,
      "two",
      []
    ],
    "b": null
  },
  "m": true,
  "e": [],
  "f": 1.5
})"));
}

TEST(EncodeJson, EscapesOnlyQuoteBackslashAndControlCharacters) {
    Json object = Json::object();
    object["text"] = "quote \" backslash \\ slash / tab \t nl \n bell \x07 é ✓ 🚀";
    EXPECT_EQ(encodeJson(object),
              QByteArray("{\n  \"text\": \"quote \\\" backslash \\\\ slash / tab \\t nl \\n "
                         "bell \\u0007 é ✓ 🚀\"\n}"));
}

TEST(EncodeJson, RoundTripIsByteForByte) {
    const QByteArray text = "{\n  \"name\": \"x\",\n  \"vok\": {\n    \"directory\": \"dist\"\n  }\n}";
    EXPECT_EQ(encodeJson(decodeJson(text)), text);
}

TEST(DecodeJson, MalformedTextIsAFormatErrorWithTheParserMessage) {
    try {
        decodeJson("{\"name\": ");
        FAIL() << "no error";
    } catch (const FormatException& e) {
        EXPECT_FALSE(e.message().isEmpty());
        // The JSON library opens its own messages with a tag in square brackets, which must not
        // reach the caller.
        EXPECT_FALSE(e.message().startsWith(u'['));
    }
}

TEST(DecodeJson, TopLevelMustBeAnObject) {
    // All four are well-formed JSON, hence a TypeError and not the FormatException of broken text.
    for (const char* text : {"[]", "1", "\"x\"", "null"})
        EXPECT_THROW(decodeJson(text), TypeError) << text;
}

} // namespace
} // namespace vok
