/*
 * Declares the screen queries whose answers come from Qt's screen objects.
 */
#pragma once

#include "platform/screen_info.h"

namespace vok {

class GuiScreenInfo final : public ScreenInfo {
public:
    QList<QRect> availableGeometries() const override;
    double devicePixelRatio() const override;
};

} // namespace vok
