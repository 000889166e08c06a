/*
 * Holds one process-wide theme and hands out its colours in two ways: as an application palette,
 * and as role colours bound to single widgets through dynamic properties. Both brightness setters
 * go through one private method, which flips the flag, replaces the application palette once
 * installed and then signals; on that signal each bound widget recomputes its own colours.
 * Installing reads the platform's palette before replacing it, so it has to run before other code
 * sets an application palette.
 */
#include "ui/theme/theme.h"

#include <QApplication>
#include <QWidget>

#include "ui/theme/app_style.h"

namespace vok {

namespace {

QColor withOpacity(QColor color, double opacity) {
    // Multiplies the existing alpha instead of replacing it, so 0.8 at opacity 0.5 becomes 0.4.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

} // namespace

QColor RoleColor::resolve() const {
    return Theme::instance().color(role, opacity);
}

Theme::Theme()
    : m_lightScheme(ColorScheme::fromSeed(kSeed, false)),
      m_darkScheme(ColorScheme::fromSeed(kSeed, true)) {}

Theme& Theme::instance() {
    // Not deleted, so static destruction at exit cannot end the theme before its last user.
    static Theme* theme = new Theme;
    return *theme;
}

QColor Theme::color(ColorRole role) const {
    return QColor::fromRgba(scheme().color(role));
}

QColor Theme::color(ColorRole role, double opacity) const {
    return withOpacity(color(role), opacity);
}

QPalette Theme::paletteFor(const ColorScheme& scheme) {
    const auto c = [&scheme](ColorRole role) { return QColor::fromRgba(scheme.color(role)); };
    const bool dark = scheme.isDark();
    QPalette palette;
    const auto set = [&palette](QPalette::ColorRole role, const QColor& color) {
        palette.setColor(QPalette::All, role, color);
    };
    set(QPalette::Window, c(ColorRole::surface));
    set(QPalette::WindowText, c(ColorRole::onSurface));
    set(QPalette::Base,
        c(dark ? ColorRole::surfaceContainerLow : ColorRole::surfaceContainerLowest));
    set(QPalette::AlternateBase, c(ColorRole::surfaceContainer));
    set(QPalette::Text, c(ColorRole::onSurface));
    set(QPalette::PlaceholderText, withOpacity(c(ColorRole::onSurfaceVariant), 0.8));
    set(QPalette::Button, c(ColorRole::surfaceContainerHigh));
    set(QPalette::ButtonText, c(ColorRole::onSurface));
    set(QPalette::BrightText, c(ColorRole::error));
    set(QPalette::Highlight, c(ColorRole::primary));
    set(QPalette::HighlightedText, c(ColorRole::onPrimary));
    set(QPalette::ToolTipBase, c(ColorRole::inverseSurface));
    set(QPalette::ToolTipText, c(ColorRole::onInverseSurface));
    set(QPalette::Link, c(ColorRole::primary));
    set(QPalette::LinkVisited, c(ColorRole::tertiary));
    // Fusion draws frames and bevels with these.
    set(QPalette::Light,
        c(dark ? ColorRole::surfaceContainerHighest : ColorRole::surfaceContainerLowest));
    set(QPalette::Midlight, c(ColorRole::surfaceContainerHigh));
    set(QPalette::Mid, c(ColorRole::outlineVariant));
    set(QPalette::Dark, c(ColorRole::outline));
    set(QPalette::Shadow, withOpacity(c(ColorRole::shadow), 0.5));

    // The disabled colours must come after the calls to set, which write every colour group and
    // would overwrite them.
    const QColor disabledText = withOpacity(c(ColorRole::onSurface), 0.38);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Button,
                     withOpacity(c(ColorRole::onSurface), 0.12));
    palette.setColor(QPalette::Disabled, QPalette::Highlight,
                     withOpacity(c(ColorRole::onSurface), 0.12));
    return palette;
}

void Theme::install(QApplication& application) {
    // Only the first call may sample the platform: a later one would read the palette set below
    // and take its lightness for the desktop's. The sampled value also replaces any brightness
    // chosen before installing.
    if (!m_installed) {
        // The platform's palette as it was before ours replaced it.
        const QColor window = QApplication::palette().color(QPalette::Window);
        m_platformDark = window.lightnessF() < 0.5;
        m_installed = true;
        m_dark = m_platformDark;
    }
    application.setStyle(new AppStyle);
    // Follows setStyle because changing the style can reset the application palette.
    application.setPalette(palette());
}

namespace {

constexpr auto kTextRole = "vokTextRole";
constexpr auto kTextOpacity = "vokTextOpacity";
constexpr auto kBackgroundRole = "vokBackgroundRole";
constexpr auto kBackgroundOpacity = "vokBackgroundOpacity";
constexpr auto kBound = "vokThemeBound";

void applyBoundColors(QWidget* widget) {
    // Starts from the widget's current palette so that entries without a binding survive. An unset
    // property gives an invalid QVariant, so a widget bound only for its background keeps its text
    // colour.
    QPalette palette = widget->palette();
    const QVariant text = widget->property(kTextRole);
    if (text.isValid())
        palette.setColor(QPalette::WindowText, RoleColor{ColorRole(text.toInt()),
                                                         widget->property(kTextOpacity).toDouble()}
                                                   .resolve());
    const QVariant background = widget->property(kBackgroundRole);
    if (background.isValid())
        palette.setColor(QPalette::Window,
                         RoleColor{ColorRole(background.toInt()),
                                   widget->property(kBackgroundOpacity).toDouble()}
                             .resolve());
    widget->setPalette(palette);
}

// Text and background share one connection, and the flag prevents a second when a widget is bound
// again. With the widget as context object, Qt drops the connection when the widget is destroyed,
// so the captured pointer is not used afterwards.
void bindOnce(QWidget* widget) {
    if (widget->property(kBound).toBool())
        return;
    widget->setProperty(kBound, true);
    QObject::connect(&Theme::instance(), &Theme::changed, widget,
                     [widget] { applyBoundColors(widget); });
}

} // namespace

void Theme::bindTextColor(QWidget* widget, RoleColor color) {
    widget->setProperty(kTextRole, int(color.role));
    widget->setProperty(kTextOpacity, color.opacity);
    bindOnce(widget);
    // Reads the properties back, so they must be written before this call.
    applyBoundColors(widget);
}

void Theme::bindBackground(QWidget* widget, RoleColor color) {
    widget->setProperty(kBackgroundRole, int(color.role));
    widget->setProperty(kBackgroundOpacity, color.opacity);
    // Without this, a plain child widget would not paint the window colour and its parent would
    // show through.
    widget->setAutoFillBackground(true);
    bindOnce(widget);
    applyBoundColors(widget);
}

void Theme::setSystemPreference(std::optional<bool> dark) {
    // Before install has sampled the platform, no preference means light.
    apply(dark.value_or(m_platformDark));
}

void Theme::setDark(bool dark) {
    apply(dark);
}

void Theme::apply(bool dark) {
    // Setting the current brightness again causes no repaint and no signal.
    if (dark == m_dark)
        return;
    // The order matters: palette() picks its scheme by this flag, and listeners to changed should
    // find both the flag and the application palette already new.
    m_dark = dark;
    if (m_installed)
        QApplication::setPalette(palette());
    emit changed();
}

} // namespace vok
