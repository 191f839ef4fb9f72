/*
 * Works out what a point on a self-painted window frame means and keeps a sizing step above the
 * minimum. A point on a glyph also lies in the title strip, so a caller that wants both must ask
 * GlyphAt first.
 */
#include "app/ChromeRules.h"

namespace {

bool Between(int value, int low, int high)
{
    return low < value && value < high;
}

} // namespace

TitleGlyph GlyphAt(QPoint pressPoint, QRect windowRect)
{
    // One past the last column, unlike QRect::right(). With x 100 and width 400 it is 500:
    // Minimise takes 451 to 465, Close 471 to 485.
    const int right = windowRect.x() + windowRect.width();
    const int top = windowRect.y();
    if (!Between(pressPoint.y(), top + 6, top + 22))
        return TitleGlyph::None;
    if (Between(pressPoint.x(), right - 50, right - 34))
        return TitleGlyph::Minimise;
    if (Between(pressPoint.x(), right - 30, right - 14))
        return TitleGlyph::Close;
    return TitleGlyph::None;
}

QRect SizingStep(const QRect &proposed, const QRect &lastGoodRect)
{
    QRect accepted = proposed;
    if (proposed.height() < MinimumWindowExtent) {
        accepted.setTop(lastGoodRect.top());
        accepted.setBottom(lastGoodRect.bottom());
    }
    if (proposed.width() < MinimumWindowExtent) {
        accepted.setLeft(lastGoodRect.left());
        accepted.setRight(lastGoodRect.right());
    }
    return accepted;
}

Qt::Edges BorderEdgesAt(QPoint point, QSize windowSize)
{
    Qt::Edges edges;
    // Separate tests, so a corner yields two edges. At width 400 the grips are columns 0 to 3 and
    // 396 to 399.
    if (point.x() < FrameWidth)
        edges |= Qt::LeftEdge;
    if (point.x() >= windowSize.width() - FrameWidth)
        edges |= Qt::RightEdge;
    if (point.y() < FrameWidth)
        edges |= Qt::TopEdge;
    if (point.y() >= windowSize.height() - FrameWidth)
        edges |= Qt::BottomEdge;
    return edges;
}

bool InTitleStrip(QPoint point, QSize windowSize)
{
    return BorderEdgesAt(point, windowSize) == Qt::Edges() && point.y() < TitleStripHeight;
}
