/*
 * Shows an icon and a wrapping, selectable message on a rounded background painted by hand. The
 * kind is fixed at construction and decides the object name, the accessible role, the icon and the
 * colours. The text is empty until setMessage() fills it, which also keeps the accessible name
 * equal to what is seen.
 */
#include "ui/forms/message_band.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "ui/controls/accessibility.h"
#include "ui/controls/themed_icon_label.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"

namespace vok {

MessageBand::MessageBand(Kind kind, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_text(new QLabel(this)) {
    setObjectName(kind == Kind::info ? QStringLiteral("bannerBand") : QStringLiteral("errorBand"));
    // An error is announced when it shows; a banner is read as a notice.
    Accessibility::setRole(this, kind == Kind::info ? QAccessible::Notification
                                                    : QAccessible::AlertMessage);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);
    // Has to match the container colour that paintEvent() picks for the same kind, or the text
    // could lose its contrast with the band.
    const ColorRole content =
        kind == Kind::info ? ColorRole::onPrimaryContainer : ColorRole::onErrorContainer;
    // Aligned to the top, so the icon stays near the first line when the message wraps over
    // several.
    layout->addWidget(
        new ThemedIconLabel(kind == Kind::info ? Icon::info : Icon::error,
                            {kind == Kind::info ? ColorRole::primary : ColorRole::error}, 22, this),
        0, Qt::AlignTop);
    m_text->setObjectName(QStringLiteral("bandText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::bindTextColor(m_text, {content});
    layout->addWidget(m_text, 1);
}

// Neither shows nor hides the band; an empty message leaves it as it is, without text.
void MessageBand::setMessage(const QString& message) {
    m_text->setText(message);
    setAccessibleName(message);
}

QString MessageBand::message() const {
    return m_text->text();
}

void MessageBand::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Unlike the outline of EmptyListBox, a fill has no pen that could be cut off at the edge, so
    // the full rectangle is used. The corners outside the 12 px radius stay unpainted.
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(shape,
                     Theme::instance().color(m_kind == Kind::info ? ColorRole::primaryContainer
                                                                  : ColorRole::errorContainer));
}

} // namespace vok
