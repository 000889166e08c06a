/*
 * Finds the sRGB colour for a hue, chroma and tone, and measures those three values of a given
 * colour. solveToArgb first tries findResultByJ, which inverts CAM16 numerically for the chroma
 * asked for; when that colour lies outside sRGB, bisectToLimit searches the surface of the RGB
 * cube for the same hue and luminance, giving up chroma. Both work in linear RGB at the standard
 * viewing conditions and share the tables behind matrices(). Hues are degrees at the interface and
 * radians inside.
 */
#include "color/hct.h"

#include <array>
#include <cmath>
#include <numbers>

#include "color/cam16.h"
#include "color/color_math.h"

namespace vok {

using namespace color_math;

// Hue, chroma and tone are measured from the finished colour, so an Hct made by from() may report
// less chroma than was asked for, and a slightly different hue and tone after rounding to 8 bits.
Hct::Hct(quint32 argb) : m_argb(argb) {
    const Cam16 cam = Cam16::fromArgb(argb);
    m_hue = cam.hue;
    m_chroma = cam.chroma;
    m_tone = lstarFromArgb(argb);
}

Hct Hct::from(double hue, double chroma, double tone) {
    return Hct(HctSolver::solveToArgb(hue, chroma, tone));
}

Hct Hct::fromArgb(quint32 argb) {
    return Hct(argb);
}

namespace {

constexpr double kPi = std::numbers::pi;
const Vec3 kYFromLinrgb = {0.2126, 0.7152, 0.0722};

// Linear RGB (0 to 100) to the cone responses after discounting, scaled so that the chromatic
// adaptation below needs no further factor; and back.
struct SolverMatrices {
    Mat3 scaledDiscountFromLinrgb;
    Mat3 linrgbFromScaledDiscount;
    // The linear values of the 255 midpoints between neighbouring 8-bit channel values: where
    // a rounded channel changes.
    std::array<double, 255> criticalPlanes;

    SolverMatrices() {
        const ViewingConditions& vc = ViewingConditions::standard();
        const Mat3 coneFromLinrgb = matrixProduct(kCam16RgbFromXyz, kSrgbToXyz);
        // Folds into the matrix rows the factors that Cam16::fromArgb applies one by one: rgbD, fl
        // and 1/100.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                scaledDiscountFromLinrgb[i][j] = vc.rgbD[i] * vc.fl / 100.0 * coneFromLinrgb[i][j];
        linrgbFromScaledDiscount = inverse(scaledDiscountFromLinrgb);
        // Plane i lies between channel values i and i + 1: plane 0 is at 0.5/255, about 0.0152 in
        // linear light.
        for (int i = 0; i < 255; ++i) {
            const double normalized = (i + 0.5) / 255.0;
            criticalPlanes[i] = normalized <= 0.040449936
                                    ? normalized / 12.92 * 100.0
                                    : std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
        }
    }
};

const SolverMatrices& matrices() {
    static const SolverMatrices instance;
    return instance;
}

double sanitizeRadians(double angle) {
    return std::fmod(angle + kPi * 8.0, kPi * 2.0);
}

// A linear channel (0 to 100) to its sRGB value (0 to 255), unrounded.
double trueDelinearized(double rgbComponent) {
    const double normalized = rgbComponent / 100.0;
    const double delinear = normalized <= 0.0031308
                                ? normalized * 12.92
                                : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return delinear * 255.0;
}

double chromaticAdaptation(double component) {
    const double af = std::pow(std::abs(component), 0.42);
    return signum(component) * 400.0 * af / (af + 27.13);
}

// Solves adapted = 400 f / (f + 27.13) for f and undoes the 0.42 power: a response of 200 gives f
// = 27.13. The maximum keeps the power's base from going negative past 400.
double inverseChromaticAdaptation(double adapted) {
    const double adaptedAbs = std::abs(adapted);
    const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
    return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// The CAM16 hue angle (radians) of a linear RGB colour.
double hueOf(const Vec3& linrgb) {
    const Vec3 scaledDiscount = matrixMultiply(linrgb, matrices().scaledDiscountFromLinrgb);
    const double rA = chromaticAdaptation(scaledDiscount[0]);
    const double gA = chromaticAdaptation(scaledDiscount[1]);
    const double bA = chromaticAdaptation(scaledDiscount[2]);
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    return std::atan2(b, a);
}

// Whether b is met before c when turning from a towards larger angles. With a = 6, b = 0.1 and c =
// 1 the turns are about 0.38 and 1.28, so the order holds across the wrap at 2 pi.
bool areInCyclicOrder(double a, double b, double c) {
    return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

// Fraction of the way from source to target at which mid lies; the two must differ, which is why
// bisectToLimit skips an axis whose ends are equal.
double intercept(double source, double mid, double target) {
    return (mid - source) / (target - source);
}

Vec3 lerpPoint(const Vec3& source, double t, const Vec3& target) {
    return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
            source[2] + (target[2] - source[2]) * t};
}

Vec3 setCoordinate(const Vec3& source, double coordinate, const Vec3& target, int axis) {
    return lerpPoint(source, intercept(source[axis], coordinate, target[axis]), target);
}

bool isBounded(double x) {
    return 0.0 <= x && x <= 100.0;
}

// The nth of the twelve edges' crossings of the plane of luminance y with the RGB cube, or
// (-1, -1, -1) when that edge does not cross it.
Vec3 nthVertex(double y, int n) {
    const double kR = kYFromLinrgb[0];
    const double kG = kYFromLinrgb[1];
    const double kB = kYFromLinrgb[2];
    // n modulo 4 picks 0 or 100 for the two fixed channels; n below 4 solves for red, below 8 for
    // green, else for blue. With y = 50, n = 4 fixes blue and red at 0 and gives green 50 /
    // 0.7152, about 69.9, a vertex.
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    if (n < 4) {
        const double g = coordA;
        const double b = coordB;
        const double r = (y - g * kG - b * kB) / kR;
        return isBounded(r) ? Vec3{r, g, b} : Vec3{-1.0, -1.0, -1.0};
    }
    if (n < 8) {
        const double b = coordA;
        const double r = coordB;
        const double g = (y - r * kR - b * kB) / kG;
        return isBounded(g) ? Vec3{r, g, b} : Vec3{-1.0, -1.0, -1.0};
    }
    const double r = coordA;
    const double g = coordB;
    const double b = (y - r * kR - g * kG) / kB;
    return isBounded(b) ? Vec3{r, g, b} : Vec3{-1.0, -1.0, -1.0};
}

// The two vertices of the constant-luminance polygon between which the target hue lies.
std::array<Vec3, 2> bisectToSegment(double y, double targetHue) {
    Vec3 left = {-1.0, -1.0, -1.0};
    Vec3 right = left;
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
    bool uncut = true;
    for (int n = 0; n < 12; ++n) {
        const Vec3 mid = nthVertex(y, n);
        if (mid[0] < 0)
            continue;
        const double midHue = hueOf(mid);
        if (!initialized) {
            left = mid;
            right = mid;
            leftHue = midHue;
            rightHue = midHue;
            initialized = true;
            continue;
        }
        // With a single vertex both ends share one hue and the cyclic test can accept nothing, so
        // uncut lets the second vertex through. From then on a vertex counts when it falls inside
        // the current arc, and the part holding the target is kept.
        if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rightHue = midHue;
            } else {
                left = mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

Vec3 midpoint(const Vec3& a, const Vec3& b) {
    return {(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0, (a[2] + b[2]) / 2.0};
}

// Planes sit at i + 0.5, so for a channel value of 100.2 the one below is 99 and the one above is
// 100. At the ends, 0 and 255, the pair gives -1 and 255, outside criticalPlanes; bisectToLimit
// reads just planes strictly between its two bounds.
int criticalPlaneBelow(double x) {
    return int(std::floor(x - 0.5));
}

int criticalPlaneAbove(double x) {
    return int(std::ceil(x - 0.5));
}

// The colour of the target hue and luminance y on the surface of the RGB cube.
Vec3 bisectToLimit(double y, double targetHue) {
    const auto segment = bisectToSegment(y, targetHue);
    Vec3 left = segment[0];
    double leftHue = hueOf(left);
    Vec3 right = segment[1];
    for (int axis = 0; axis < 3; ++axis) {
        if (left[axis] == right[axis])
            continue;
        int lPlane;
        int rPlane;
        if (left[axis] < right[axis]) {
            lPlane = criticalPlaneBelow(trueDelinearized(left[axis]));
            rPlane = criticalPlaneAbove(trueDelinearized(right[axis]));
        } else {
            lPlane = criticalPlaneAbove(trueDelinearized(left[axis]));
            rPlane = criticalPlaneBelow(trueDelinearized(right[axis]));
        }
        // The span is at most 256 planes, from -1 to 255, so eight halvings bring it down to
        // neighbours.
        for (int i = 0; i < 8; ++i) {
            if (std::abs(rPlane - lPlane) <= 1)
                break;
            const int mPlane = int(std::floor((lPlane + rPlane) / 2.0));
            const double midPlaneCoordinate = matrices().criticalPlanes[size_t(mPlane)];
            const Vec3 mid = setCoordinate(left, midPlaneCoordinate, right, axis);
            const double midHue = hueOf(mid);
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    return midpoint(left, right);
}

// Solves CAM16 for J by Newton's method, given hue, chroma and the luminance y; 0 when the
// colour is out of gamut or the iteration does not settle.
quint32 findResultByJ(double hueRadians, double chroma, double y) {
    const ViewingConditions& vc = ViewingConditions::standard();
    // Initial estimate of J: its square root is roughly proportional to y's.
    double j = std::sqrt(y) * 11.0;

    // The inverse of the factor that Cam16::fromArgb puts into alpha, from which t follows once J
    // and chroma are known.
    const double tInnerCoeff = 1.0 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    for (int round = 0; round < 5; ++round) {
        const double jNormalized = j / 100.0;
        const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
        const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
        const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
        const double p2 = ac / vc.nbb;
        const double gamma =
            23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        // Solves the equations for p2, a and b in Cam16::fromArgb for the three adapted responses;
        // with a and b at 0 they are equal, each p2 / 3.05.
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        const Vec3 scaled = {inverseChromaticAdaptation(rA), inverseChromaticAdaptation(gA),
                             inverseChromaticAdaptation(bA)};
        const Vec3 linrgb = matrixMultiply(scaled, matrices().linrgbFromScaledDiscount);
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0)
            return 0;
        const double fnj =
            kYFromLinrgb[0] * linrgb[0] + kYFromLinrgb[1] * linrgb[1] + kYFromLinrgb[2] * linrgb[2];
        if (fnj <= 0)
            return 0;
        // The fifth round accepts its value whatever error in luminance is left. The 0.01 above
        // 100 is slack for rounding, which delinearized clamps away.
        if (round == 4 || std::abs(fnj - y) < 0.002) {
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01)
                return 0;
            return argbFromLinrgb(linrgb);
        }
        // Newton's step on the square root of luminance, which is nearly linear in J.
        j = j - (fnj - y) * j / (2.0 * fnj);
    }
    return 0;
}

} // namespace

quint32 HctSolver::solveToArgb(double hueDegrees, double chroma, double lstar) {
    // With almost no chroma, or at the ends of the tone scale, hue makes no visible difference, so
    // the tone alone decides and the result is a grey, black or white.
    if (chroma < 0.0001 || lstar < 0.0001 || lstar > 99.9999)
        return argbFromLstar(lstar);
    hueDegrees = sanitizeDegrees(hueDegrees);
    const double hueRadians = hueDegrees / 180.0 * kPi;
    const double y = yFromLstar(lstar);
    // 0 can stand for failure because argbFromRgb sets the alpha bits, so no real result is 0.
    if (const quint32 exact = findResultByJ(hueRadians, chroma, y))
        return exact;
    return argbFromLinrgb(bisectToLimit(y, hueRadians));
}

} // namespace vok
