#pragma once

#include <QtGlobal>

namespace vok {

// Contrast between colours as WCAG measures it, and the least change of a colour that makes it
// readable on another.
class Contrast {
public:
    // What WCAG asks of body text and of large text.
    static constexpr double kText = 4.5;
    static constexpr double kLargeText = 3.0;

    // The contrast ratio of two opaque ARGB colours, from 1 (the same luminance) to 21.
    static double ratio(quint32 first, quint32 second);

    // foreground itself when it reaches minimum against background; otherwise the colour of its
    // hue and chroma whose tone is the nearest one that does, away from the background's tone
    // (or towards it and past it when that side has no tone left that reaches it).
    static quint32 readable(quint32 foreground, quint32 background, double minimum = kText);
};

} // namespace vok
