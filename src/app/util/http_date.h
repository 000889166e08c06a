#pragma once

#include <optional>

#include <QByteArrayView>
#include <QDateTime>

namespace vok {

// The moment an HTTP date names, in UTC, in any of the three forms that HTTP recipients must
// read: IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT", the one senders use), the obsolete RFC 850
// form ("Sunday, 06-Nov-94 08:49:37 GMT") and C's asctime() form ("Sun Nov  6 08:49:37 1994").
// The name of the day is checked to be one but not against the date: a service that names the
// wrong weekday still means the date it gives. A two-digit year is the latest year with those
// digits that is not more than 50 years after now. None for anything else, and for dates that
// do not exist (30 February, hour 24).
std::optional<QDateTime> parseHttpDate(QByteArrayView text, const QDateTime& now);
std::optional<QDateTime> parseHttpDate(QByteArrayView text);

} // namespace vok
