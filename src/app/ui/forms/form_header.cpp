/*
 * Lays out an icon, a title and a close button in one row, with margins, sizes and colours picked
 * once from the style. Painting depends on the same style: a band fills its background and draws a
 * divider, while a row paints nothing and shows what lies behind it.
 */
#include "ui/forms/form_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "ui/controls/accessibility.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/themed_icon_label.h"
#include "ui/theme/theme.h"

namespace vok {

FormHeader::FormHeader(Icon icon, const QString& title, Style style, std::function<void()> onClose,
                       QWidget* parent)
    : QWidget(parent), m_style(style), m_title(new QLabel(title, this)),
      m_close(new IconButton(Icon::close, QStringLiteral("Close"), this)) {
    setObjectName(QStringLiteral("formHeader"));
    Accessibility::setRole(this, QAccessible::Heading);
    setAccessibleName(title);
    auto* layout = new QHBoxLayout(this);
    const bool band = style == Style::band;
    // A band's colour reaches the widget's edges, so its content needs margins; a row leaves them
    // to the form around it. The bottom has 9 instead of 8 because the divider takes the lowest
    // pixel, which leaves 8 px of colour above and below the content.
    layout->setContentsMargins(band ? 16 : 0, band ? 8 : 0, band ? 8 : 0, band ? 9 : 0);
    layout->setSpacing(12);
    layout->addWidget(new ThemedIconLabel(
        icon, band ? RoleColor{ColorRole::onPrimaryContainer} : RoleColor{ColorRole::primary},
        band ? 24 : 28, this));

    m_title->setObjectName(QStringLiteral("formTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(band ? 18 : 22);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    Theme::bindTextColor(m_title, band ? RoleColor{ColorRole::onPrimaryContainer}
                                       : RoleColor{ColorRole::onSurface});
    layout->addWidget(m_title, 1);

    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setIconRole(band ? ColorRole::onPrimaryContainer : ColorRole::onSurfaceVariant);
    // The callback is copied into the connection and called without a check, so it must not be
    // empty: calling an empty std::function throws.
    connect(m_close, &QAbstractButton::clicked, this, [onClose] { onClose(); });
    layout->addWidget(m_close);
}

QString FormHeader::title() const {
    return m_title->text();
}

void FormHeader::paintEvent(QPaintEvent*) {
    if (m_style != Style::band)
        return;
    QPainter painter(this);
    const Theme& theme = Theme::instance();
    painter.fillRect(rect(), theme.color(ColorRole::primaryContainer));
    // Drawn after the band, over its lowest pixel row: at a height of 41 that is y = 40.
    painter.fillRect(QRect(0, height() - 1, width(), 1), theme.color(ColorRole::outlineVariant));
}

} // namespace vok
