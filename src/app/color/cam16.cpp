/*
 * Converts an ARGB colour forward through CAM16: XYZ to cone responses, adapted and compressed,
 * then to opponent dimensions, from which hue, lightness and chroma follow. The solver in hct.cpp
 * runs these same equations backwards, so a change to a constant here has to be made there too.
 */
#include "color/cam16.h"

#include <cmath>
#include <numbers>

namespace vok {

using namespace color_math;

Cam16 Cam16::fromArgb(quint32 argb, const ViewingConditions& vc) {
    const Vec3 rgbC = matrixMultiply(xyzFromArgb(argb), kCam16RgbFromXyz);

    Vec3 rgbA{};
    for (int i = 0; i < 3; ++i) {
        const double discounted = vc.rgbD[i] * rgbC[i];
        // The power takes the magnitude and the sign returns afterwards, since a negative base
        // with a fractional exponent gives NaN.
        const double factor = std::pow(vc.fl * std::abs(discounted) / 100.0, 0.42);
        rgbA[i] = signum(discounted) * 400.0 * factor / (factor + 27.13);
    }

    // Opponent dimensions: redness-greenness a and yellowness-blueness b.
    const double a = (11.0 * rgbA[0] - 12.0 * rgbA[1] + rgbA[2]) / 11.0;
    const double b = (rgbA[0] + rgbA[1] - 2.0 * rgbA[2]) / 9.0;
    const double u = (20.0 * rgbA[0] + 20.0 * rgbA[1] + 21.0 * rgbA[2]) / 20.0;
    const double p2 = (40.0 * rgbA[0] + 20.0 * rgbA[1] + rgbA[2]) / 20.0;

    const double hue = sanitizeDegrees(std::atan2(b, a) * 180.0 / std::numbers::pi);

    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);

    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(huePrime * std::numbers::pi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
    // The 0.305 keeps the divisor above zero for black, where u is 0.
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
    return Cam16{hue, alpha * std::sqrt(j / 100.0), j};
}

} // namespace vok
