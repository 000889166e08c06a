/*
 * Converts between JSON text and values, turning the JSON library's parse and dump exceptions into
 * FormatException. Decoding scans the nesting, parses, then checks for an object at the top.
 * Encoding is strict: a string that is not valid UTF-8 fails instead of being altered. The
 * background variants run the same functions through runInBackground, which hands their result or
 * exception to the awaiting coroutine.
 */
#include "util/json_utils.h"

#include "util/background.h"
#include "util/errors.h"

namespace vok {

namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] "; the user needs only the
// part after it.
QString parserMessage(const nlohmann::json::exception& e) {
    QString text = QString::fromUtf8(e.what());
    if (text.startsWith(u'[')) {
        const auto end = text.indexOf(QStringLiteral("] "));
        if (end >= 0)
            text = text.mid(end + 2);
    }
    return text;
}

} // namespace

void checkJsonNesting(QByteArrayView utf8, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (inString) {
            // An escape covers exactly one character: in "a\\" the second backslash is used up by
            // the first, so the quotation mark after it closes the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // A depth equal to maxDepth still passes: with maxDepth 2, "[[" is accepted and "[[["
            // throws at byte 2.
            if (++depth > maxDepth)
                throw FormatException(QStringLiteral("nesting deeper than %1 levels at byte %2")
                                          .arg(maxDepth)
                                          .arg(i));
            break;
        case ']':
        case '}':
            // Unbalanced closers are the parser's to report.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
}

Json parseJson(QByteArrayView utf8) {
    // Has to come before the parse, which would already build the deeply nested value.
    checkJsonNesting(utf8);
    try {
        return Json::parse(utf8.begin(), utf8.end());
    } catch (const nlohmann::json::exception& e) {
        // Not only parse errors: a number out of range is out_of_range.406, for example.
        throw FormatException(parserMessage(e));
    }
}

Json decodeJson(const QByteArray& utf8) {
    const Json value = parseJson(utf8);
    if (!value.is_object())
        throw TypeError(QStringLiteral("The JSON document is a %1, not an object")
                            .arg(QString::fromUtf8(value.type_name())));
    return value;
}

QByteArray encodeJson(const Json& value) {
    try {
        const std::string text = value.dump(2, ' ', false, Json::error_handler_t::strict);
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    } catch (const nlohmann::json::exception& e) {
        throw FormatException(parserMessage(e));
    }
}

QByteArray encodeCompactJson(const Json& value) {
    try {
        const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    } catch (const nlohmann::json::exception& e) {
        throw FormatException(parserMessage(e));
    }
}

QCoro::Task<Json> decodeJsonInBackground(QByteArray utf8) {
    // The lambda owns the bytes, so the caller's array may go away while the work runs.
    auto work = [utf8 = std::move(utf8)] { return decodeJson(utf8); };
    co_return co_await runInBackground(std::move(work));
}

QCoro::Task<QByteArray> encodeJsonInBackground(Json value) {
    auto work = [value = std::move(value)] { return encodeJson(value); };
    co_return co_await runInBackground(std::move(work));
}

// value must hold a string: for another type get_ref() throws the library's own type_error, which
// is not converted here.
QString jsonString(const Json& value) {
    return QString::fromStdString(value.get_ref<const std::string&>());
}

std::string toStdString(const QString& text) {
    return text.toStdString();
}

} // namespace vok
