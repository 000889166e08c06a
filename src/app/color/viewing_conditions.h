#pragma once

#include "color/color_math.h"

namespace vok {

// The CAM16 viewing conditions: the values that the appearance model derives once from the
// white point, the adapting luminance, the background and the surround.
struct ViewingConditions {
    double n = 0;
    double aw = 0;
    double nbb = 0;
    double ncb = 0;
    double c = 0;
    double nc = 0;
    color_math::Vec3 rgbD{};
    double fl = 0;
    double flRoot = 0;
    double z = 0;

    static ViewingConditions make(const color_math::Vec3& whitePoint, double adaptingLuminance,
                                  double backgroundLstar, double surround,
                                  bool discountingIlluminant);

    // sRGB's D65 white, a 200 lux room (adapting luminance 200/pi times the Y of L* 50, in
    // percent), a background of L* 50 and an average surround: the conditions of the Material
    // colour system.
    static const ViewingConditions& standard();
};

// CAM16's M16 matrix: XYZ to the cone responses of the model.
extern const color_math::Mat3 kCam16RgbFromXyz;

} // namespace vok
