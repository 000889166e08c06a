/*
 * Turns the repeated reports of a launch's steps into output that shows only what changed. show()
 * finds or creates the block of a step, redacts its texts and passes them to one of three writers:
 * JSON lines, plain lines, or a terminal view that rewrites headers in place. Each block remembers
 * the state last shown and how many log lines were printed. The terminal view also relies on
 * m_rows, the count of rows written so far, so whatever reaches that terminal while steps are
 * shown has to be counted there.
 */
#include "cli/step_printer.h"

#include <algorithm>
#include <cmath>

#include "cli/console.h"
#include "cli/terminal_text.h"
#include "publish/upload_progress_meter.h"

namespace vok {

namespace {

constexpr int kBarCells = 20;
constexpr int kLogIndent = 4;

const QString kReset = QStringLiteral("\x1b[0m");
const QString kDim = QStringLiteral("\x1b[2m");

QString markOf(LaunchStepStatus status) {
    switch (status) {
    case LaunchStepStatus::running:
        return QStringLiteral("▸");
    case LaunchStepStatus::paused:
        return QStringLiteral("⏸");
    case LaunchStepStatus::completed:
        return QStringLiteral("✔");
    case LaunchStepStatus::failed:
        return QStringLiteral("✘");
    }
    return QStringLiteral("?");
}

QString colorOf(LaunchStepStatus status) {
    switch (status) {
    case LaunchStepStatus::running:
        return QStringLiteral("\x1b[36m");
    case LaunchStepStatus::paused:
        return QStringLiteral("\x1b[33m");
    case LaunchStepStatus::completed:
        return QStringLiteral("\x1b[32m");
    case LaunchStepStatus::failed:
        return QStringLiteral("\x1b[31m");
    }
    return kReset;
}

// A paused step has not ended, so blockFor() goes on with the same block when it resumes.
bool hasEnded(LaunchStepStatus status) {
    return status == LaunchStepStatus::completed || status == LaunchStepStatus::failed;
}

// "[######--------------]  33% 12.4 MB of 40.0 MB · 3.1 MB/s · 9 s left"
QString progressText(const TransferProgress& progress) {
    // Clamped so that neither part of the bar can get a negative length.
    const double fraction = std::clamp(progress.fraction(), 0.0, 1.0);
    // The bar rounds to the nearest cell while the percentage rounds down, so 100% shows only at
    // the end: a fraction of 0.996 fills all 20 cells but reads 99%. A fraction of 0.25 fills 5
    // cells and reads 25%.
    const int filled = int(std::lround(fraction * kBarCells));
    return QStringLiteral("[%1%2] %3% %4")
        .arg(QString(filled, QLatin1Char('#')), QString(kBarCells - filled, QLatin1Char('-')))
        .arg(int(std::floor(fraction * 100)), 3)
        .arg(UploadProgressMeter::describe(progress));
}

} // namespace

StepPrinter::StepPrinter(Console& console, Mode mode) : m_console(console), m_mode(mode) {}

// A request for JSON wins even on a terminal.
StepPrinter::Mode StepPrinter::modeFor(const Console& console, bool json) {
    if (json)
        return Mode::json;
    return console.isTerminal() ? Mode::terminal : Mode::plain;
}

// These words appear in the JSON and plain output, so scripts that read either depend on them.
QString StepPrinter::statusName(LaunchStepStatus status) {
    switch (status) {
    case LaunchStepStatus::running:
        return QStringLiteral("running");
    case LaunchStepStatus::paused:
        return QStringLiteral("paused");
    case LaunchStepStatus::completed:
        return QStringLiteral("completed");
    case LaunchStepStatus::failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("unknown");
}

Json StepPrinter::stepJson(const LaunchStep& step) {
    Json object = Json::object();
    object["type"] = "step";
    object["title"] = toStdString(step.title());
    object["status"] = toStdString(statusName(step.status()));
    object["message"] = step.message() ? Json(toStdString(*step.message())) : Json(nullptr);
    // Only a completed step has a duration, in seconds: 1500 ms gives 1.5. A step in any other
    // state, failed included, gets null.
    if (step.status() == LaunchStepStatus::completed) {
        const QDateTime end = step.endTime().value_or(QDateTime::currentDateTime());
        object["durationSeconds"] = double(step.startTime().msecsTo(end)) / 1000.0;
    } else {
        object["durationSeconds"] = nullptr;
    }
    // Without progress the key is left out, unlike message and durationSeconds, which are then
    // null.
    if (const std::optional<TransferProgress>& progress = step.progress()) {
        Json values = Json::object();
        values["bytesSent"] = progress->bytesSent;
        values["bytesTotal"] = progress->bytesTotal;
        values["bytesPerSecond"] = progress->bytesPerSecond;
        values["secondsLeft"] =
            progress->secondsLeft ? Json(*progress->secondsLeft) : Json(nullptr);
        object["progress"] = std::move(values);
    }
    return object;
}

Json StepPrinter::logJson(const QString& title, const QString& line) {
    Json object = Json::object();
    object["type"] = "log";
    object["title"] = toStdString(title);
    object["line"] = toStdString(line);
    return object;
}

// Blocks are matched by the title as reported, and redaction applies only to the copy that is
// printed.
void StepPrinter::show(const LaunchStepPtr& reported) {
    // blockFor() appends only when it starts a new block, so a changed size marks a new one. The
    // reference it returns holds until the next append, and nothing below appends.
    const qsizetype before = m_blocks.size();
    Block& block = blockFor(reported);
    const bool isNew = m_blocks.size() != before;
    // Only what is new is printed: the lines the step gained since the last value of its block
    // (one, as a rule), and its state when that changed. Texts are redacted before anything is
    // made of them: a secret cut short to fit a line, or escaped in JSON, would no longer match
    // when the console looks for it.
    QStringList lines = reported->log().linesSince(block.logsPrinted);
    for (QString& line : lines)
        line = m_console.redact(line);
    // The count does not go down, so a later report with a shorter log does not cause lines to be
    // printed twice.
    block.logsPrinted = std::max(block.logsPrinted, reported->log().count());
    // The redacted copy has an empty log because the new lines travel separately in lines.
    const auto step = std::make_shared<const LaunchStep>(
        reported->status(), m_console.redact(reported->title()),
        reported->message() ? std::optional(m_console.redact(*reported->message())) : std::nullopt,
        QStringList(), reported->startTime(), reported->endTime(), reported->progress());

    if (m_mode == Mode::json)
        showJson(block, *step, lines);
    else if (m_mode == Mode::plain)
        showPlain(block, *step, lines);
    else
        showTerminal(block, *step, isNew, lines);
    // Kept for its status, by which blockFor() tells a restart from a further report.
    block.last = reported;
}

// The whole encoded state is compared, progress included, so each change of the figures gives a
// new line here, unlike in plain mode.
void StepPrinter::showJson(Block& block, const LaunchStep& step, const QStringList& lines) {
    const QString state = QString::fromUtf8(encodeCompactJson(stepJson(step)));
    if (state != block.shown) {
        block.shown = state;
        m_console.out(state + QLatin1Char('\n'));
    }
    for (const QString& line : lines)
        m_console.out(QString::fromUtf8(encodeCompactJson(logJson(step.title(), line))) +
                      QLatin1Char('\n'));
}

// Searches from the newest block back, so that after a restart the reports go to the latest block
// of that title.
StepPrinter::Block& StepPrinter::blockFor(const LaunchStepPtr& step) {
    for (qsizetype i = m_blocks.size() - 1; i >= 0; --i) {
        Block& block = m_blocks[i];
        if (block.title != step->title())
            continue;
        // A step that ended and runs again (a second upload of missing parts) is shown anew.
        if (step->status() == LaunchStepStatus::running && hasEnded(block.last->status()))
            break;
        return block;
    }
    // The shown text starts empty, which no state equals, so the first report of a block is
    // printed in each mode.
    m_blocks.append(Block{step->title(), step, QString(), 0, -1});
    return m_blocks.last();
}

void StepPrinter::showPlain(Block& block, const LaunchStep& step, const QStringList& lines) {
    // Progress alone is not a line: the upload logs each chunk, and four lines a second of
    // figures would bury the log of a CI job.
    const QString message = step.message() ? printableLine(*step.message()) : QString();
    // The duration is not part of the compared state, so a step whose time alone moved on prints
    // nothing.
    const QString state = statusName(step.status()) + QLatin1Char('\n') + message;
    if (state != block.shown) {
        block.shown = state;
        QString line = QStringLiteral("[%1] %2").arg(statusName(step.status()),
                                                     printableLine(step.titleWithDuration()));
        if (!message.isEmpty())
            line += QStringLiteral(" — ") + message;
        m_console.out(line + QLatin1Char('\n'));
    }
    for (const QString& log : lines)
        m_console.out(QString(kLogIndent, QLatin1Char(' ')) + printableLine(log) +
                      QLatin1Char('\n'));
}

// Builds the header without colors, so that showTerminal() can cut and measure it by its visible
// text.
QString StepPrinter::terminalHeader(const LaunchStep& step) const {
    QString text =
        markOf(step.status()) + QLatin1Char(' ') + printableLine(step.titleWithDuration());
    // The figures come before the message, so that a narrow terminal cuts the message first.
    if (step.status() == LaunchStepStatus::running && step.progress())
        text += QStringLiteral("  ") + progressText(*step.progress());
    if (step.message())
        text += QStringLiteral(" — ") + printableLine(*step.message());
    return text;
}

void StepPrinter::showTerminal(Block& block, const LaunchStep& step, bool isNew,
                               const QStringList& lines) {
    const Console::Terminal& terminal = m_console.terminal();
    // One column short of the width, so that no header ever wraps, which would throw the
    // count of rows off and make the rewrite land on the wrong line.
    const QString plain = fitToWidth(terminalHeader(step), terminal.columns - 1);
    QString header = plain;
    if (terminal.colors) {
        const QString mark = markOf(step.status());
        // On a very narrow terminal the cut may have taken the mark, and the header then stays
        // uncolored. Color codes go in only after the cut, which could otherwise split them.
        if (plain.startsWith(mark))
            header = colorOf(step.status()) + mark + kReset + plain.mid(mark.size());
    }

    if (isNew) {
        // Noted before terminalLine() moves m_rows on, so it is the row of the header itself.
        block.headerRow = m_rows;
        terminalLine(header, displayWidth(plain));
    } else if (header != block.shown) {
        const qint64 up = m_rows - block.headerRow;
        // With m_rows at 12 and the header at 9, the cursor goes up 3 rows, clears and rewrites
        // the line, and comes back down 3, so m_rows stays right. On a terminal of 24 rows, 23 is
        // the farthest the cursor can go up and still be on screen.
        if (up > 0 && up < terminal.rows) {
            m_console.out(QStringLiteral("\x1b[%1A\r\x1b[2K").arg(up) + header +
                          QStringLiteral("\x1b[%1B\r").arg(up));
        } else {
            // Scrolled out of sight: the step's new state becomes a line of its own.
            block.headerRow = m_rows;
            terminalLine(header, displayWidth(plain));
        }
    }
    block.shown = header;

    // Log lines are not cut to the width; they may wrap, and terminalLine() counts the extra rows.
    for (const QString& log : lines) {
        const QString line = QString(kLogIndent, QLatin1Char(' ')) + printableLine(log);
        terminalLine(terminal.colors ? kDim + line + kReset : line, displayWidth(line));
    }
}

// The width comes separately because the text may hold color codes, which take up no columns.
void StepPrinter::terminalLine(const QString& text, int width) {
    m_console.out(text + QLatin1Char('\n'));
    m_rows += rowsFor(width);
}

// Rounds up: at 80 columns a width of 170 takes 3 rows and a width of 80 takes 1. An empty line
// still takes one row, and a reported width of 0 columns is treated as 1 to avoid dividing by
// zero.
int StepPrinter::rowsFor(int width) const {
    const int columns = qMax(1, m_console.terminal().columns);
    return qMax(1, (width + columns - 1) / columns);
}

void StepPrinter::notice(const QString& message) {
    const QString line = QStringLiteral("vok: ") + message;
    m_console.err(line + QLatin1Char('\n'));
    // The notice goes to the error stream, which moves the cursor of the step view only when both
    // share a terminal. Left uncounted there, it would make later header rewrites land on the
    // wrong row.
    if (m_mode == Mode::terminal && m_console.terminal().sharedWithErrors)
        m_rows += rowsFor(displayWidth(line));
}

} // namespace vok
