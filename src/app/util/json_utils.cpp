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

Json decodeJson(const QByteArray& utf8) {
    Json value;
    try {
        value = Json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const nlohmann::json::parse_error& e) {
        throw FormatException(parserMessage(e));
    }
    if (!value.is_object())
        throw TypeError(QStringLiteral("The JSON document is a %1, not an object")
                            .arg(QString::fromUtf8(value.type_name())));
    return value;
}

QByteArray encodeJson(const Json& value) {
    const std::string text = value.dump(2, ' ', false, Json::error_handler_t::strict);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QByteArray encodeCompactJson(const Json& value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QCoro::Task<Json> decodeJsonInBackground(QByteArray utf8) {
    auto work = [utf8 = std::move(utf8)] { return decodeJson(utf8); };
    co_return co_await runInBackground(std::move(work));
}

QCoro::Task<QByteArray> encodeJsonInBackground(Json value) {
    auto work = [value = std::move(value)] { return encodeJson(value); };
    co_return co_await runInBackground(std::move(work));
}

QString jsonString(const Json& value) {
    return QString::fromStdString(value.get_ref<const std::string&>());
}

std::string toStdString(const QString& text) {
    return text.toStdString();
}

} // namespace vok
