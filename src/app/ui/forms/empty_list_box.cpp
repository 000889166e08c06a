/*
 * Shows a centred, wrapping hint inside a rounded outline painted by hand in the theme's current
 * colour.
 */
#include "ui/forms/empty_list_box.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/theme/theme.h"

namespace vok {

EmptyListBox::EmptyListBox(const QString& text, QWidget* parent)
    : QWidget(parent), m_text(new QLabel(text, this)) {
    setObjectName(QStringLiteral("emptyListBox"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 20, 16, 20);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    Theme::bindTextColor(m_text, {ColorRole::onSurfaceVariant});
    layout->addWidget(m_text);
}

QString EmptyListBox::text() const {
    return m_text->text();
}

void EmptyListBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::instance().color(ColorRole::outlineVariant), 1));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path moves in by half its 1 px width to keep the line
    // whole. At a width of 200 it runs from 0.5 to 199.5, and the line fills 0 to 1 and 199 to
    // 200.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

} // namespace vok
