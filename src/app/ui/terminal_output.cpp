/*
 * Shows a growing text with escape sequences in a plain text edit, changing just the part that
 * differs. setInputs compares the new output with m_output and either rebuilds the document or
 * removes lines from the top and appends the rest, then schedules a scroll to the end. Each text
 * block is one output line, and m_lineStyles holds one entry per block, so code that adds or
 * removes blocks must change both. m_endStyle carries the style from one line into the next. The
 * text view handles link clicks itself.
 */
#include "ui/terminal_output.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include "util/output_delta.h"
#include "util/web_address.h"

namespace vok {

namespace {

const QString kOutputHint = QStringLiteral("Output will appear here...");
constexpr int kMargin = 16;

QColor argb(quint32 value) {
    return QColor::fromRgba(value);
}

// Plain runs of the same style share one format: the key packs the style into 64 bits.
quint64 formatKey(const TextStyle& style) {
    // Foreground takes bits 0 to 31, background colour 32 to 55, flags 56 to 63. White 0xFFFFFFFF
    // on a background of 0xFF0000FF in bold gives flags 3 and the key 0x030000FFFFFFFFFF. Flag 1
    // tells a black background from none, as both leave the colour bits at 0.
    const quint64 background = style.background ? (*style.background & 0xFFFFFFu) : 0;
    const quint64 flags = (style.background ? 1u : 0u) | (style.bold ? 2u : 0u) |
                          (style.italic ? 4u : 0u) | (style.underline ? 8u : 0u);
    return quint64(style.foreground) | (background << 32) | (flags << 56);
}

} // namespace

TerminalTextView::TerminalTextView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // Without this, each insertion and removal would be kept in the undo history.
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Without tracking, move events arrive only while a button is held, and the hand pointer would
    // not appear on hover.
    viewport()->setMouseTracking(true);
}

void TerminalTextView::mousePressEvent(QMouseEvent* event) {
    m_pressedAnchor = anchorAt(event->position().toPoint());
    m_pressPosition = event->position().toPoint();
    QPlainTextEdit::mousePressEvent(event);
}

void TerminalTextView::mouseMoveEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseMoveEvent(event);
    const bool overLink = !anchorAt(event->position().toPoint()).isEmpty();
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void TerminalTextView::mouseReleaseEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseReleaseEvent(event);
    // A click on a link opens it; a drag that selects text does not.
    const QPoint position = event->position().toPoint();
    // Press and release must hit the same link less than 4 pixels apart, horizontal and vertical
    // distance added: a shift of 2 and 1 opens it, 2 and 2 does not.
    if (event->button() == Qt::LeftButton && !m_pressedAnchor.isEmpty() &&
        (position - m_pressPosition).manhattanLength() < 4 && anchorAt(position) == m_pressedAnchor)
        WebAddress::openInBrowser(m_pressedAnchor);
    m_pressedAnchor.clear();
}

TerminalOutput::TerminalOutput(QWidget* parent)
    : QWidget(parent), m_view(new TerminalTextView(this)), m_placeholder(new QLabel(this)),
      m_scroll(new QPropertyAnimation(this)) {
    setObjectName(QStringLiteral("terminalOutput"));
    // Paints the black behind the placeholder, when the text view is hidden.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    m_view->setPalette(palette);

    QFont mono = font();
    mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Consolas"),
                      QStringLiteral("Menlo"), QStringLiteral("monospace")});
    mono.setStyleHint(QFont::Monospace);
    m_view->setFont(mono);
    m_view->document()->setDocumentMargin(kMargin);

    m_placeholder->setObjectName(QStringLiteral("terminalPlaceholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    QFont placeholderFont = font();
    placeholderFont.setPixelSize(14);
    m_placeholder->setFont(placeholderFont);
    QPalette placeholderPalette = palette;
    placeholderPalette.setColor(QPalette::WindowText, QColor(255, 255, 255, 128));
    m_placeholder->setPalette(placeholderPalette);
    m_placeholder->hide();

    m_scroll->setTargetObject(m_view->verticalScrollBar());
    m_scroll->setPropertyName("value");
    m_scroll->setDuration(kScrollMs);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
}

void TerminalOutput::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_view->setGeometry(rect());
    m_placeholder->setGeometry(rect());
}

QString TerminalOutput::shownText() const {
    // isVisible is false for both children while a parent is hidden. The view's text is returned
    // then, which setInputs has cleared if a placeholder is set.
    return m_view->isVisible() || !m_placeholder->isVisible() ? m_view->toPlainText() : QString();
}

QString TerminalOutput::shownPlaceholder() const {
    return m_placeholder->isVisibleTo(this) ? m_placeholder->text() : QString();
}

void TerminalOutput::setInputs(const QString& output, const std::optional<QString>& placeholder) {
    if (output.isEmpty()) {
        m_output.clear();
        m_lineStyles.clear();
        m_endStyle = TextStyle();
        // A running scroll would go on towards an end computed for the old text.
        m_scroll->stop();
        // The first output a fresh view gets is shown from its top. After an empty output the flag
        // is already set, so the next text scrolls to the end.
        m_followsOutput = true;
        if (placeholder) {
            m_view->clear();
            m_showingHint = false;
            m_placeholder->setText(*placeholder);
            m_placeholder->show();
            m_view->hide();
        } else {
            m_placeholder->hide();
            m_view->show();
            if (!m_showingHint) {
                m_view->setPlainText(kOutputHint);
                m_showingHint = true;
            }
        }
        return;
    }
    m_placeholder->hide();
    m_view->show();
    if (output == m_output && !m_showingHint)
        return;

    // The hint sits in the document but not in m_output, so a comparison would not account for it;
    // a reset replaces it.
    const OutputDelta delta =
        m_showingHint ? OutputDelta{true, 0, {}} : OutputDelta::between(m_output, output);
    m_showingHint = false;
    if (delta.reset) {
        showWhole(output);
    } else {
        // Lines are dropped before new ones are added because restyling the kept lines can change
        // m_endStyle, from which appendText goes on parsing.
        if (delta.droppedLines > 0)
            dropLines(delta.droppedLines, output);
        appendText(delta.appended);
    }
    m_output = output;
    // A view starts at the top of what it first shows, and follows what comes after.
    if (m_followsOutput)
        followToEnd();
    m_followsOutput = true;
}

void TerminalOutput::showWhole(const QString& output) {
    // A cleared document still has one empty block, which the first line fills without inserting
    // another. "a\nb\n" becomes three blocks: a, b and an empty one.
    m_view->clear();
    m_lineStyles.clear();
    m_endStyle = TextStyle();
    QTextCursor cursor(m_view->document());
    cursor.beginEditBlock();
    qsizetype lineStart = 0;
    bool first = true;
    for (;;) {
        const qsizetype lineEnd = output.indexOf(u'\n', lineStart);
        const QStringView line = QStringView(output).sliced(
            lineStart, (lineEnd < 0 ? output.size() : lineEnd) - lineStart);
        appendLine(line, cursor, !first);
        first = false;
        if (lineEnd < 0)
            break;
        lineStart = lineEnd + 1;
    }
    cursor.endEditBlock();
}

void TerminalOutput::appendText(QStringView text) {
    // text is empty or begins with the line break after the last shown line.
    if (text.isEmpty())
        return;
    QTextCursor cursor(m_view->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // Skips the leading line break, which the new block stands for: "\nx\ny" adds the blocks x and
    // y.
    qsizetype lineStart = 1;
    for (;;) {
        const qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        appendLine(text.sliced(lineStart, (lineEnd < 0 ? text.size() : lineEnd) - lineStart),
                   cursor, true);
        if (lineEnd < 0)
            break;
        lineStart = lineEnd + 1;
    }
    cursor.endEditBlock();
}

void TerminalOutput::appendLine(QStringView line, QTextCursor& cursor, bool newBlock) {
    if (newBlock)
        cursor.insertBlock();
    // Stored before parsing, which moves m_endStyle on to the style after this line.
    m_lineStyles.push_back(m_endStyle);
    QList<StyledRun> runs;
    AnsiParser::parse(line, m_endStyle, runs);
    for (const StyledRun& run : runs)
        cursor.insertText(run.text, formatOf(run));
}

void TerminalOutput::dropLines(qsizetype count, const QString& output) {
    QTextDocument* document = m_view->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::Start);
    // Selects up to the start of block count, so the line breaks go too: with count 2, the third
    // block becomes the first. count must be below the number of blocks.
    cursor.setPosition(document->findBlockByNumber(int(count)).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    m_lineStyles.erase(m_lineStyles.begin(), m_lineStyles.begin() + count);
    // The output is parsed from the start of what is kept: a colour left on by a dropped line
    // no longer applies.
    if (!m_lineStyles.empty() && !(m_lineStyles.front() == TextStyle()))
        restyleFrom(output);
}

void TerminalOutput::restyleFrom(const QString& output) {
    QTextDocument* document = m_view->document();
    TextStyle style;
    qsizetype lineStart = 0;
    for (size_t index = 0; index < m_lineStyles.size(); ++index) {
        // Equal start styles mean that this line and those after it already look right, and
        // m_endStyle still holds. With kept start styles red, red, plain and a reset in the second
        // line, two lines are rewritten and the third ends the loop.
        if (m_lineStyles[index] == style)
            return;
        m_lineStyles[index] = style;
        const qsizetype lineEnd = output.indexOf(u'\n', lineStart);
        const QStringView line = QStringView(output).sliced(
            lineStart, (lineEnd < 0 ? output.size() : lineEnd) - lineStart);
        QTextCursor cursor(document->findBlockByNumber(int(index)));
        // Stops short of the line break, so the block survives and the numbering still matches
        // m_lineStyles.
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        QList<StyledRun> runs;
        AnsiParser::parse(line, style, runs);
        for (const StyledRun& run : runs)
            cursor.insertText(run.text, formatOf(run));
        lineStart = lineEnd + 1;
    }
    m_endStyle = style;
}

QTextCharFormat TerminalOutput::formatOf(const StyledRun& run) {
    const quint64 key = formatKey(run.style);
    // The key does not contain the address, so link formats are neither looked up nor stored.
    if (!run.isLink()) {
        const auto cached = m_formats.constFind(key);
        if (cached != m_formats.constEnd())
            return *cached;
    }
    QTextCharFormat format;
    format.setForeground(argb(run.style.foreground));
    if (run.style.background)
        format.setBackground(argb(*run.style.background));
    format.setFontWeight(run.weight());
    format.setFontItalic(run.style.italic);
    format.setFontUnderline(run.style.underline);
    if (run.isLink()) {
        format.setAnchor(true);
        format.setAnchorHref(run.link);
        return format;
    }
    m_formats.insert(key, format);
    return format;
}

void TerminalOutput::followToEnd() {
    // Once the new text is laid out, glide to the end, wherever the user had scrolled to.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            return;
        QScrollBar* bar = m_view->verticalScrollBar();
        // Stopped before the range is read, so that a new scroll starts from where the last one
        // got to.
        m_scroll->stop();
        if (bar->value() == bar->maximum())
            return;
        m_scroll->setStartValue(bar->value());
        m_scroll->setEndValue(bar->maximum());
        m_scroll->start();
    });
}

} // namespace vok
