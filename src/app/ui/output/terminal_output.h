#pragma once

#include <optional>

#include <QElapsedTimer>
#include <QHash>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QTimer>

#include "platform/web_browser.h"
#include "ui/output/terminal_line_style.h"
#include "ui/output/terminal_text_view.h"
#include "util/ansi_parser.h"

class QLabel;
class QPropertyAnimation;

namespace vok {

// A task's output as a terminal shows it: white monospace text with the colours and links of
// its escape sequences, on black, in one selectable text that follows new output to the bottom.
// A placeholder stands centred in its place while the output is empty.
//
// It follows the output with work in proportion to what changed: lines the buffer dropped are
// removed from the top and new text is parsed and added at the end, in one insertion, rather
// than everything being parsed and laid out again. When it has to show a whole new output while
// following it (another task, or more new lines than the buffer keeps), it shows the last lines
// at once and adds the earlier ones above them in small steps while the event loop is idle, so
// that a task that prints without pause never stalls the window.
class TerminalOutput : public QWidget {
    Q_OBJECT
public:
    static constexpr int kScrollMs = 100;
    static constexpr int kMinIntervalMs = 32;
    // Earlier lines still to be added above come at least this often, even while output streams.
    static constexpr int kMaxFillWaitMs = 250;

    // A piece of a shown line in one look, as drawn.
    struct ShownRun {
        QString text;
        QTextCharFormat format;
        QString link;
    };

    // browser: where a clicked link opens.
    explicit TerminalOutput(WebBrowser browser, QWidget* parent = nullptr);

    // output: the task's whole output text. placeholder: shown instead while output is empty.
    // New output is shown at once when the view has been quiet for a moment; while output
    // streams in, at most once per interval (at least kMinIntervalMs, and longer when showing
    // it takes long), always ending with the latest.
    void setInputs(const QString& output, const std::optional<QString>& placeholder);
    // Shows what setInputs was last given, if it is still waiting.
    void applyPending();
    bool hasPending() const { return m_pending.has_value(); }
    // Shows the latest inputs with every line in, now.
    void showEverythingNow();

    TerminalTextView* textView() const { return m_view; }
    // The text shown, without its escape sequences.
    QString shownText() const;
    // The placeholder shown, or empty when the text is shown.
    QString shownPlaceholder() const;
    // The runs of a shown line, in order; text that no run covers is in the view's own look.
    QList<ShownRun> shownRuns(int line) const;
    // Whether every line of the output is in the view (none waits to be added above).
    bool isComplete() const { return m_pendingLines == 0; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Inputs {
        QString output;
        std::optional<QString> placeholder;
    };

    void apply(const QString& output, const std::optional<QString>& placeholder);
    void showWhole(const QString& output);
    void showTail(const QString& output);
    void dropLines(qsizetype count, qsizetype droppedChars, const QString& output);
    void scheduleFill();
    // Adds the next earlier lines above the shown ones, when output rests (or always).
    void fillStep(bool always = false);
    // Adds lines (separated by "\n") at the end: as new blocks after the shown ones, or else
    // from the last block on, which must be empty (an empty document's only block, or the last
    // line emptied by continueLastLine).
    void appendLines(QStringView lines, bool afterShown);
    // Shows the last line again with what the output added to it: fromLastLine is the output
    // from the start of that line to its end.
    void continueLastLine(QStringView fromLastLine);
    TerminalLineStyle* styleLine(QStringView raw, TextStyle& state, QString& plain);
    // Parses the shown lines again from the line of output at from, which starts in state,
    // until a line's colour state is what it was.
    void restyleFrom(const QString& output, qsizetype from, TextStyle state);
    QTextCharFormat formatOf(const StyledRun& run);
    void followToEnd();

    TerminalTextView* m_view;
    QLabel* m_placeholder;
    QString m_output;
    bool m_showingHint = false;
    bool m_followsOutput = false;
    // The colour state after the last shown line.
    TextStyle m_endStyle;
    // Lines at the start of the output that are not in the view yet, and where the first
    // shown line starts in the output.
    qsizetype m_pendingLines = 0;
    qsizetype m_pendingChars = 0;
    QTimer m_fillTimer;
    QElapsedTimer m_sinceFill;
    // Formats by packed style; at most a few hundred styles exist.
    QHash<quint64, QTextCharFormat> m_formats;
    QPropertyAnimation* m_scroll;
    // Inputs that wait for the next interval, when they came too soon after the last ones.
    std::optional<Inputs> m_pending;
    QTimer m_applyTimer;
    QElapsedTimer m_sinceApply;
    qint64 m_lastApplyMs = 0;
};

} // namespace vok
