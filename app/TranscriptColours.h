#pragma once

#include <QColor>

#include <cstddef>
#include <unordered_set>

// Distinct colours shown exactly before new ones are rounded.
inline constexpr std::size_t MaxExactColours = 4096;

// The colours the transcript shows. Its document keeps a format for every
// colour it ever showed (about 750 bytes each) and never lets go of one, so
// a host sending each message in a colour of its own would make it grow
// without end. The first MaxExactColours distinct colours show exactly;
// after them a new colour shows as the nearest of 4,096 evenly spaced ones
// (at most 8 off in each channel; black, white and the pure colours exact).
class TranscriptColours {
public:
    QColor Shown(const QColor &colour);

private:
    std::unordered_set<QRgb> m_exact;
};
