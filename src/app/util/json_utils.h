#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

#include <QCoroTask>

namespace vok {

// JSON that keeps the order of members as read, so a rewritten file keeps the user's order.
using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that the app reads. Real files nest a handful of
// levels; the JSON type copies and destroys values recursively, so text nested thousands of
// levels deep would overflow the stack, and indenting it again would multiply its size.
inline constexpr int kMaxJsonDepth = 256;

// Throws FormatException when arrays and objects in text nest deeper than maxDepth. Looks only
// at brackets outside strings, so it runs before (and costs far less than) the parse.
void checkJsonNesting(QByteArrayView utf8, int maxDepth = kMaxJsonDepth);

// Decodes JSON text of any kind, nested at most kMaxJsonDepth levels. Every failure of the JSON
// library (malformed text, a number out of range, ...) becomes FormatException.
Json parseJson(QByteArrayView utf8);

// Decodes JSON text whose top level must be an object. Throws FormatException for malformed
// or too deeply nested text and TypeError when the top level is something else.
Json decodeJson(const QByteArray& utf8);

// Two-space indented JSON text without a final line break. Only the quotation mark, the
// backslash and control characters are escaped; other characters are written as they are.
QByteArray encodeJson(const Json& value);

// Compact JSON text: no white space between tokens.
QByteArray encodeCompactJson(const Json& value);

// The same, on the background worker, for large documents.
QCoro::Task<Json> decodeJsonInBackground(QByteArray utf8);
QCoro::Task<QByteArray> encodeJsonInBackground(Json value);

QString jsonString(const Json& value);
std::string toStdString(const QString& text);

} // namespace vok
