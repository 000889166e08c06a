/*
 * Converts colours between packed ARGB, linear RGB, XYZ and L*, and supplies the small matrix and
 * angle helpers that the CAM16 code builds on. Channels are unpacked, linearized and multiplied
 * into XYZ; the way back ends in delinearized, which rounds and clamps. A colour turned back into
 * ARGB is therefore exact only to 8 bits a channel, and one outside sRGB comes back clipped.
 */
#include "color/color_math.h"

#include <algorithm>
#include <cmath>

namespace vok::color_math {

const Mat3 kSrgbToXyz = {{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};

const Mat3 kXyzToSrgb = {{
    {3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
    {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
    {0.05562093689691305, -0.20395524564742123, 1.0571799111220335},
}};

// Agrees with kSrgbToXyz: its first row sums to 0.95047, so linear white (100, 100, 100) has X
// 95.047.
const Vec3 kWhitePointD65 = {95.047, 100.0, 108.883};

namespace {

// The CIE constants of L*: (6/29)^3 and (29/3)^3, as exact fractions.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

// Cube root above kEpsilon, a straight line up to it. The two meet at the threshold: the cube root
// of 216/24389 is 6/29, and the line gives (8 + 16) / 116, the same value.
double labF(double t) {
    return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
}

double labInvf(double ft) {
    const double ft3 = ft * ft * ft;
    return ft3 > kEpsilon ? ft3 : (116.0 * ft - 16.0) / kKappa;
}

} // namespace

// Channels are masked, not clamped, so 256 would become 0; alpha is set to opaque.
quint32 argbFromRgb(int red, int green, int blue) {
    return 0xFF000000u | (quint32(red & 255) << 16) | (quint32(green & 255) << 8) |
           quint32(blue & 255);
}

int redFromArgb(quint32 argb) {
    return int((argb >> 16) & 255);
}

int greenFromArgb(quint32 argb) {
    return int((argb >> 8) & 255);
}

int blueFromArgb(quint32 argb) {
    return int(argb & 255);
}

double linearized(int rgbComponent) {
    const double normalized = rgbComponent / 255.0;
    // Channels 0 to 10 take the linear part (10/255 is 0.0392), 11 and up the power curve.
    if (normalized <= 0.040449936)
        return normalized / 12.92 * 100.0;
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

int delinearized(double rgbComponent) {
    const double normalized = rgbComponent / 100.0;
    const double delinear = normalized <= 0.0031308
                                ? normalized * 12.92
                                : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return std::clamp(int(std::round(delinear * 255.0)), 0, 255);
}

quint32 argbFromLinrgb(const Vec3& linrgb) {
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

quint32 argbFromXyz(const Vec3& xyz) {
    return argbFromLinrgb(matrixMultiply(xyz, kXyzToSrgb));
}

Vec3 xyzFromArgb(quint32 argb) {
    const Vec3 linrgb = {linearized(redFromArgb(argb)), linearized(greenFromArgb(argb)),
                         linearized(blueFromArgb(argb))};
    return matrixMultiply(linrgb, kSrgbToXyz);
}

double yFromLstar(double lstar) {
    return 100.0 * labInvf((lstar + 16.0) / 116.0);
}

double lstarFromY(double y) {
    return labF(y / 100.0) * 116.0 - 16.0;
}

double lstarFromArgb(quint32 argb) {
    return lstarFromY(xyzFromArgb(argb)[1]);
}

quint32 argbFromLstar(double lstar) {
    // The luminance row of kSrgbToXyz sums to 1, so a grey's linear channels equal its Y: L* 50
    // gives Y 18.4 and channel 119.
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

// The row vector times the matrix's rows, as the colour definitions write their conversions:
// result[i] = sum over j of matrix[i][j] * row[j].
Vec3 matrixMultiply(const Vec3& row, const Mat3& matrix) {
    Vec3 result{};
    for (int i = 0; i < 3; ++i)
        result[i] = row[0] * matrix[i][0] + row[1] * matrix[i][1] + row[2] * matrix[i][2];
    return result;
}

// Used with matrixMultiply, the product of a and b applies b first and then a.
Mat3 matrixProduct(const Mat3& a, const Mat3& b) {
    Mat3 result{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            result[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return result;
}

Mat3 inverse(const Mat3& m) {
    const double a = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double b = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double determinant = m[0][0] * a + m[0][1] * b + m[0][2] * c;
    // Cofactors over the determinant; a singular matrix would divide by zero here, so m must be
    // invertible.
    const double f = 1.0 / determinant;
    return {{
        {a * f, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * f,
         (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * f},
        {b * f, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * f,
         (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * f},
        {c * f, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * f,
         (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * f},
    }};
}

double sanitizeDegrees(double degrees) {
    // fmod keeps the sign of its argument: -30 stays -30 and becomes 330 below.
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0)
        degrees += 360.0;
    return degrees;
}

int signum(double value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

} // namespace vok::color_math
