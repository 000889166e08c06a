/*
 * Runs a table of texts through parseHttpDate and checks that each gives the expected moment, or
 * nothing where the text is not a date. The current time is an argument of the parser, so a fixed
 * one makes the rows with two-digit years come out the same on any day.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "util/http_date.h"

namespace vok {
namespace {

// QTime takes seconds from 0 to 59 only, which is why the row with 23:59:60 expects 23:59:59.
QDateTime utc(int year, int month, int day, int hour, int minute, int second) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

TEST(HttpDate, ReadsTheThreeFormsAndNothingElse) {
    // The rows with year 76 hang on this value: 15-Dec-76 18:00:00 is exactly 50 years ahead and
    // stays in 2076, while one second more passes the limit and gives 1976. Move it and those rows
    // must be worked out again.
    const QDateTime now = utc(2026, 12, 15, 18, 0, 0);
    // A one-digit day, because the forms pad it differently: "06" in the first two, a space and
    // "6" in the third. The refused rows drop that padding.
    const QDateTime sunday = utc(1994, 11, 6, 8, 49, 37);
    const struct {
        const char* text;
        // Empty for a text that must be refused.
        std::optional<QDateTime> moment;
    } rows[] = {
        // The three forms of one moment.
        {"Sun, 06 Nov 1994 08:49:37 GMT", sunday},
        {"Sunday, 06-Nov-94 08:49:37 GMT", sunday},
        {"Sun Nov  6 08:49:37 1994", sunday},
        // The form services send, with a day name that does not fit the date (15 December 2026
        // is a Tuesday): the date counts.
        {"Mon, 15 Dec 2026 18:40:12 GMT", utc(2026, 12, 15, 18, 40, 12)},
        {"Tue, 15 Dec 2026 18:40:12 GMT", utc(2026, 12, 15, 18, 40, 12)},
        {"  tue, 15 dec 2026 18:40:12 GMT ", utc(2026, 12, 15, 18, 40, 12)},
        {"Thu Dec 31 23:59:60 2026", utc(2026, 12, 31, 23, 59, 59)}, // a leap second
        {"Wed Dec 16 01:02:03 2026", utc(2026, 12, 16, 1, 2, 3)},
        // Two-digit years: never more than 50 years ahead.
        {"Tuesday, 15-Dec-26 18:40:12 GMT", utc(2026, 12, 15, 18, 40, 12)},
        {"Friday, 15-Dec-76 18:00:00 GMT", utc(2076, 12, 15, 18, 0, 0)},
        {"Friday, 15-Dec-76 18:00:01 GMT", utc(1976, 12, 15, 18, 0, 1)},
        {"Friday, 01-Jan-99 00:00:00 GMT", utc(1999, 1, 1, 0, 0, 0)},
        // Not dates.
        {"", std::nullopt},
        {"120", std::nullopt},
        {"soon", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 +0000", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Noz 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 30 Feb 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
        {"Sundae, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"Sun Nov 6 08:49:37 1994", std::nullopt},
        {"Sun Nov  6 08:49:37 94", std::nullopt},
    };
    for (const auto& row : rows) {
        const std::optional<QDateTime> read = parseHttpDate(QByteArrayView(row.text), now);
        EXPECT_EQ(read.has_value(), row.moment.has_value()) << row.text;
        // The check above does not stop the test on a mismatch, so both sides need a value before
        // they are dereferenced.
        if (read && row.moment) {
            EXPECT_EQ(*read, *row.moment)
                << row.text << " read as " << read->toString(Qt::ISODate).toStdString();
        }
    }
}

} // namespace
} // namespace vok
