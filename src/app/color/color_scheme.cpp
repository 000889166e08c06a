/*
 * Builds a colour scheme by fixing seven tonal palettes and then reading each role's colour from
 * one of them. tonesOf is the table that ties a role to a palette and its two tones; fromSeed
 * fills the palettes first, then walks the roles and stores the finished colours, so later
 * look-ups are plain array reads. Light and dark schemes of one seed share their palettes and
 * differ in the tone taken.
 */
#include "color/color_scheme.h"

#include "color/color_math.h"
#include "color/hct.h"

namespace vok {

namespace {

// The hue and chroma of Material's green 500 (#4CAF50), for the success colours.
constexpr quint32 kSuccessKey = 0xFF4CAF50;

} // namespace

RoleTones ColorScheme::tonesOf(ColorRole role) {
    using P = PaletteKind;
    // Primary, secondary, tertiary and error follow one pattern: 40/80 for the colour, 100/20 for
    // what lies on it, 90/30 for its container and 10/90 for what lies on that. The pairs stay at
    // least 60 tones apart, which gives text its contrast.
    switch (role) {
    case ColorRole::primary:
        return {P::primary, 40, 80};
    case ColorRole::onPrimary:
        return {P::primary, 100, 20};
    case ColorRole::primaryContainer:
        return {P::primary, 90, 30};
    case ColorRole::onPrimaryContainer:
        return {P::primary, 10, 90};
    // The tones of primary swapped: each scheme shows the other's primary.
    case ColorRole::inversePrimary:
        return {P::primary, 80, 40};
    case ColorRole::secondary:
        return {P::secondary, 40, 80};
    case ColorRole::onSecondary:
        return {P::secondary, 100, 20};
    case ColorRole::secondaryContainer:
        return {P::secondary, 90, 30};
    case ColorRole::onSecondaryContainer:
        return {P::secondary, 10, 90};
    case ColorRole::tertiary:
        return {P::tertiary, 40, 80};
    case ColorRole::onTertiary:
        return {P::tertiary, 100, 20};
    case ColorRole::tertiaryContainer:
        return {P::tertiary, 90, 30};
    case ColorRole::onTertiaryContainer:
        return {P::tertiary, 10, 90};
    case ColorRole::error:
        return {P::error, 40, 80};
    case ColorRole::onError:
        return {P::error, 100, 20};
    case ColorRole::errorContainer:
        return {P::error, 90, 30};
    case ColorRole::onErrorContainer:
        return {P::error, 10, 90};
    case ColorRole::surface:
        return {P::neutral, 98, 6};
    case ColorRole::onSurface:
        return {P::neutral, 10, 90};
    case ColorRole::surfaceVariant:
        return {P::neutralVariant, 90, 30};
    case ColorRole::onSurfaceVariant:
        return {P::neutralVariant, 30, 80};
    case ColorRole::surfaceDim:
        return {P::neutral, 87, 6};
    case ColorRole::surfaceBright:
        return {P::neutral, 98, 24};
    // From Lowest to Highest the containers move away from the scheme's extreme: tones 100 down to
    // 90 in light, 4 up to 22 in dark.
    case ColorRole::surfaceContainerLowest:
        return {P::neutral, 100, 4};
    case ColorRole::surfaceContainerLow:
        return {P::neutral, 96, 10};
    case ColorRole::surfaceContainer:
        return {P::neutral, 94, 12};
    case ColorRole::surfaceContainerHigh:
        return {P::neutral, 92, 17};
    case ColorRole::surfaceContainerHighest:
        return {P::neutral, 90, 22};
    case ColorRole::inverseSurface:
        return {P::neutral, 20, 90};
    case ColorRole::onInverseSurface:
        return {P::neutral, 95, 20};
    case ColorRole::outline:
        return {P::neutralVariant, 50, 60};
    case ColorRole::outlineVariant:
        return {P::neutralVariant, 80, 30};
    case ColorRole::shadow:
        return {P::neutral, 0, 0};
    case ColorRole::scrim:
        return {P::neutral, 0, 0};
    case ColorRole::success:
        return {P::success, 40, 80};
    case ColorRole::successContainer:
        return {P::success, 90, 30};
    }
    // Reached only by a value that is no enumerator; leaving out a default lets compilers warn
    // when a new role has no case.
    return {P::neutral, 50, 50};
}

ColorScheme ColorScheme::fromSeed(quint32 seed, bool dark) {
    ColorScheme scheme;
    scheme.m_seed = seed;
    scheme.m_dark = dark;
    // Only the seed's hue goes into the palettes: its chroma and tone are replaced by fixed ones,
    // so seeds of the same hue give the same colours.
    const Hct source = Hct::fromArgb(seed);
    const double hue = source.hue();
    const Hct success = Hct::fromArgb(kSuccessKey);
    scheme.m_palettes[size_t(PaletteKind::primary)] = TonalPalette(hue, 36.0);
    scheme.m_palettes[size_t(PaletteKind::secondary)] = TonalPalette(hue, 16.0);
    // The turned hue may pass 360: 330 becomes 390 and wraps to 30.
    scheme.m_palettes[size_t(PaletteKind::tertiary)] =
        TonalPalette(color_math::sanitizeDegrees(hue + 60.0), 24.0);
    scheme.m_palettes[size_t(PaletteKind::neutral)] = TonalPalette(hue, 6.0);
    scheme.m_palettes[size_t(PaletteKind::neutralVariant)] = TonalPalette(hue, 8.0);
    scheme.m_palettes[size_t(PaletteKind::error)] = TonalPalette(25.0, 84.0);
    scheme.m_palettes[size_t(PaletteKind::success)] = TonalPalette(success.hue(), 48.0);
    // Casting i needs the enumerators to run from 0 without gaps, with successContainer last, as
    // kColorRoleCount is derived from it.
    for (int i = 0; i < kColorRoleCount; ++i) {
        const RoleTones tones = tonesOf(ColorRole(i));
        scheme.m_colors[size_t(i)] =
            scheme.m_palettes[size_t(tones.palette)].tone(dark ? tones.dark : tones.light);
    }
    return scheme;
}

} // namespace vok
