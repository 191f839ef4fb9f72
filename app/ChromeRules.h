#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// The geometry rules of the main window's painted frame, free of any widget so
// that they can be checked on their own.

inline constexpr int MinimumWindowExtent = 300; // width and height; 300 itself is allowed
inline constexpr int TitleStripHeight = 23;
inline constexpr int FrameWidth = 4;            // the part of the 7-pixel frame pen inside the window

enum class TitleGlyph { None, Minimise, Close };

// Which painted glyph a press hits. pressPoint and windowRect share one
// coordinate system (screen or window); the areas leave out the glyphs' outer
// pixel ring, so every bound is excluded.
TitleGlyph GlyphAt(QPoint pressPoint, QRect windowRect);

// One step of the user sizing the window: an edge pair that would make the
// window smaller than MinimumWindowExtent goes back to where lastGoodRect had
// it; width and height are judged independently. The result is the next
// LastGoodRect.
QRect SizingStep(const QRect &proposed, const QRect &lastGoodRect);

// The window edges that a press at point (window coordinates) grips for
// sizing; none inside the frame.
Qt::Edges BorderEdgesAt(QPoint point, QSize windowSize);

// Whether point (window coordinates) lies on the title strip, inside the
// sizing border.
bool InTitleStrip(QPoint point, QSize windowSize);
