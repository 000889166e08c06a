#pragma once

#include <array>

#include <QtGlobal>

namespace vok::color_math {

// Colours here are ARGB words; linear RGB and XYZ components are on a 0 to 100 scale, as the
// CIE and CAM16 definitions use them.
using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// sRGB to XYZ under D65, and back.
extern const Mat3 kSrgbToXyz;
extern const Mat3 kXyzToSrgb;
// The D65 white point.
extern const Vec3 kWhitePointD65;

quint32 argbFromRgb(int red, int green, int blue);
int redFromArgb(quint32 argb);
int greenFromArgb(quint32 argb);
int blueFromArgb(quint32 argb);

// An sRGB channel (0 to 255) to linear light (0 to 100), and back, rounded and clamped.
double linearized(int rgbComponent);
int delinearized(double rgbComponent);

quint32 argbFromLinrgb(const Vec3& linrgb);
quint32 argbFromXyz(const Vec3& xyz);
Vec3 xyzFromArgb(quint32 argb);

// CIE L* (0 to 100) from relative luminance Y (0 to 100), and back.
double yFromLstar(double lstar);
double lstarFromY(double y);
double lstarFromArgb(quint32 argb);
// The grey of that L*.
quint32 argbFromLstar(double lstar);

Vec3 matrixMultiply(const Vec3& row, const Mat3& matrix);
Mat3 matrixProduct(const Mat3& a, const Mat3& b);
Mat3 inverse(const Mat3& matrix);

double sanitizeDegrees(double degrees);
int signum(double value);

} // namespace vok::color_math
