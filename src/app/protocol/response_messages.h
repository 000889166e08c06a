#pragma once

#include <array>
#include <functional>
#include <optional>

#include <QCborArray>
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

// The same lines as logResponseMessages gives, made one at a time from the response's map: a
// small answer can list millions of short texts, which are never all held as lines at once, and
// whose logging a caller can spread over turns of its event loop.
class ResponseMessageLines {
public:
    ResponseMessageLines() = default;
    explicit ResponseMessageLines(const QCborMap& response);

    // The next line, none after the last one.
    std::optional<QString> next();
    // Whether an error passed so far said that the domain requires a team ID.
    bool teamRequired() const { return m_teamRequired; }

private:
    std::array<QCborArray, 3> m_lists; // errors, warnings, information
    size_t m_list = 0;
    qsizetype m_index = 0;
    bool m_teamRequired = false;
};

} // namespace vok
