#pragma once

#include <QtGlobal>

namespace vok {

// A colour in the HCT space of the Material colour system: CAM16 hue (degrees) and chroma, and
// CIE L* as tone (0 black to 100 white). Tone is what contrast depends on, and hue and chroma
// are perceptually even, so a palette made by varying tone alone keeps its colour.
//
// Not every (hue, chroma, tone) is an sRGB colour: from() gives the colour of that hue and tone
// with the chroma closest to the one asked for that sRGB can show.
class Hct {
public:
    static Hct from(double hue, double chroma, double tone);
    static Hct fromArgb(quint32 argb);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    double tone() const { return m_tone; }
    quint32 toArgb() const { return m_argb; }

private:
    explicit Hct(quint32 argb);

    double m_hue = 0;
    double m_chroma = 0;
    double m_tone = 0;
    quint32 m_argb = 0;
};

// Finds the sRGB colour of a given hue, chroma and tone. The exact answer comes from solving
// CAM16 backwards for lightness J by Newton's method; when the asked chroma is out of gamut, the
// colour of that hue and tone on the edge of the sRGB cube is found by bisection over the
// cube's planes of constant channel values.
class HctSolver {
public:
    static quint32 solveToArgb(double hueDegrees, double chroma, double lstar);
};

} // namespace vok
