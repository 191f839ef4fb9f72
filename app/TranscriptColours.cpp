/*
 * Passes colours through until the set of exact ones is full, then rounds the channels of colours
 * not in it.
 */
#include "app/TranscriptColours.h"

namespace {

// The nearest of the 16 levels 0, 17, ..., 255.
int Rounded(int channel)
{
    // 8 becomes 0, 9 becomes 17.
    return (channel + 8) / 17 * 17;
}

} // namespace

QColor TranscriptColours::Shown(const QColor &colour)
{
    const QRgb rgb = colour.rgb();
    if (m_exact.count(rgb) != 0)
        return colour;
    if (m_exact.size() < MaxExactColours) {
        m_exact.insert(rgb);
        return colour;
    }
    return QColor(Rounded(colour.red()), Rounded(colour.green()), Rounded(colour.blue()));
}
