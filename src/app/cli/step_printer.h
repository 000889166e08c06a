#pragma once

#include <QList>
#include <QString>

#include "models/launch_step.h"
#include "util/json_utils.h"

namespace vok {

class Console;

// Shows the steps of a launch as the launch reports them, in one of three forms:
// - terminal: one line per step that is rewritten in place as the step goes on (status mark,
//   title, duration once completed, message, and a progress bar while parts upload), with the
//   step's log lines printed under it as they come;
// - plain, for logs and pipes: a line whenever a step starts or changes status or message, and a
//   line per log line; no escape codes, nothing rewritten;
// - json: one JSON object per line: the step's state whenever it starts or changes other than by
//   a log line, and each log line once.
class StepPrinter {
public:
    enum class Mode { terminal, plain, json };

    StepPrinter(Console& console, Mode mode);

    // The form for the console: json when asked for, else terminal or plain by standard output.
    static Mode modeFor(const Console& console, bool json);

    Mode mode() const { return m_mode; }

    // Takes every value the launch reports, in order.
    void show(const LaunchStepPtr& step);

    // A line on standard error while the steps are shown ("vok: " and message). On a terminal its
    // rows are counted, so that the live lines above it are still found.
    void notice(const QString& message);

    // The JSON form of a step: {"type":"step","title","status","message","durationSeconds",
    // "progress"}; the duration is null until the step completes, and "progress" is there only
    // for a step that uploads. Its log lines go on lines of their own (logJson).
    static Json stepJson(const LaunchStep& step);
    // One log line of the step titled title: {"type":"log","title","line"}.
    static Json logJson(const QString& title, const QString& line);

    static QString statusName(LaunchStepStatus status);

private:
    struct Block {
        QString title;
        LaunchStepPtr last;
        // the header as last drawn, the status and message last printed, or the JSON state
        QString shown;
        qint64 logsPrinted = 0; // log lines of the step already printed (StepLog::count)
        qint64 headerRow = -1;  // terminal: the row (counted from the start) of the header line
    };

    Block& blockFor(const LaunchStepPtr& step);
    // lines: the log lines the step gained, redacted.
    void showJson(Block& block, const LaunchStep& step, const QStringList& lines);
    void showPlain(Block& block, const LaunchStep& step, const QStringList& lines);
    void showTerminal(Block& block, const LaunchStep& step, bool isNew, const QStringList& lines);
    QString terminalHeader(const LaunchStep& step) const;
    // Writes one line on the terminal and counts the rows it takes.
    void terminalLine(const QString& text, int width);
    int rowsFor(int width) const;

    Console& m_console;
    Mode m_mode;
    QList<Block> m_blocks;
    qint64 m_rows = 0; // terminal rows written below the first header
};

} // namespace vok
