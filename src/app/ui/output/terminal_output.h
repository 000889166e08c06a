#pragma once

#include <optional>

#include <QElapsedTimer>
#include <QHash>
#include <QPlainTextEdit>
#include <QTextBlockUserData>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QTimer>

#include "platform/web_browser.h"
#include "util/ansi_parser.h"

class QLabel;
class QPropertyAnimation;

namespace vok {

// The look of one shown line: the colour state it starts in, its runs' formats, and its links.
// The text is stored plain in the document; the formats are laid over it when the line is drawn
// (as a syntax highlighter's are), which costs far less than storing a format per run.
struct TerminalLineStyle final : QTextBlockUserData {
    struct Link {
        int start = 0;
        int length = 0;
        QString address;
    };
    TextStyle start;
    QList<QTextLayout::FormatRange> formats;
    QList<Link> links;
};

// The text area of the terminal view: read-only, selectable, with the standard context menu,
// and links that open on a click and show the hand pointer.
class TerminalTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    // browser: where a clicked link opens.
    explicit TerminalTextView(WebBrowser browser, QWidget* parent = nullptr);

    // The address of the link drawn at a point of the viewport, or empty.
    QString linkAt(const QPoint& position) const;

signals:
    // The user is about to select or copy all of it: every line must be in.
    void wholeTextWanted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    WebBrowser m_browser;
    QString m_pressedLink;
    QPoint m_pressPosition;
};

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
