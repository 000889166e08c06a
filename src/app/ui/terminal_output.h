#pragma once

#include <deque>
#include <optional>

#include <QHash>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCharFormat>

#include "util/ansi_parser.h"

class QLabel;
class QPropertyAnimation;

namespace vok {

// The text area of the terminal view: read-only, selectable, with the standard context menu,
// and links that open on a click and show the hand pointer.
class TerminalTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TerminalTextView(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_pressedAnchor;
    QPoint m_pressPosition;
};

// A task's output as a terminal shows it: white monospace text with the colours and links of
// its escape sequences, on black, in one selectable text that follows new output to the bottom.
// A placeholder stands centred in its place while the output is empty.
//
// It follows the output with work in proportion to what changed: lines the buffer dropped are
// removed from the top and new text is parsed and added at the end, rather than everything being
// parsed and laid out again.
class TerminalOutput : public QWidget {
    Q_OBJECT
public:
    static constexpr int kScrollMs = 100;

    explicit TerminalOutput(QWidget* parent = nullptr);

    // output: the task's whole output text. placeholder: shown instead while output is empty.
    void setInputs(const QString& output, const std::optional<QString>& placeholder);

    TerminalTextView* textView() const { return m_view; }
    // The text shown, without its escape sequences.
    QString shownText() const;
    // The placeholder shown, or empty when the text is shown.
    QString shownPlaceholder() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showWhole(const QString& output);
    void dropLines(qsizetype count, const QString& output);
    void appendText(QStringView text);
    void appendLine(QStringView line, QTextCursor& cursor, bool newBlock);
    void restyleFrom(const QString& output);
    QTextCharFormat formatOf(const StyledRun& run);
    void followToEnd();

    TerminalTextView* m_view;
    QLabel* m_placeholder;
    QString m_output;
    bool m_showingHint = false;
    bool m_followsOutput = false;
    // The SGR state at the start of each shown line, and after the last one.
    std::deque<TextStyle> m_lineStyles;
    TextStyle m_endStyle;
    // Formats of plain runs by their packed style; at most a few hundred styles exist.
    QHash<quint64, QTextCharFormat> m_formats;
    QPropertyAnimation* m_scroll;
};

} // namespace vok
