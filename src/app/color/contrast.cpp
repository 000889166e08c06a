#include "color/contrast.h"

#include <algorithm>

#include "color/color_math.h"
#include "color/hct.h"

namespace vok {

namespace {

// Relative luminance Y on the scale of 0 to 100.
double luminanceOf(quint32 argb) {
    return color_math::xyzFromArgb(argb)[1];
}

} // namespace

double Contrast::ratio(quint32 first, quint32 second) {
    const double a = luminanceOf(first);
    const double b = luminanceOf(second);
    return (std::max(a, b) + 5.0) / (std::min(a, b) + 5.0);
}

quint32 Contrast::readable(quint32 foreground, quint32 background, double minimum) {
    if (ratio(foreground, background) >= minimum)
        return foreground;
    const Hct colour = Hct::fromArgb(foreground);
    const double backgroundTone = Hct::fromArgb(background).tone();
    // Lighter on a dark background, darker on a light one; the other way when that fails.
    const bool lighterFirst =
        colour.tone() > backgroundTone || (colour.tone() == backgroundTone && backgroundTone < 50);
    for (const bool lighter : {lighterFirst, !lighterFirst}) {
        for (int step = 1; step <= 100; ++step) {
            const double tone = colour.tone() + (lighter ? step : -step);
            if (tone < 0 || tone > 100)
                break;
            const quint32 candidate = Hct::from(colour.hue(), colour.chroma(), tone).toArgb();
            if (ratio(candidate, background) >= minimum)
                return candidate;
        }
    }
    // No tone of that hue reaches it: the better of black and white.
    constexpr quint32 black = 0xFF000000;
    constexpr quint32 white = 0xFFFFFFFF;
    return ratio(white, background) >= ratio(black, background) ? white : black;
}

} // namespace vok
