/*
 * Finds the link under a point of the laid-out text and opens it on a click. linkAt turns a
 * viewport point into a character of a block and looks it up among the links of that block's line
 * style. The press handler stores the link and the place, the release handler compares against
 * both, and the move handler uses the same lookup to choose the pointer.
 */
#include "ui/output/terminal_text_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextBlock>

#include "ui/output/terminal_line_style.h"

namespace vok {

TerminalTextView::TerminalTextView(WebBrowser browser, QWidget* parent)
    : QPlainTextEdit(parent), m_browser(std::move(browser)) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Without tracking, move events come only while a button is held, and the pointer would not
    // change over a link.
    viewport()->setMouseTracking(true);
}

QString TerminalTextView::linkAt(const QPoint& position) const {
    const QTextBlock block = cursorForPosition(position).block();
    const TerminalLineStyle* style = lineStyleOf(block);
    if (!style || style->links.isEmpty() || !block.layout())
        return {};
    // The lines of a layout are placed relative to their block, so the point is moved from
    // viewport to block coordinates, scrolling included.
    const QPointF local =
        QPointF(position) - blockBoundingGeometry(block).translated(contentOffset()).topLeft();
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        if (local.y() < line.y() || local.y() >= line.y() + line.height())
            continue;
        // cursorForPosition gives the nearest character, so the blank space beside a line's text
        // has to be ruled out here, or it would hit a link at the line's end.
        if (local.x() < line.x() || local.x() > line.x() + line.naturalTextWidth())
            return {};
        const int character = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
        for (const TerminalLineStyle::Link& link : style->links)
            if (character >= link.start && character < link.start + link.length)
                return link.address;
        return {};
    }
    return {};
}

void TerminalTextView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll))
        emit wholeTextWanted();
    QPlainTextEdit::keyPressEvent(event);
}

void TerminalTextView::contextMenuEvent(QContextMenuEvent* event) {
    emit wholeTextWanted();
    QPlainTextEdit::contextMenuEvent(event);
}

void TerminalTextView::mousePressEvent(QMouseEvent* event) {
    m_pressedLink = linkAt(event->position().toPoint());
    m_pressPosition = event->position().toPoint();
    QPlainTextEdit::mousePressEvent(event);
}

void TerminalTextView::mouseMoveEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseMoveEvent(event);
    const bool overLink = !linkAt(event->position().toPoint()).isEmpty();
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void TerminalTextView::mouseReleaseEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseReleaseEvent(event);
    // A click on a link opens it; a drag that selects text does not.
    const QPoint position = event->position().toPoint();
    // A slip of 2 across and 1 down (length 3) still counts as a click; 2 and 2 (length 4) does
    // not.
    if (event->button() == Qt::LeftButton && !m_pressedLink.isEmpty() &&
        (position - m_pressPosition).manhattanLength() < 4 && linkAt(position) == m_pressedLink)
        m_browser.open(m_pressedLink);
    m_pressedLink.clear();
}

} // namespace vok
