/*
 * Asks Qt for screen geometry and scale at each call and keeps nothing between calls.
 */
#include "platform/desktop/gui_screen_info.h"

#include <QGuiApplication>
#include <QScreen>

namespace vok {

QList<QRect> GuiScreenInfo::availableGeometries() const {
    QList<QRect> result;
    for (const QScreen* screen : QGuiApplication::screens())
        result.append(screen->availableGeometry());
    return result;
}

double GuiScreenInfo::devicePixelRatio() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the pointer is null, and 1.0 means unscaled.
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace vok
