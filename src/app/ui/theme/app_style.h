#pragma once

#include <QProxyStyle>

namespace vok {

// Fusion with the app's few departures from it: obscured text fields show "•" for each
// character whatever the platform's choice.
class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    AppStyle();

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

} // namespace vok
