#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringView>
#include <QtGlobal>

namespace vok {

// Colours are ARGB values, so that the parser needs nothing from the GUI modules.
namespace ansi_colors {

inline constexpr quint32 defaultForeground = 0xFFFFFFFF;
inline constexpr quint32 link = 0xFF3B8EEA;

// Indexed by the code's distance from 30 (foreground) or 40 (background).
inline constexpr quint32 normalPalette[8] = {
    0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC, 0xFF11A8CD, 0xFFE5E5E5,
};

// Indexed by the code's distance from 90 (foreground) or 100 (background).
inline constexpr quint32 brightPalette[8] = {
    0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543, 0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF,
};

} // namespace ansi_colors

// The text attributes that SGR sequences switch on and off. It is also the style of a plain run.
struct TextStyle {
    quint32 foreground = ansi_colors::defaultForeground;
    // None: transparent, the view's own background shows through.
    std::optional<quint32> background;
    bool bold = false;
    bool italic = false;
    bool underline = false;

    bool operator==(const TextStyle&) const = default;
};

// A piece of output text in one style. The font family and size are not part of a run: the view
// that shows the runs supplies them.
struct StyledRun {
    QString text;
    TextStyle style;
    // The address a click opens, for link runs; empty for plain runs. Link runs show the hand
    // pointer, plain runs the pointer of the surrounding text.
    QString link;

    bool isLink() const { return !link.isEmpty(); }
    // The font weight the view uses: 700 for bold, 400 otherwise.
    int weight() const { return style.bold ? 700 : 400; }

    bool operator==(const StyledRun&) const = default;
};

// Turns terminal output into styled runs: interprets SGR escape sequences (ESC "[" digits and
// ";" "m") and makes web addresses into links. Any other escape sequence stays in the text as
// ordinary characters. The SGR state starts from white on nothing for every call and carries
// across line breaks within the text.
//
// A single left-to-right pass with a hand-written scanner: the view reparses the whole output
// (up to the output buffer's capacity) after every piece a task prints.
class AnsiParser {
public:
    static QList<StyledRun> parse(const QString& text);

    // The runs of text when the SGR state at its start is style; style is left as the state at
    // its end. Parsing a text line by line this way, carrying style along, gives the runs of
    // parsing it whole (neither an SGR sequence nor an address spans a line break).
    static void parse(QStringView text, TextStyle& style, QList<StyledRun>& runs);

    // The SGR state after text when it is style before, without making runs.
    static void advance(QStringView text, TextStyle& style);

    // Applies one SGR code to a style, with no knowledge of the codes around it. Unknown codes
    // change nothing.
    static void applySgrCode(TextStyle& style, qint64 code);

private:
    // The link pattern, matched by hand rather than by a regular expression engine: "http://"
    // or "https://" in any letter case; a host of one ASCII letter or digit followed by ASCII
    // letters, digits, "-" and "."; optionally ":" and a port of one or more digits; optionally
    // "/" and the longest run of characters that are neither whitespace nor one of < > " { } |
    // \ ^ ` [ ]. It holds no state, so one instance serves every call.
    struct UrlPattern {
        struct Match {
            qsizetype begin;
            qsizetype end;
        };
        // The leftmost match that starts at or after from, or none.
        std::optional<Match> find(QStringView text, qsizetype from) const;
    };
    static const UrlPattern urlRegex;

    // Appends the runs of one segment that contains no SGR sequence: plain runs in the given
    // style, with every web address in it as a link run.
    static void parseTextWithUrls(QStringView segment, const TextStyle& style,
                                  QList<StyledRun>& runs);
};

} // namespace vok
