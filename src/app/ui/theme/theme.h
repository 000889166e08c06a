#pragma once

#include <optional>

#include <QColor>
#include <QObject>
#include <QPalette>

#include "color/color_scheme.h"

class QApplication;

namespace vok {

// A colour given by its role and an opacity, resolved against the theme when it is used, so
// that what holds it follows a change between light and dark.
struct RoleColor {
    ColorRole role = ColorRole::onSurface;
    double opacity = 1.0;

    QColor resolve() const;
    bool operator==(const RoleColor&) const = default;
};

// The app's colours: the Material Design 3 schemes of the seed colour, light and dark, and which
// of the two is in use. Widgets take their role colours from here (and never name a colour of
// their own); the application's palette, made from the scheme, dresses the standard controls.
//
// Light or dark follows the desktop: the preference it states (setSystemPreference) wins, and
// without one the lightness of the platform's own palette decides.
class Theme : public QObject {
    Q_OBJECT
public:
    // Material's Blue 500.
    static constexpr quint32 kSeed = 0xFF2196F3;

    static Theme& instance();

    bool isDark() const { return m_dark; }
    const ColorScheme& scheme() const { return m_dark ? m_darkScheme : m_lightScheme; }
    const ColorScheme& scheme(bool dark) const { return dark ? m_darkScheme : m_lightScheme; }

    QColor color(ColorRole role) const;
    // The role's colour at an opacity (0 to 1).
    QColor color(ColorRole role, double opacity) const;
    // The colour of ordinary text, and of text and icons that recede.
    QColor foreground(double opacity = 1.0) const { return color(ColorRole::onSurface, opacity); }

    // The palette of the standard controls in the current brightness.
    QPalette palette() const { return paletteFor(scheme()); }
    static QPalette paletteFor(const ColorScheme& scheme);

    // Makes the application use the Fusion style with the scheme's palette from now on, and
    // remembers whether the platform's own palette was dark.
    void install(QApplication& application);

    // The desktop's stated preference: true for dark, false for light, none for no preference
    // (then the platform palette's lightness decides).
    void setSystemPreference(std::optional<bool> dark);
    // Forces light or dark, whatever the desktop says (tests, screenshots).
    void setDark(bool dark);

    // Gives a widget's text (its palette's window text) a role colour that follows a change
    // between light and dark. Calling it again changes the colour.
    static void bindTextColor(QWidget* widget, RoleColor color);
    // The same for its background (the palette's window colour, filled in).
    static void bindBackground(QWidget* widget, RoleColor color);

signals:
    void changed();

private:
    Theme();
    void apply(bool dark);

    ColorScheme m_lightScheme;
    ColorScheme m_darkScheme;
    bool m_dark = false;
    bool m_platformDark = false;
    bool m_installed = false;
};

} // namespace vok
