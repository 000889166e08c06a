#pragma once

#include <array>

#include <QtGlobal>

#include "color/tonal_palette.h"

namespace vok {

// The colour roles of a Material Design 3 scheme, and two of the app's own (success, for what
// finished well, and its container).
enum class ColorRole {
    primary,
    onPrimary,
    primaryContainer,
    onPrimaryContainer,
    inversePrimary,
    secondary,
    onSecondary,
    secondaryContainer,
    onSecondaryContainer,
    tertiary,
    onTertiary,
    tertiaryContainer,
    onTertiaryContainer,
    error,
    onError,
    errorContainer,
    onErrorContainer,
    surface,
    onSurface,
    surfaceVariant,
    onSurfaceVariant,
    surfaceDim,
    surfaceBright,
    surfaceContainerLowest,
    surfaceContainerLow,
    surfaceContainer,
    surfaceContainerHigh,
    surfaceContainerHighest,
    inverseSurface,
    onInverseSurface,
    outline,
    outlineVariant,
    shadow,
    scrim,
    success,
    successContainer,
};
inline constexpr int kColorRoleCount = int(ColorRole::successContainer) + 1;

// The palettes a role can take its colour from.
enum class PaletteKind { primary, secondary, tertiary, neutral, neutralVariant, error, success };

// Where a role's colour comes from: its palette and its tone in the light and the dark scheme.
struct RoleTones {
    PaletteKind palette;
    int light;
    int dark;
};

// A Material Design 3 colour scheme made from one seed colour by the tonal-spot rules: the
// primary palette keeps the seed's hue at chroma 36, secondary the same hue at chroma 16,
// tertiary the hue turned by 60 degrees at chroma 24, the neutrals the seed's hue at chroma 6
// and 8, error a red of hue 25 and chroma 84. Each role is its palette at the tone the rules
// give for light or dark.
class ColorScheme {
public:
    static ColorScheme fromSeed(quint32 seed, bool dark);

    static RoleTones tonesOf(ColorRole role);

    quint32 color(ColorRole role) const { return m_colors[size_t(role)]; }
    bool isDark() const { return m_dark; }
    quint32 seed() const { return m_seed; }
    const TonalPalette& palette(PaletteKind kind) const { return m_palettes[size_t(kind)]; }

private:
    quint32 m_seed = 0;
    bool m_dark = false;
    std::array<TonalPalette, 7> m_palettes;
    std::array<quint32, kColorRoleCount> m_colors{};
};

} // namespace vok
