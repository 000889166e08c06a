#pragma once

#include <functional>

#include <QCborMap>
#include <QString>
#include <QStringList>

namespace vok {

// The three message lists a response may carry (keys 2, 3 and 4).
struct ResponseMessages {
    QStringList errors;
    QStringList warnings;
    QStringList info;
};

ResponseMessages parseResponseMessages(const QCborMap& map);

// Line prefixes of the server's messages in a launch log.
QString errorLinePrefix();   // "❌ "
QString warningLinePrefix(); // "⚠️  "
QString infoLinePrefix();    // "ℹ️  "

// Turns the server's messages into log lines, errors first, then warnings, then information,
// each in order. An error that says the domain "requires a team ID" is not logged: it is the
// service's signal that team selection must run, and the result is then true. logLine may be
// empty (no step is current); the result is the same.
bool logResponseMessages(const QStringList& errors, const QStringList& warnings,
                         const QStringList& info,
                         const std::function<void(const QString&)>& logLine);

bool logResponseMessages(const ResponseMessages& messages,
                         const std::function<void(const QString&)>& logLine);

} // namespace vok
