#pragma once

#include <QList>
#include <QRect>

namespace vok {

// The screens and their usable areas.
class ScreenInfo {
public:
    virtual ~ScreenInfo() = default;
    virtual QList<QRect> availableGeometries() const = 0;
    virtual double devicePixelRatio() const = 0;
};

} // namespace vok
