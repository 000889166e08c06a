#pragma once

#include <QProxyStyle>

namespace vok {

// Fusion with the app's few departures from it: obscured text fields show "•" for each
// character whatever the platform's choice, and radio buttons are drawn as rings in the scheme's
// outline colour (the primary colour with a dot inside when chosen), since Fusion's ring, shaded
// from the window colour, all but vanishes on a dark surface.
class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    AppStyle();

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

} // namespace vok
