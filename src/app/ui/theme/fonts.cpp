/*
 * Swaps the families of a caller's font for fixed-width ones, keeping its other attributes, such
 * as weight.
 */
#include "ui/theme/fonts.h"

#include <QStringList>

namespace vok {

QFont Fonts::monospace(QFont base, int pixelSize) {
    base.setFamilies(
        {QStringLiteral("Consolas"), QStringLiteral("Menlo"), QStringLiteral("monospace")});
    base.setStyleHint(QFont::Monospace);
    if (pixelSize > 0)
        base.setPixelSize(pixelSize);
    return base;
}

} // namespace vok
