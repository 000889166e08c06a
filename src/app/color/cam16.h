#pragma once

#include <QtGlobal>

#include "color/viewing_conditions.h"

namespace vok {

// A colour's appearance in the CAM16 model: hue in degrees, chroma and lightness J, under the
// given viewing conditions.
struct Cam16 {
    double hue = 0;
    double chroma = 0;
    double j = 0;

    static Cam16 fromArgb(quint32 argb,
                          const ViewingConditions& conditions = ViewingConditions::standard());
};

} // namespace vok
