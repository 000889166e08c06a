// Throughput of AnsiParser on task output of the size the output view reparses after every
// piece of output: about 1 MiB of log lines with colours and links, built from a fixed seed so
// that every run measures the same text. The last line printed is the figure, in MB/s
// (10^6 bytes of the text's UTF-8 encoding per second).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <random>
#include <vector>

#include <QString>
#include <QStringList>

#include "util/ansi_parser.h"

namespace {

constexpr qsizetype kTargetBytes = 1024 * 1024;
constexpr int kRounds = 9;
constexpr double kMinimumRoundSeconds = 0.25;

// Raw mt19937 output is the same on every standard library, unlike its distributions.
class Source {
public:
    explicit Source(unsigned seed) : m_engine(seed) {}
    int below(int bound) { return static_cast<int>(m_engine() % static_cast<unsigned>(bound)); }
    bool oneIn(int n) { return below(n) == 0; }

private:
    std::mt19937 m_engine;
};

QString sgr(int code) {
    return QStringLiteral("\x1b[%1m").arg(code);
}

QString sgr(int first, int second) {
    return QStringLiteral("\x1b[%1;%2m").arg(first).arg(second);
}

QString word(Source& source) {
    static const char* const words[] = {
        "build",   "module",   "compiled", "bundle",  "assets", "warning", "transform",
        "page",    "template", "render",   "watch",   "ready",  "chunk",   "index",
        "layout",  "content",  "updated",  "skipped", "cache",  "writing", "src/components",
        "dist/js", "1.2.3",    "(42 ms)",  "12:04",   "-->",    "done.",   "[vite]",
    };
    return QString::fromLatin1(words[source.below(static_cast<int>(std::size(words)))]);
}

QString sentence(Source& source, int minimum, int spread) {
    QStringList parts;
    for (int i = minimum + source.below(spread); i > 0; --i)
        parts.append(word(source));
    return parts.join(u' ');
}

QString link(Source& source) {
    switch (source.below(4)) {
    case 0:
        return QStringLiteral("http://localhost:%1/").arg(3000 + source.below(9000));
    case 1:
        return QStringLiteral("https://example.com/docs/%1?ref=cli#section-%2")
            .arg(word(source).toLower().remove(u' '))
            .arg(source.below(20));
    case 2:
        return QStringLiteral("https://registry.npmjs.org/@scope/package-%1/-/package-%1.tgz")
            .arg(source.below(500));
    default:
        return QStringLiteral("HTTP://127.0.0.1:%1/api/v1/items/%2")
            .arg(8000 + source.below(100))
            .arg(source.below(100000));
    }
}

QString line(Source& source) {
    switch (source.below(10)) {
    case 0:
    case 1:
    case 2:
    case 3:
        // Plain log line.
        return sentence(source, 4, 12);
    case 4:
        // Coloured status word, then plain text.
        return sgr(30 + source.below(8)) + word(source) + sgr(0) + u' ' + sentence(source, 3, 8);
    case 5:
        // Bold bright label on a background.
        return sgr(1, 90 + source.below(8)) + sgr(40 + source.below(8)) + QStringLiteral(" INFO ") +
               sgr(0) + u' ' + sentence(source, 2, 6) + sgr(22);
    case 6:
        // Link in plain text.
        return sentence(source, 1, 4) + u' ' + link(source) + u' ' + sentence(source, 0, 3);
    case 7:
        // Coloured link line, as dev servers print their addresses.
        return QStringLiteral("  ") + sgr(32) + QStringLiteral("->") + sgr(39) +
               QStringLiteral("  Local:   ") + sgr(36) + link(source) + sgr(0);
    case 8:
        // Progress bar with cursor movement that stays as text, plus a reset with no parameter.
        return QStringLiteral("\x1b[2K\x1b[1G") + sgr(100 + source.below(8)) +
               QString(10 + source.below(30), u'#') + QStringLiteral("\x1b[m ") +
               QString::number(source.below(101)) + u'%';
    default:
        // Underlined and italic text, switched off one at a time.
        return sgr(4) + sgr(3) + sentence(source, 2, 5) + sgr(24) + u' ' + sentence(source, 1, 4) +
               sgr(23);
    }
}

QString buildOutput() {
    Source source(20240611);
    QString text;
    qsizetype bytes = 0;
    while (bytes < kTargetBytes) {
        const QString next = line(source) + u'\n';
        text += next;
        bytes += next.toUtf8().size();
    }
    return text;
}

} // namespace

int main() {
    const QString output = buildOutput();
    const double megabytes = static_cast<double>(output.toUtf8().size()) / 1e6;

    // Warm-up, and the shape of the result so the figure can be put into context.
    const QList<vok::StyledRun> runs = vok::AnsiParser::parse(output);
    const auto links = std::count_if(runs.begin(), runs.end(),
                                     [](const vok::StyledRun& run) { return run.isLink(); });
    std::printf("text: %lld characters, %.3f MB UTF-8, %lld lines\n",
                static_cast<long long>(output.size()), megabytes,
                static_cast<long long>(output.count(u'\n')));
    std::printf("runs: %lld, of which links: %lld\n", static_cast<long long>(runs.size()),
                static_cast<long long>(links));

    using Clock = std::chrono::steady_clock;
    std::vector<double> rates;
    qsizetype checksum = 0;
    for (int round = 0; round < kRounds; ++round) {
        int iterations = 0;
        const auto start = Clock::now();
        double seconds = 0;
        do {
            checksum += vok::AnsiParser::parse(output).size();
            ++iterations;
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < kMinimumRoundSeconds);
        rates.push_back(megabytes * iterations / seconds);
        std::printf("round %d: %d parses in %.3f s, %.1f MB/s\n", round + 1, iterations, seconds,
                    rates.back());
    }
    std::printf("checksum: %lld\n", static_cast<long long>(checksum));

    // The median round: steadier than the mean on a machine shared with other work.
    std::sort(rates.begin(), rates.end());
    std::printf("MB/s: %.1f\n", rates[rates.size() / 2]);
    return 0;
}
