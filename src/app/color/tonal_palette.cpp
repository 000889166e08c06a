/*
 * Solves a tone with HctSolver when it is first asked for and answers later requests from the
 * mutable cache, which const tone() fills.
 */
#include "color/tonal_palette.h"

#include "color/hct.h"

namespace vok {

TonalPalette::TonalPalette(double hue, double chroma) : m_hue(hue), m_chroma(chroma) {}

quint32 TonalPalette::tone(int tone) const {
    const auto cached = m_cache.constFind(tone);
    if (cached != m_cache.constEnd())
        return *cached;
    const quint32 argb = HctSolver::solveToArgb(m_hue, m_chroma, tone);
    m_cache.insert(tone, argb);
    return argb;
}

} // namespace vok
