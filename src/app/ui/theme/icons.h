#pragma once

#include <optional>

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

#include "color/color_scheme.h"

namespace vok {

// The icons the app shows, by their names in the Material icon font.
enum class Icon {
    add,
    badge,
    check,
    checkCircle,
    close,
    createNewFolder,
    deleteIcon,
    deleteOutline,
    dragHandle,
    dragIndicator,
    error,
    folder,
    folderOpen,
    history,
    info,
    key,
    moreVert,
    openInNew,
    pauseCircle,
    playCircle,
    refresh,
    settings,
    stopCircle,
    subdirectoryArrowRight,
    terminal,
    upload,
    visibility,
};

// Icons drawn from the Material icon font in a colour: either a theme role, looked up each time
// the icon is painted (so icons follow a change between light and dark), or a fixed colour.
// When the font is missing the app still runs: icons are empty and buttons show their text.
class Icons {
public:
    static QIcon icon(Icon glyph, ColorRole role, double opacity = 1.0);
    static QIcon icon(Icon glyph, const QColor& color);

    // Whether the icon font could be loaded.
    static bool available();
    // The font's character for the icon.
    static QChar character(Icon glyph);
    // The icon font at a pixel size; none when it is missing.
    static std::optional<QFont> font(int pixelSize);
    // A short text that stands for the icon where it cannot be drawn.
    static QString fallbackText(Icon glyph);

    // Makes the app behave as if the font were missing (true) or finds it again (false).
    static void simulateMissingFont(bool missing);
};

} // namespace vok
