#pragma once

#include <QHash>
#include <QtGlobal>

namespace vok {

// The colours of one hue and chroma at every tone: a key colour's family, from which a colour
// scheme takes each role at a fixed tone.
class TonalPalette {
public:
    TonalPalette() = default;
    TonalPalette(double hue, double chroma);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }

    // The colour of the palette's hue and chroma at tone (0 to 100), with the chroma that sRGB
    // allows there.
    quint32 tone(int tone) const;

private:
    double m_hue = 0;
    double m_chroma = 0;
    mutable QHash<int, quint32> m_cache;
};

} // namespace vok
