/*
 * Parses an HTTP date by its layout: the text is trimmed, its fourth character picks one of three
 * forms, a Reader takes the fields in order and moment() turns the numbers into a UTC time. A
 * failed step leaves the Reader failed, so each form reads all its fields unchecked and asks
 * atEnd() once. The numbers mean something only after that check.
 */
#include "util/http_date.h"

#include <array>
#include <string_view>

#include <QTimeZone>

namespace vok {

namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Mon", "Tue", "Wed", "Thu",
                                                        "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Folds only the ASCII letters, so the result does not depend on the locale.
bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Reads the text from left to right; every step fails (and leaves the reader failed) when the
// text does not go on as asked.
class Reader {
public:
    // Keeps a view and not a copy: the text must outlive the reader.
    explicit Reader(std::string_view text) : m_text(text) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_ok && m_text.empty(); }

    // Compares exactly, case included, unlike name(). On a mismatch nothing is consumed.
    void expect(std::string_view literal) {
        if (m_ok && m_text.substr(0, literal.size()) == literal)
            m_text.remove_prefix(literal.size());
        else
            m_ok = false;
    }
    // Exactly count digits.
    int digits(size_t count) {
        // The length is checked first, so the loop below can index m_text freely.
        if (!m_ok || m_text.size() < count) {
            m_ok = false;
            return 0;
        }
        int value = 0;
        for (size_t i = 0; i < count; ++i) {
            const char c = m_text[i];
            if (c < '0' || c > '9') {
                m_ok = false;
                return 0;
            }
            // "94" goes 0, 9, 9 * 10 + 4 = 94.
            value = value * 10 + (c - '0');
        }
        m_text.remove_prefix(count);
        return value;
    }
    // The index of the name in names that the text goes on with, matched without regard to
    // case (names of the same list never begin one another).
    template <size_t N> int name(const std::array<std::string_view, N>& names) {
        // substr() stops at the end of the text, so a rest shorter than the name differs in length
        // and does not match. A reader that has already failed skips the loop and gives -1.
        for (size_t i = 0; m_ok && i < N; ++i) {
            if (sameLetters(m_text.substr(0, names[i].size()), names[i])) {
                m_text.remove_prefix(names[i].size());
                return int(i);
            }
        }
        m_ok = false;
        return -1;
    }
    // Only looks ahead: consumes nothing and cannot fail the reader.
    bool startsWithLetterAfter(size_t offset) const {
        return m_text.size() > offset && ((m_text[offset] >= 'a' && m_text[offset] <= 'z') ||
                                          (m_text[offset] >= 'A' && m_text[offset] <= 'Z'));
    }
    bool next(char c) const { return !m_text.empty() && m_text.front() == c; }

private:
    std::string_view m_text;
    bool m_ok = true;
};

struct Clock {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

Clock timeOfDay(Reader& reader) {
    Clock clock;
    clock.hour = reader.digits(2);
    reader.expect(":");
    clock.minute = reader.digits(2);
    reader.expect(":");
    clock.second = reader.digits(2);
    return clock;
}

std::optional<QDateTime> moment(int year, int month, int day, Clock clock) {
    // A leap second is read as the second before it.
    if (clock.hour > 23 || clock.minute > 59 || clock.second > 60)
        return std::nullopt;
    const QDate date(year, month, day);
    // Turns away days that the month does not have, such as 30 February, and day or month 0.
    if (!date.isValid())
        return std::nullopt;
    // QTime takes seconds up to 59 only, so 23:59:60 becomes 23:59:59.
    return QDateTime(date, QTime(clock.hour, clock.minute, std::min(clock.second, 59)),
                     QTimeZone::utc());
}

} // namespace

// now matters only to the form with a two-digit year; the other two carry all four digits.
std::optional<QDateTime> parseHttpDate(QByteArrayView text, const QDateTime& now) {
    std::string_view view(text.data(), static_cast<size_t>(text.size()));
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t'))
        view.remove_prefix(1);
    while (!view.empty() && (view.back() == ' ' || view.back() == '\t'))
        view.remove_suffix(1);

    // The forms differ from the fourth character on: a comma after a short day name, a letter
    // after a long one's first three, a space in asctime's form.
    Reader reader(view);
    // The size is tested before the index, as the text may be shorter than four characters.
    if (view.size() > 3 && view[3] == ',') {
        // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
        reader.name(kShortDays);
        reader.expect(", ");
        const int day = reader.digits(2);
        reader.expect(" ");
        // name() counts from 0 and QDate from 1: "Nov" is index 10, month 11. An unknown name
        // gives 0 here, but the reader has failed by then and atEnd() below refuses the text.
        const int month = reader.name(kMonths) + 1;
        reader.expect(" ");
        const int year = reader.digits(4);
        reader.expect(" ");
        const Clock clock = timeOfDay(reader);
        reader.expect(" GMT");
        // False after any failed step and also when text is left over after "GMT".
        if (!reader.atEnd())
            return std::nullopt;
        return moment(year, month, day, clock);
    }
    if (reader.startsWithLetterAfter(3)) {
        // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT".
        reader.name(kLongDays);
        reader.expect(", ");
        const int day = reader.digits(2);
        reader.expect("-");
        const int month = reader.name(kMonths) + 1;
        reader.expect("-");
        const int shortYear = reader.digits(2);
        reader.expect(" ");
        const Clock clock = timeOfDay(reader);
        reader.expect(" GMT");
        if (!reader.atEnd())
            return std::nullopt;
        const QDateTime utcNow = now.toUTC();
        const int thisYear = utcNow.date().year();
        // Puts the two digits into the century of now: with now in 2024, "94" gives 2024 - 24 + 94
        // = 2094.
        const int year = thisYear - thisYear % 100 + shortYear;
        const std::optional<QDateTime> inThisCentury = moment(year, month, day, clock);
        // Compares whole moments and not just years. Continuing the example, 2094 lies beyond
        // 2074, so the result is 1994, while "30" stays 2030.
        if (inThisCentury && *inThisCentury > utcNow.addYears(50))
            return moment(year - 100, month, day, clock);
        return inThisCentury;
    }
    // asctime: "Sun Nov  6 08:49:37 1994", the day padded with a space.
    reader.name(kShortDays);
    reader.expect(" ");
    const int month = reader.name(kMonths) + 1;
    reader.expect(" ");
    int day = 0;
    // The separating space is already consumed, so a second one is padding and a single digit
    // follows: "Nov  6" against "Nov 16".
    if (reader.next(' ')) {
        reader.expect(" ");
        day = reader.digits(1);
    } else {
        day = reader.digits(2);
    }
    reader.expect(" ");
    const Clock clock = timeOfDay(reader);
    reader.expect(" ");
    const int year = reader.digits(4);
    if (!reader.atEnd())
        return std::nullopt;
    return moment(year, month, day, clock);
}

std::optional<QDateTime> parseHttpDate(QByteArrayView text) {
    return parseHttpDate(text, QDateTime::currentDateTimeUtc());
}

} // namespace vok
