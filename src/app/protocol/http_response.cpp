/*
 * Turns a response body into UTF-8 by looking for a charset in its Content-Type; a body whose
 * charset is absent, unknown to Qt or already UTF-8 comes back untouched.
 */
#include "protocol/http_response.h"

#include <optional>

#include <QStringDecoder>

namespace vok {

namespace {

std::optional<QByteArray> charsetOf(const QByteArray& contentType) {
    for (const QByteArray& parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        if (trimmed.toLower().startsWith("charset=")) {
            QByteArray name = trimmed.mid(8).trimmed();
            // The value may be quoted: charset="latin1" gives latin1. The size check keeps a lone
            // quote from counting as a pair.
            if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
                name = name.mid(1, name.size() - 2);
            return name;
        }
    }
    return std::nullopt;
}

} // namespace

QByteArray HttpResponse::bodyAsUtf8() const {
    const auto charset = charsetOf(contentType);
    if (!charset)
        return body;
    const auto encoding = QStringConverter::encodingForName(charset->constData());
    if (!encoding || *encoding == QStringConverter::Utf8)
        return body;
    QStringDecoder decoder(*encoding);
    const QString text = decoder.decode(body);
    return text.toUtf8();
}

} // namespace vok
