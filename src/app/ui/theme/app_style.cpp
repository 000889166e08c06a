/*
 * Passes style requests on to Fusion, except for one hint it answers and one primitive it paints
 * itself. The radio button takes its colours from the palette in the style option, so it follows
 * the palette of the widget being drawn without asking the theme.
 */
#include "ui/theme/app_style.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace vok {

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const {
    if (hint == SH_LineEdit_PasswordCharacter)
        return 0x2022;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                             QPainter* painter, const QWidget* widget) const {
    if (element != PE_IndicatorRadioButton) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const bool chosen = option->state & State_On;
    const QPalette::ColorGroup group =
        option->state & State_Enabled ? QPalette::Active : QPalette::Disabled;
    // A disabled button has the same colour chosen or not; only the dot tells the two apart.
    const QColor color = group == QPalette::Disabled
                             ? option->palette.color(QPalette::Disabled, QPalette::Text)
                             : option->palette.color(chosen ? QPalette::Highlight : QPalette::Dark);
    const qreal side = std::min(option->rect.width(), option->rect.height());
    const qreal ring = std::max<qreal>(1.5, side / 8);
    const QPointF center = QRectF(option->rect).center();
    // The pen straddles the outline, so half the ring comes off the radius, and 0.5 more keeps the
    // smoothed edge inside: a 16 by 16 rectangle gives ring 2 and radius 8 - 1 - 0.5 = 6.5.
    const qreal radius = side / 2 - ring / 2 - 0.5;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, ring));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(center, radius, radius);
    if (chosen) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        painter->drawEllipse(center, side / 4, side / 4);
    }
    painter->restore();
}

} // namespace vok
