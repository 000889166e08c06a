/*
 * Lays out, paints and handles input for one list row. setContent swaps in a whole new Content,
 * drops the cached subtitle lines and refreshes geometry, tooltip and paint. Measuring, child
 * placement and painting share textLeft, textRight, textTop and subtitleLines, so they must change
 * together or text, icons and child widgets drift apart. Mouse and keys end in the signals
 * activated and secondaryActionRequested, or move the focus to another row.
 */
#include "ui/controls/list_row.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTextLayout>

#include <algorithm>

#include "ui/controls/accessibility.h"
#include "ui/controls/reorderable_list.h"
#include "ui/controls/state_layer.h"

namespace vok {

namespace {

constexpr int kPaddingLeft = 12;
constexpr int kPaddingRight = 4;
constexpr int kPaddingVertical = 6;
constexpr int kIconGap = 6;
constexpr int kTextGap = 10;
constexpr int kMinimumHeight = 40;
// A dynamic property on the ancestor: markRowScope sets it and moveFocusToNeighbour looks for it,
// so a scope can be any kind of widget.
constexpr auto kRowScopeProperty = "vokRowScope";

// Height, elision and painting take their font from here; if one of them used another font, the
// text would not fit the space measured for it.
QFont titleFont(const QFont& base, const ListRow::Content& content) {
    QFont font = base;
    font.setPixelSize(14);
    font.setBold(content.titleBold);
    font.setItalic(content.titleItalic);
    return font;
}

QFont subtitleFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(12);
    return font;
}

} // namespace

ListRow::ListRow(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ListRow::markRowScope(QWidget* widget) {
    widget->setProperty(kRowScopeProperty, true);
}

void ListRow::setContent(const Content& content) {
    if (content == m_content)
        return;
    // Both flags compare with the old content, so they must be worked out before m_content is
    // replaced.
    const bool sizeChanged = content.subtitle.has_value() != m_content.subtitle.has_value() ||
                             content.subtitleMaxLines != m_content.subtitleMaxLines ||
                             content.subtitle != m_content.subtitle;
    const bool textChanged =
        content.title != m_content.title || content.subtitle != m_content.subtitle;
    m_content = content;
    // The cached lines are keyed by width alone, so new content has to drop them before the calls
    // below read them.
    m_linesValid = false;
    if (textChanged)
        Accessibility::notifyTextChanged(this);
    if (sizeChanged)
        updateGeometry();
    // Needed even when the height stays the same: a new indent or other leading icons move the
    // leading widget and the footer.
    layoutChildren();
    updateToolTip();
    update();
}

void ListRow::setActivatable(bool activatable) {
    m_activatable = activatable;
    setFocusPolicy(activatable ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(activatable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Asks for no repaint, because paintEvent does not read m_selected; a selected look arrives
// through setContent.
void ListRow::setSelected(bool selected) {
    if (selected == m_selected)
        return;
    m_selected = selected;
    Accessibility::notifySelectionChanged(this);
}

// The row becomes the parent, so Qt deletes the widget along with the row. The widget must not be
// null; the same holds for the two setters below.
void ListRow::setLeadingWidget(QWidget* widget) {
    m_leadingWidget = widget;
    widget->setParent(this);
    layoutChildren();
}

void ListRow::setTrailingWidget(QWidget* widget) {
    m_trailing = widget;
    widget->setParent(this);
    layoutChildren();
}

void ListRow::setFooterWidget(QWidget* widget) {
    m_footer = widget;
    widget->setParent(this);
    // heightForWidth adds the footer's height but not that of the leading or trailing widget, so
    // the layout is told here.
    updateGeometry();
    layoutChildren();
}

// Where the title and subtitle start. With no indent and one icon of 20 the sum is 12 + 20 + 6 + 4
// = 42; with nothing in front of the text it is 12. paintEvent steps through the icons with the
// same widths and gaps.
int ListRow::textLeft() const {
    int x = kPaddingLeft + m_content.indent;
    if (m_leadingWidget)
        x += m_leadingWidget->sizeHint().width() + kIconGap;
    for (const RowIcon& icon : m_content.leading)
        x += icon.size + kIconGap;
    // The last item already added kIconGap; this widens that gap to kTextGap, from 6 to 10.
    if (m_leadingWidget || !m_content.leading.isEmpty())
        x += kTextGap - kIconGap;
    return x;
}

// Without a trailing widget the text ends 12 before the edge, matching the left padding. With one
// 40 wide in a row of 300 it ends at 252, 4 short of the widget, which layoutChildren puts at 256.
int ListRow::textRight(int width) const {
    return width - kPaddingRight - (m_trailing ? m_trailing->sizeHint().width() + 4 : 8);
}

QStringList ListRow::subtitleLines(int width) const {
    if (!m_content.subtitle)
        return {};
    // Shaping text is the costly part of drawing a row: the lines are kept for their width.
    if (m_linesValid && m_linesWidth == width)
        return m_lines;
    // One width is kept at a time: a call for another width replaces the lines and, through
    // wrapSubtitle, m_subtitleCut as well.
    m_lines = wrapSubtitle(width);
    m_linesWidth = width;
    m_linesValid = true;
    return m_lines;
}

// Needs a subtitle to be set, which subtitleLines checks first. Besides the lines it leaves in
// m_subtitleCut whether anything was elided, for updateToolTip.
QStringList ListRow::wrapSubtitle(int width) const {
    const QFont font = subtitleFont(this->font());
    const QFontMetrics metrics(font);
    // In a very narrow row the space between the edges can be zero or negative; 20 keeps a usable
    // width for eliding and wrapping.
    const int available = qMax(20, textRight(width) - textLeft());
    m_subtitleCut = false;
    if (m_content.subtitleMaxLines <= 1) {
        QString text = *m_content.subtitle;
        // A single line cannot show breaks, so they become spaces. The comparison below is with
        // this changed text, so a break alone does not count as a cut.
        text.replace(u'\n', u' ');
        const QString shown = metrics.elidedText(
            text, m_content.subtitleElidesMiddle ? Qt::ElideMiddle : Qt::ElideRight, available);
        m_subtitleCut = shown != text;
        return {shown};
    }

    // Wraps at word boundaries and at the text's own line breaks; the last line allowed takes
    // the rest, cut with an ellipsis.
    QStringList lines;
    QString text = *m_content.subtitle;
    // QTextLayout breaks lines at LineSeparator, not at a plain newline. Replacing one character
    // by one keeps the positions that textStart returns valid for text.
    text.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(available);
        // True for the last line allowed: with a maximum of 3 and two lines stored, the third
        // takes everything from its start on. simplified() turns the remaining breaks into spaces,
        // so the rest can be elided as one line.
        if (lines.size() + 1 == m_content.subtitleMaxLines) {
            const QString rest = text.mid(line.textStart()).simplified();
            const QString shown = metrics.elidedText(rest, Qt::ElideRight, available);
            m_subtitleCut = shown != rest;
            lines.append(shown);
            break;
        }
        // Trimming drops the space at the wrap point and the line separator, which belong to the
        // line they end.
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

int ListRow::heightForWidth(int width) const {
    int height = kPaddingVertical * 2 + QFontMetrics(titleFont(font(), m_content)).height();
    // A one-line subtitle takes one line whatever its width; only a wrapped one is laid out.
    const qsizetype lineCount = !m_content.subtitle               ? 0
                                : m_content.subtitleMaxLines <= 1 ? 1
                                                                  : subtitleLines(width).size();
    // The 1 is the gap between title and subtitle; textTop, subtitleRect and paintEvent count the
    // same gap.
    if (lineCount > 0)
        height += 1 + int(lineCount) * QFontMetrics(subtitleFont(font())).height();
    if (m_footer)
        height += 2 + m_footer->sizeHint().height();
    return qMax(kMinimumHeight, height);
}

QSize ListRow::sizeHint() const {
    // A row not yet laid out can be very narrow, and a wrapped subtitle would then ask for far too
    // many lines; 200 is the least width used for the estimate.
    const int width = qMax(200, this->width());
    return QSize(width, heightForWidth(width));
}

QSize ListRow::minimumSizeHint() const {
    return QSize(100, heightForWidth(qMax(200, width())));
}

// No QLayout manages these children, so this has to run whenever a widget, the content or the
// row's size changes.
void ListRow::layoutChildren() {
    if (m_leadingWidget) {
        const QSize size = m_leadingWidget->sizeHint();
        m_leadingWidget->setGeometry(kPaddingLeft + m_content.indent,
                                     (height() - size.height()) / 2, size.width(), size.height());
    }
    if (m_trailing) {
        const QSize size = m_trailing->sizeHint();
        const int footerHeight = m_footer ? m_footer->sizeHint().height() + 2 : 0;
        // Centred in the part above the footer: in a row 60 high with a footer of 24, a widget 16
        // high goes to (60 - 26 - 16) / 2 = 9.
        m_trailing->setGeometry(width() - kPaddingRight - size.width(),
                                (height() - footerHeight - size.height()) / 2, size.width(),
                                size.height());
    }
    if (m_footer) {
        const QSize size = m_footer->sizeHint();
        // Starts 8 left of the text, which equals the side padding of a compact text
        // MaterialButton, so the label of such a button lines up with the title.
        m_footer->setGeometry(textLeft() - 8, height() - kPaddingVertical - size.height(),
                              qMin(size.width(), width() - textLeft()), size.height());
    }
}

// A resize of the height alone does not ask the layout again. That is usually the layout's answer
// to the earlier request, and asking each time could go round in circles when it cannot grant the
// height.
void ListRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A wrapped subtitle takes the lines that the new width needs, and the footer goes below
    // them: the layout is asked again for the row's height at this width.
    if (m_content.subtitle && m_content.subtitleMaxLines > 1 &&
        event->oldSize().width() != width() && heightForWidth(width()) != height())
        updateGeometry();
    layoutChildren();
    updateToolTip();
}

void ListRow::updateToolTip() {
    if (width() <= 0)
        return;
    // A text cut to fit can be read whole in the tooltip.
    const int available = textRight(width()) - textLeft();
    // Called for its side effect: it makes m_subtitleCut hold for the current width, since
    // heightForWidth may have wrapped for another one.
    subtitleLines(width());
    // The subtitle is tested before m_subtitleCut because subtitleLines returns early without one
    // and leaves the flag from earlier content.
    const bool cut =
        QFontMetrics(titleFont(font(), m_content)).horizontalAdvance(m_content.title) > available ||
        (m_content.subtitle && m_subtitleCut);
    // Stays empty when everything fits, which clears a tooltip left from a narrower width.
    QString tip;
    if (cut)
        tip = m_content.subtitle ? m_content.title + u'\n' + *m_content.subtitle : m_content.title;
    if (toolTip() != tip)
        setToolTip(tip);
}

void ListRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRect(QRectF(rect()));
    if (m_content.background)
        painter.fillPath(shape, m_content.background->resolve());
    // The focus argument is false because the row marks keyboard focus itself, with the rectangle
    // below.
    if (m_activatable)
        StateLayer::paint(painter, shape, Theme::instance().foreground(), m_hovered, m_pressed,
                          false);
    if (m_keyboardFocus) {
        painter.setPen(QPen(Theme::instance().color(ColorRole::primary), 2));
        painter.setBrush(Qt::NoBrush);
        // A pen 2 wide reaches 1 to either side of its line, so an inset of 1 keeps the whole
        // frame inside the row.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

    const int footerHeight = m_footer ? m_footer->sizeHint().height() + 2 : 0;
    const int contentHeight = height() - footerHeight;
    // Repeats the steps of textLeft up to the icons; the two must stay equal or the icons run into
    // the text.
    int x = kPaddingLeft + m_content.indent;
    if (m_leadingWidget)
        x += m_leadingWidget->sizeHint().width() + kIconGap;
    for (const RowIcon& icon : m_content.leading) {
        const QRect box(x, (contentHeight - icon.size) / 2, icon.size, icon.size);
        if (Icons::available()) {
            Icons::icon(icon.glyph, icon.color.resolve()).paint(&painter, box);
        } else {
            painter.setPen(icon.color.resolve());
            painter.drawText(box, Qt::AlignCenter, Icons::fallbackText(icon.glyph));
        }
        x += icon.size + kIconGap;
    }

    const int left = textLeft();
    const int right = textRight(width());
    const QFont title = titleFont(font(), m_content);
    const QFontMetrics titleMetrics(title);
    const QStringList lines = subtitleLines(width());
    const QFont subtitle = subtitleFont(font());
    const QFontMetrics subtitleMetrics(subtitle);
    int y = textTop();

    painter.setFont(title);
    painter.setPen(m_content.titleColor.resolve());
    // Elides to the same width that updateToolTip measures against, so a shortened title is one
    // that also gets a tooltip.
    painter.drawText(QRect(left, y, right - left, titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(m_content.title, Qt::ElideRight, right - left));
    y += titleMetrics.height() + 1;
    painter.setFont(subtitle);
    painter.setPen(m_content.subtitleColor.resolve());
    for (const QString& line : lines) {
        painter.drawText(QRect(left, y, right - left, subtitleMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += subtitleMetrics.height();
    }
}

int ListRow::textTop() const {
    if (m_footer)
        return kPaddingVertical;
    const QStringList lines = subtitleLines(width());
    const int textHeight =
        QFontMetrics(titleFont(font(), m_content)).height() +
        (lines.isEmpty() ? 0 : 1 + int(lines.size()) * QFontMetrics(subtitleFont(font())).height());
    return (height() - textHeight) / 2;
}

QRect ListRow::titleRect() const {
    const int left = textLeft();
    return QRect(left, textTop(), textRight(width()) - left,
                 QFontMetrics(titleFont(font(), m_content)).height());
}

QRect ListRow::subtitleRect() const {
    const qsizetype lineCount = subtitleLines(width()).size();
    if (lineCount == 0)
        return {};
    const QRect title = titleRect();
    // QRect::bottom() is the last row of pixels inside the rectangle, so adding 2 gives the
    // 1-pixel gap that paintEvent leaves.
    return QRect(title.left(), title.bottom() + 2, title.width(),
                 int(lineCount) * QFontMetrics(subtitleFont(font())).height());
}

void ListRow::mousePressEvent(QMouseEvent* event) {
    if (m_activatable && event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
        // Accepting keeps the press from going on to the parent. A row that is not activatable
        // passes it to the base class instead.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// A click counts if the press began on this row and the left button is released inside it;
// releasing outside cancels. m_pressed is cleared before activated() is emitted, so slots find the
// row at rest.
void ListRow::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = m_pressed;
    m_pressed = false;
    update();
    if (wasPressed && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
        event->accept();
        emit activated();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ListRow::keyPressEvent(QKeyEvent* event) {
    // Combinations with Ctrl, Shift or Alt go to the base class, so they stay free for other
    // handlers.
    if (m_activatable && event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            emit activated();
            return;
        case Qt::Key_Space:
            emit secondaryActionRequested();
            return;
        case Qt::Key_Up:
            moveFocusToNeighbour(-1);
            return;
        case Qt::Key_Down:
            moveFocusToNeighbour(1);
            return;
        default:
            break;
        }
    }
    QWidget::keyPressEvent(event);
}

// Moves the focus by one activatable, visible row within the scope, in either direction. On the
// first or last row the focus stays where it is; there is no wrapping round.
void ListRow::moveFocusToNeighbour(int step) {
    QWidget* scope = parentWidget();
    while (scope && !scope->property(kRowScopeProperty).toBool())
        scope = scope->parentWidget();
    // Without a marked ancestor the search covers the whole window.
    if (!scope)
        scope = window();
    QList<ListRow*> rows;
    for (ListRow* row : scope->findChildren<ListRow*>())
        if (row->m_activatable && row->isVisibleTo(scope))
            rows.append(row);
    // findChildren follows the object tree, which need not match the screen, so rows are ordered
    // by their y in the scope's coordinates. That also works for rows with different parents.
    std::sort(rows.begin(), rows.end(), [scope](ListRow* a, ListRow* b) {
        return a->mapTo(scope, QPoint(0, 0)).y() < b->mapTo(scope, QPoint(0, 0)).y();
    });
    const qsizetype index = rows.indexOf(this);
    const qsizetype next = index + step;
    // The reason reaches the neighbour's focusInEvent, which decides from it whether to draw the
    // focus frame.
    if (index >= 0 && next >= 0 && next < rows.size())
        rows[next]->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void ListRow::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void ListRow::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void ListRow::focusInEvent(QFocusEvent* event) {
    m_keyboardFocus = StateLayer::isKeyboardFocus(event->reason());
    update();
    QWidget::focusInEvent(event);
}

void ListRow::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    update();
    QWidget::focusOutEvent(event);
}

bool ListRow::event(QEvent* event) {
    // A drag that started on this row takes the press over: no click may follow.
    if (event->type() == ReorderableList::dragStartedEventType()) {
        // With the flag cleared, mouseReleaseEvent finds no press and does not emit activated().
        m_pressed = false;
        update();
        return true;
    }
    return QWidget::event(event);
}

} // namespace vok
