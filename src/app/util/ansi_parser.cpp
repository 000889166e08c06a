#include "util/ansi_parser.h"

#include <limits>

namespace vok {

namespace {

constexpr char16_t kEscape = 0x1B;

bool isAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool isAsciiAlphanumeric(char16_t c) {
    return isAsciiDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isHostCharacter(char16_t c) {
    return isAsciiAlphanumeric(c) || c == u'-' || c == u'.';
}

// Whitespace as regular expressions in the browser world understand \s: the ASCII controls tab
// to carriage return, space, and the Unicode space separators, line and paragraph separators
// and the byte order mark.
bool isWhitespace(char16_t c) {
    if (c < 0x80)
        return c == u' ' || (c >= u'\t' && c <= u'\r');
    return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Characters that end the path of an address besides whitespace: those that may not appear
// unescaped in a URL and commonly delimit one in prose and markup.
bool isPathDelimiter(char16_t c) {
    switch (c) {
    case u'<':
    case u'>':
    case u'"':
    case u'{':
    case u'}':
    case u'|':
    case u'\\':
    case u'^':
    case u'`':
    case u'[':
    case u']':
        return true;
    default:
        return isWhitespace(c);
    }
}

// Compares text at position with a lower-case ASCII word, ignoring the letter case of text.
bool matchesIgnoringCase(const char16_t* text, const char* lowerWord, qsizetype length) {
    for (qsizetype i = 0; i < length; ++i) {
        // Setting bit 5 lower-cases an ASCII letter and can never turn a non-ASCII code unit
        // into one.
        if ((text[i] | 0x20) != lowerWord[i])
            return false;
    }
    return true;
}

// One SGR parameter as a number: the empty text and numbers that do not fit a signed 64-bit
// integer count as 0, which resets the style.
qint64 sgrParameterValue(QStringView digits) {
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (const QChar c : digits) {
        const int digit = c.unicode() - u'0';
        if (value > (max - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

// Applies the codes of one SGR sequence's parameter text in order, each on its own.
void applySgrParameters(QStringView parameters, TextStyle& style) {
    qsizetype start = 0;
    for (;;) {
        const qsizetype separator = parameters.indexOf(u';', start);
        const qsizetype end = separator < 0 ? parameters.size() : separator;
        AnsiParser::applySgrCode(style, sgrParameterValue(parameters.sliced(start, end - start)));
        if (separator < 0)
            return;
        start = separator + 1;
    }
}

StyledRun plainRun(QStringView text, const TextStyle& style) {
    return StyledRun{text.toString(), style, QString()};
}

} // namespace

const AnsiParser::UrlPattern AnsiParser::urlRegex{};

QList<StyledRun> AnsiParser::parse(const QString& text) {
    QList<StyledRun> runs;
    TextStyle style;
    parse(QStringView(text), style, runs);
    return runs;
}

namespace {

// Walks text from SGR sequence to SGR sequence: onText gets each piece of text between them (in
// the style that applies to it), and each sequence changes style.
template <typename OnText> void walkSgr(QStringView view, TextStyle& style, OnText onText) {
    const char16_t* data = view.utf16();
    const qsizetype size = view.size();

    qsizetype segmentStart = 0;
    qsizetype searchFrom = 0;
    for (;;) {
        const qsizetype escape = view.indexOf(QChar(kEscape), searchFrom);
        if (escape < 0)
            break;
        searchFrom = escape + 1;

        // An SGR sequence: ESC "[", any digits and ";", then "m". Anything else starting with
        // ESC is ordinary text, and the search goes on from the character after the ESC.
        qsizetype position = escape + 1;
        if (position >= size || data[position] != u'[')
            continue;
        const qsizetype parametersStart = ++position;
        while (position < size && (isAsciiDigit(data[position]) || data[position] == u';'))
            ++position;
        if (position >= size || data[position] != u'm')
            continue;

        if (escape > segmentStart)
            onText(view.sliced(segmentStart, escape - segmentStart));
        applySgrParameters(view.sliced(parametersStart, position - parametersStart), style);
        segmentStart = searchFrom = position + 1;
    }
    if (segmentStart < size)
        onText(view.sliced(segmentStart));
}

} // namespace

void AnsiParser::parse(QStringView view, TextStyle& style, QList<StyledRun>& runs) {
    walkSgr(view, style, [&](QStringView text) { parseTextWithUrls(text, style, runs); });
}

void AnsiParser::advance(QStringView text, TextStyle& style) {
    walkSgr(text, style, [](QStringView) {});
}

void AnsiParser::applySgrCode(TextStyle& style, qint64 code) {
    if (code >= 30 && code <= 37) {
        style.foreground = ansi_colors::normalPalette[code - 30];
    } else if (code >= 40 && code <= 47) {
        style.background = ansi_colors::normalPalette[code - 40];
    } else if (code >= 90 && code <= 97) {
        style.foreground = ansi_colors::brightPalette[code - 90];
    } else if (code >= 100 && code <= 107) {
        style.background = ansi_colors::brightPalette[code - 100];
    } else {
        switch (code) {
        case 0:
            style = TextStyle();
            break;
        case 1:
            style.bold = true;
            break;
        case 3:
            style.italic = true;
            break;
        case 4:
            style.underline = true;
            break;
        case 22:
            style.bold = false;
            break;
        case 23:
            style.italic = false;
            break;
        case 24:
            style.underline = false;
            break;
        case 39:
            style.foreground = ansi_colors::defaultForeground;
            break;
        case 49:
            style.background.reset();
            break;
        default:
            // Dim, blink, inverse, the extended colour introducers 38 and 48 and everything
            // else: their following numbers are applied as codes of their own.
            break;
        }
    }
}

std::optional<AnsiParser::UrlPattern::Match> AnsiParser::UrlPattern::find(QStringView text,
                                                                          qsizetype from) const {
    // Every match has "://" right after its scheme, so the scan looks for the rarer ":" and
    // checks the scheme behind it. Matches are ordered by their colons as by their starts.
    const char16_t* data = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype colon = text.indexOf(u':', from); colon >= 0;
         colon = text.indexOf(u':', colon + 1)) {
        // "://" and the first host character must fit; no later colon can do better.
        if (colon + 3 >= size)
            return std::nullopt;
        if (data[colon + 1] != u'/' || data[colon + 2] != u'/' ||
            !isAsciiAlphanumeric(data[colon + 3]))
            continue;

        qsizetype begin;
        if (colon - 5 >= from && matchesIgnoringCase(data + colon - 5, "https", 5))
            begin = colon - 5;
        else if (colon - 4 >= from && matchesIgnoringCase(data + colon - 4, "http", 4))
            begin = colon - 4;
        else
            continue;

        qsizetype end = colon + 4;
        while (end < size && isHostCharacter(data[end]))
            ++end;
        if (end + 1 < size && data[end] == u':' && isAsciiDigit(data[end + 1])) {
            end += 2;
            while (end < size && isAsciiDigit(data[end]))
                ++end;
        }
        if (end < size && data[end] == u'/') {
            ++end;
            while (end < size && !isPathDelimiter(data[end]))
                ++end;
        }
        return Match{begin, end};
    }
    return std::nullopt;
}

void AnsiParser::parseTextWithUrls(QStringView segment, const TextStyle& style,
                                   QList<StyledRun>& runs) {
    qsizetype plainStart = 0;
    while (const auto match = urlRegex.find(segment, plainStart)) {
        if (match->begin > plainStart)
            runs.append(plainRun(segment.sliced(plainStart, match->begin - plainStart), style));

        TextStyle linkStyle = style;
        linkStyle.foreground = ansi_colors::link;
        linkStyle.underline = true;
        const QString address = segment.sliced(match->begin, match->end - match->begin).toString();
        runs.append(StyledRun{address, linkStyle, address});

        plainStart = match->end;
    }
    if (plainStart < segment.size())
        runs.append(plainRun(segment.sliced(plainStart), style));
}

} // namespace vok
