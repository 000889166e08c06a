/*
 * Reads the service's message lists out of a response map and writes them as prefixed log lines.
 * The one error that asks for a team is held back and reported through the return value instead.
 */
#include "publish/response_messages.h"

#include "publish/response_decoder.h"

namespace vok {

namespace {

// The service's own wording; matched exactly, case included, as the service promises it.
const QString kTeamRequiredMarker = QStringLiteral("requires a team ID");

} // namespace

ResponseMessages parseResponseMessages(const QCborMap& map) {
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
    // Calling an empty std::function would throw, so the check sits here once and the loops still
    // run to find the team marker.
    const auto log = [&logLine](const QString& line) {
        if (logLine)
            logLine(line);
    };
    bool teamRequired = false;
    for (const QString& message : errors) {
        // The marker may stand anywhere in the message. With the errors "Domain x requires a team
        // ID" and "Quota reached", only the second is logged and the result is true.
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

} // namespace vok
