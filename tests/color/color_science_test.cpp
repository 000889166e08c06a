// The colour scheme against the definitions it is built from: the tone of every role in both
// brightnesses, the primary hue, CAM16 values of known colours, the HCT round trip over the
// sRGB cube, and colours made readable on a background.

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "color/cam16.h"
#include "color/color_scheme.h"
#include "color/contrast.h"
#include "color/hct.h"

namespace vok {
namespace {

// The seed colour the window's scheme is made from.
constexpr quint32 kSeed = 0xFF2196F3;

// The channels of an ARGB colour, taken apart here rather than by the code under test.
int alphaOf(quint32 argb) {
    return static_cast<int>(argb >> 24);
}
int redOf(quint32 argb) {
    return static_cast<int>((argb >> 16) & 0xFF);
}
int greenOf(quint32 argb) {
    return static_cast<int>((argb >> 8) & 0xFF);
}
int blueOf(quint32 argb) {
    return static_cast<int>(argb & 0xFF);
}
quint32 opaque(int red, int green, int blue) {
    return 0xFF000000u | static_cast<quint32>(red << 16 | green << 8 | blue);
}

double linearChannel(int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Relative luminance of an sRGB colour, from the luminance weights of the sRGB primaries.
double luminanceOf(quint32 rgb) {
    return 0.2126 * linearChannel(redOf(rgb)) + 0.7152 * linearChannel(greenOf(rgb)) +
           0.0722 * linearChannel(blueOf(rgb));
}

// CIE L* of an sRGB colour, worked out here from the definitions (sRGB transfer curve, the
// luminance weights, the CIE lightness function) rather than taken from the code under test.
double lstarOf(quint32 rgb) {
    const double y = luminanceOf(rgb);
    constexpr double epsilon = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    const double f = y > epsilon ? std::cbrt(y) : (kappa * y + 16.0) / 116.0;
    return 116.0 * f - 16.0;
}

// WCAG's contrast ratio of two opaque colours.
double contrastRatio(quint32 a, quint32 b) {
    const double la = luminanceOf(a), lb = luminanceOf(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double hueDistance(double a, double b) {
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

TEST(ColorScheme, EveryRoleHasItsToneInBothBrightnesses) {
    for (const bool dark : {false, true}) {
        const ColorScheme scheme = ColorScheme::fromSeed(kSeed, dark);
        EXPECT_EQ(scheme.isDark(), dark);
        for (int i = 0; i < kColorRoleCount; ++i) {
            const ColorRole role = ColorRole(i);
            const RoleTones tones = ColorScheme::tonesOf(role);
            const int expected = dark ? tones.dark : tones.light;
            EXPECT_NEAR(lstarOf(scheme.color(role)), expected, 1.0)
                << "role " << i << (dark ? " dark" : " light");
            EXPECT_EQ(alphaOf(scheme.color(role)), 255);
        }
    }
}

TEST(ColorScheme, TonesOfTheMainRoles) {
    // The tonal-spot tones of Material Design 3, light and dark.
    const struct {
        ColorRole role;
        int light;
        int dark;
    } cases[] = {
        {ColorRole::primary, 40, 80},
        {ColorRole::onPrimary, 100, 20},
        {ColorRole::primaryContainer, 90, 30},
        {ColorRole::onPrimaryContainer, 10, 90},
        {ColorRole::secondary, 40, 80},
        {ColorRole::tertiary, 40, 80},
        {ColorRole::error, 40, 80},
        {ColorRole::onError, 100, 20},
        {ColorRole::errorContainer, 90, 30},
        {ColorRole::onErrorContainer, 10, 90},
        {ColorRole::surface, 98, 6},
        {ColorRole::onSurface, 10, 90},
        {ColorRole::onSurfaceVariant, 30, 80},
        {ColorRole::outline, 50, 60},
        {ColorRole::outlineVariant, 80, 30},
        {ColorRole::inverseSurface, 20, 90},
        {ColorRole::surfaceContainerLowest, 100, 4},
        {ColorRole::surfaceContainerHighest, 90, 22},
    };
    for (const auto& c : cases) {
        const RoleTones tones = ColorScheme::tonesOf(c.role);
        EXPECT_EQ(tones.light, c.light) << int(c.role);
        EXPECT_EQ(tones.dark, c.dark) << int(c.role);
    }
}

TEST(ColorScheme, PrimaryKeepsTheSeedsHue) {
    const double seedHue = Hct::fromArgb(kSeed).hue();
    for (const bool dark : {false, true}) {
        const ColorScheme scheme = ColorScheme::fromSeed(kSeed, dark);
        for (const ColorRole role : {ColorRole::primary, ColorRole::primaryContainer}) {
            const Hct primary = Hct::fromArgb(scheme.color(role));
            EXPECT_LE(hueDistance(primary.hue(), seedHue), 2.0)
                << primary.hue() << " against " << seedHue;
        }
        // Tertiary is turned by 60 degrees; error is a red whatever the seed.
        EXPECT_LE(
            hueDistance(Hct::fromArgb(scheme.color(ColorRole::tertiary)).hue(), seedHue + 60.0),
            2.0);
        EXPECT_LE(hueDistance(Hct::fromArgb(scheme.color(ColorRole::error)).hue(), 25.0), 2.0);
        // The neutrals are nearly grey, the primary is not.
        EXPECT_LT(Hct::fromArgb(scheme.color(ColorRole::surface)).chroma(), 8.0);
        EXPECT_GT(Hct::fromArgb(scheme.color(ColorRole::primary)).chroma(), 30.0);
    }
}

TEST(Hct, KnownColoursInCam16) {
    // Published values of CAM16 under the standard viewing conditions.
    const struct {
        quint32 argb;
        double hue;
        double chroma;
        double j;
        double tone;
    } cases[] = {
        {0xFFFF0000, 27.408, 113.357, 46.445, 53.233},
        {0xFF00FF00, 142.139, 108.410, 79.331, 87.737},
        {0xFF0000FF, 282.788, 87.230, 25.465, 32.303},
        {0xFFFFFFFF, 209.492, 2.869, 100.0, 100.0},
    };
    for (const auto& c : cases) {
        const Cam16 cam = Cam16::fromArgb(c.argb);
        EXPECT_NEAR(cam.hue, c.hue, 0.01) << std::hex << c.argb;
        EXPECT_NEAR(cam.chroma, c.chroma, 0.01) << std::hex << c.argb;
        EXPECT_NEAR(cam.j, c.j, 0.01) << std::hex << c.argb;
        const Hct hct = Hct::fromArgb(c.argb);
        EXPECT_NEAR(hct.tone(), c.tone, 0.01) << std::hex << c.argb;
        EXPECT_NEAR(hct.tone(), lstarOf(c.argb), 0.01);
    }
    const Cam16 black = Cam16::fromArgb(0xFF000000);
    EXPECT_NEAR(black.chroma, 0.0, 0.001);
    EXPECT_NEAR(black.j, 0.0, 0.001);
}

TEST(Hct, RoundTripOverTheSrgbCube) {
    int checked = 0;
    for (int r = 0; r <= 255; r += 15) {
        for (int g = 0; g <= 255; g += 15) {
            for (int b = 0; b <= 255; b += 15) {
                const quint32 argb = opaque(r, g, b);
                const Hct hct = Hct::fromArgb(argb);
                EXPECT_NEAR(hct.tone(), lstarOf(argb), 0.01);
                const quint32 solved = HctSolver::solveToArgb(hct.hue(), hct.chroma(), hct.tone());
                EXPECT_EQ(solved, argb)
                    << r << ',' << g << ',' << b << " came back as " << redOf(solved) << ','
                    << greenOf(solved) << ',' << blueOf(solved);
                EXPECT_EQ(Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb(), argb);
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 18 * 18 * 18);
}

TEST(Hct, ChromaOutOfGamutIsTheMostThereIs) {
    // Asked for more chroma than sRGB has at a hue and tone, the solver gives a colour of that
    // hue and tone with less chroma.
    for (const double hue : {25.0, 140.0, 260.0}) {
        for (const double tone : {30.0, 50.0, 90.0}) {
            const Hct hct = Hct::from(hue, 200.0, tone);
            EXPECT_NEAR(hct.tone(), tone, 1.0);
            EXPECT_LE(hueDistance(hct.hue(), hue), 4.0) << hue << ' ' << tone;
            EXPECT_LT(hct.chroma(), 200.0);
            EXPECT_GT(hct.chroma(), 10.0);
        }
    }
}

TEST(Contrast, AColourThatDoesNotReadTakesTheNearestToneThatDoes) {
    constexpr quint32 black = 0xFF000000;
    const struct {
        quint32 foreground;
        quint32 background;
        bool kept;
    } cases[] = {
        {0xFF11A8CD, black, true},      // cyan on black reads as it is
        {0xFF2472C8, black, false},     // blue on black does not
        {0xFFCD3131, black, false},     // nor red
        {black, black, false},          // nor black
        {0xFFE5E510, 0xFFFFFFFF, false} // yellow on white, made darker
    };
    for (const auto& c : cases) {
        const quint32 shown = Contrast::readable(c.foreground, c.background);
        EXPECT_GE(contrastRatio(shown, c.background), 4.5) << std::hex << c.foreground;
        EXPECT_NEAR(Contrast::ratio(shown, c.background), contrastRatio(shown, c.background), 0.01);
        EXPECT_EQ(shown == c.foreground, c.kept) << std::hex << c.foreground;
        if (!c.kept && c.foreground != black) {
            // The same colour, only lighter or darker: its hue stays.
            EXPECT_LE(hueDistance(Hct::fromArgb(shown).hue(), Hct::fromArgb(c.foreground).hue()),
                      3.0)
                << std::hex << c.foreground;
            // And no more than it takes.
            EXPECT_LT(contrastRatio(shown, c.background), 5.0);
        }
    }
}

} // namespace
} // namespace vok
