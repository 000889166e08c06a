#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <QCoroTask>

namespace vok {

// JSON that keeps the order of members as read, so a rewritten file keeps the user's order.
using Json = nlohmann::ordered_json;

// Decodes JSON text whose top level must be an object. Throws FormatException for malformed
// text and TypeError when the top level is something else.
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
