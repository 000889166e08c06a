/*
 * Turns the server's messages into prefixed log lines and picks out the errors that ask for a
 * team. logResponseMessages runs through parsed lists and returns the team flag, while
 * ResponseMessageLines keeps the CBOR arrays and makes one line per next() call. With the latter,
 * the flag is final only once all errors have been passed, which is certain when next() has
 * returned nothing.
 */
#include "protocol/response_messages.h"

#include "protocol/response_decoder.h"

namespace vok {

namespace {

// The service's own wording; matched exactly, case included, as the service promises it.
const QString kTeamRequiredMarker = QStringLiteral("requires a team ID");

} // namespace

ResponseMessages parseResponseMessages(const QCborMap& map) {
    // Filled by position, so the order must match the struct's fields; swapped lists would still
    // compile.
    return {parseCborStringList(map, kErrorsKey), parseCborStringList(map, kWarningsKey),
            parseCborStringList(map, kInfoKey)};
}

QString errorLinePrefix() {
    return QStringLiteral("\u274C ");
}
QString warningLinePrefix() {
    return QStringLiteral("\u26A0\uFE0F  ");
}
QString infoLinePrefix() {
    return QStringLiteral("\u2139\uFE0F  ");
}

bool logResponseMessages(const QStringList& errors, const QStringList& warnings,
                         const QStringList& info,
                         const std::function<void(const QString&)>& logLine) {
    const auto log = [&logLine](const QString& line) {
        // Calling an empty std::function throws. The loops still run without a logger, because the
        // errors decide the result.
        if (logLine)
            logLine(line);
    };
    bool teamRequired = false;
    for (const QString& message : errors) {
        if (message.contains(kTeamRequiredMarker, Qt::CaseSensitive))
            teamRequired = true;
        else
            log(errorLinePrefix() + message);
    }
    for (const QString& message : warnings)
        log(warningLinePrefix() + message);
    for (const QString& message : info)
        log(infoLinePrefix() + message);
    return teamRequired;
}

bool logResponseMessages(const ResponseMessages& messages,
                         const std::function<void(const QString&)>& logLine) {
    return logResponseMessages(messages.errors, messages.warnings, messages.info, logLine);
}

ResponseMessageLines::ResponseMessageLines(const QCborMap& response) {
    // The order fixes what m_list means in next(): 0 for errors, 1 for warnings, 2 for
    // information.
    const qint64 keys[] = {kErrorsKey, kWarningsKey, kInfoKey};
    for (size_t i = 0; i < m_lists.size(); ++i) {
        const QCborValue list = response.value(keys[i]);
        // Anything else leaves the array empty, and next() steps over it.
        if (list.isArray())
            m_lists[i] = list.toArray();
    }
}

std::optional<QString> ResponseMessageLines::next() {
    // After the last list m_list stays at 3, so further calls keep returning nothing.
    while (m_list < m_lists.size()) {
        const QCborArray& list = m_lists[m_list];
        if (m_index >= list.size()) {
            ++m_list;
            m_index = 0;
            continue;
        }
        // The index moves on before the element is judged, so each continue below goes to the next
        // element instead of looping on this one. With errors "" and "requires a team ID" and the
        // warning "w", the first call sets the flag and returns the line for "w".
        const QCborValue element = list.at(m_index++);
        // As parseCborStringList reads a list: texts only, and no empty ones.
        if (!element.isString())
            continue;
        const QString message = element.toString();
        if (message.isEmpty())
            continue;
        switch (m_list) {
        case 0:
            if (message.contains(kTeamRequiredMarker, Qt::CaseSensitive)) {
                m_teamRequired = true;
                continue;
            }
            return errorLinePrefix() + message;
        case 1:
            return warningLinePrefix() + message;
        default:
            return infoLinePrefix() + message;
        }
    }
    return std::nullopt;
}

} // namespace vok
