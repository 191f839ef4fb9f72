/*
 * Checks the window-chrome rules on plain numbers, with no window opened: which title glyph a
 * press hits, which rectangle a resize step ends with, and which points belong to the frame or the
 * title strip. Each rule has a case struct, a parameterised suite that runs the rule on one row,
 * and a table of rows placed around the limits. Glyph presses are in screen coordinates, while
 * border points count from the window's own top left corner.
 */
#include "app/ChromeRules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the global namespace
// beside QRect; inside the unnamed namespace below it would not be found, and a failed comparison
// would not show the rectangle in this form.
void PrintTo(const QRect &rect, std::ostream *out)
{
    *out << "(" << rect.x() << ", " << rect.y() << ") " << rect.width() << "x" << rect.height();
}

namespace {

// A window of 550 x 450 at (100, 200) on the screen: R = 650, T = 200.
const QRect Window(100, 200, 550, 450);
// One past the last column: 100 + 550. QRect::right() would give 649, so the offsets in the table
// must not be checked against it.
constexpr int R = 650;
constexpr int T = 200;

struct GlyphCase {
    // Becomes part of the test's name, so it must be unique within the table and hold only
    // letters, digits and underscores.
    std::string name;
    QPoint press;
    TitleGlyph expected;
};

// Lets a failure show the row's name instead of the raw bytes of the struct.
std::ostream &operator<<(std::ostream &out, const GlyphCase &c)
{
    return out << c.name;
}

class GlyphPress : public testing::TestWithParam<GlyphCase> {};

TEST_P(GlyphPress, HitsOnlyInsideTheExcludedBounds)
{
    EXPECT_EQ(GlyphAt(GetParam().press, Window), GetParam().expected);
}

// The bounds themselves miss. Minimise spans R - 50 to R - 34, that is 600 to 616, so x hits from
// 601 to 615; Close spans 620 to 636 and hits from 621 to 635. Vertically T + 6 and T + 22 miss,
// which leaves 207 to 221.
INSTANTIATE_TEST_SUITE_P(
    Areas, GlyphPress,
    testing::Values(GlyphCase{"MinimiseMiddle", {R - 40, T + 14}, TitleGlyph::Minimise},
                    GlyphCase{"MinimiseLeftBound", {R - 50, T + 14}, TitleGlyph::None},
                    GlyphCase{"MinimiseRightBound", {R - 34, T + 14}, TitleGlyph::None},
                    GlyphCase{"MinimiseFirstInside", {R - 49, T + 14}, TitleGlyph::Minimise},
                    GlyphCase{"MinimiseLastInside", {R - 35, T + 14}, TitleGlyph::Minimise},
                    GlyphCase{"MinimiseTopBound", {R - 40, T + 6}, TitleGlyph::None},
                    GlyphCase{"MinimiseTopInside", {R - 40, T + 7}, TitleGlyph::Minimise},
                    GlyphCase{"MinimiseBottomInside", {R - 40, T + 21}, TitleGlyph::Minimise},
                    GlyphCase{"MinimiseBottomBound", {R - 40, T + 22}, TitleGlyph::None},
                    GlyphCase{"GapBetweenGlyphs", {R - 32, T + 14}, TitleGlyph::None},
                    GlyphCase{"CloseMiddle", {R - 20, T + 14}, TitleGlyph::Close},
                    GlyphCase{"CloseLeftBound", {R - 30, T + 14}, TitleGlyph::None},
                    GlyphCase{"CloseRightBound", {R - 14, T + 14}, TitleGlyph::None},
                    GlyphCase{"CloseFirstInside", {R - 29, T + 14}, TitleGlyph::Close},
                    GlyphCase{"CloseLastInside", {R - 15, T + 14}, TitleGlyph::Close},
                    GlyphCase{"CloseTopBound", {R - 20, T + 6}, TitleGlyph::None},
                    GlyphCase{"CloseBottomBound", {R - 20, T + 22}, TitleGlyph::None},
                    GlyphCase{"TitleMiddle", {R - 275, T + 14}, TitleGlyph::None}),
    [](const testing::TestParamInfo<GlyphCase> &row) { return row.param.name; });

// The last accepted rectangle: left 100, top 100, right 500, bottom 500.
const QRect LastGood(100, 100, 400, 400);

struct SizingCase {
    std::string name;
    QRect proposed;
    QRect expected;
};

std::ostream &operator<<(std::ostream &out, const SizingCase &c)
{
    return out << c.name;
}

class Sizing : public testing::TestWithParam<SizingCase> {};

TEST_P(Sizing, KeepsTheWindowAtLeast300)
{
    EXPECT_EQ(SizingStep(GetParam().proposed, LastGood), GetParam().expected);
}

// Each axis is judged by itself. Height 299 takes top 100 and height 400 from LastGood but keeps
// the proposed left 120 and width 420; width 250 takes left 100 and width 400 but keeps top 120.
// Exactly 300 passes.
INSTANTIATE_TEST_SUITE_P(
    Steps, Sizing,
    testing::Values(SizingCase{"Exactly300HighAccepted", {100, 150, 400, 300}, {100, 150, 400, 300}},
                    SizingCase{"Exactly300WideAccepted", {150, 100, 300, 400}, {150, 100, 300, 400}},
                    SizingCase{"Height299RestoresTopAndBottom", {120, 150, 420, 299}, {120, 100, 420, 400}},
                    SizingCase{"Width250KeepsNewHeight", {180, 120, 250, 400}, {100, 120, 400, 400}},
                    SizingCase{"BothTooSmallRestoresAll", {200, 200, 10, 10}, LastGood},
                    SizingCase{"LargerAccepted", {0, 0, 800, 600}, {0, 0, 800, 600}}),
    [](const testing::TestParamInfo<SizingCase> &row) { return row.param.name; });

struct BorderCase {
    std::string name;
    QPoint point;
    Qt::Edges edges;
    bool titleStrip;
};

std::ostream &operator<<(std::ostream &out, const BorderCase &c)
{
    return out << c.name;
}

class Border : public testing::TestWithParam<BorderCase> {};

TEST_P(Border, SplitsFrameFromTitleStrip)
{
    const QSize size(400, 300);
    EXPECT_EQ(BorderEdgesAt(GetParam().point, size), GetParam().edges);
    // Checked on the same point as the edges, so a row also proves that a frame point is not taken
    // for the title strip.
    EXPECT_EQ(InTitleStrip(GetParam().point, size), GetParam().titleStrip);
}

// The size is 400 x 300 and the frame is 4 pixels deep: x from 0 to 3 is left, 396 to 399 is
// right, y from 0 to 3 is top. The strip then runs from y = 4 to 22, and the frame wins where they
// meet, as at (2, 10).
INSTANTIATE_TEST_SUITE_P(
    Points, Border,
    testing::Values(BorderCase{"LeftOuter", {0, 100}, Qt::LeftEdge, false},
                    BorderCase{"LeftInner", {3, 100}, Qt::LeftEdge, false},
                    BorderCase{"InsideLeft", {4, 100}, {}, false},
                    BorderCase{"RightOuter", {399, 100}, Qt::RightEdge, false},
                    BorderCase{"RightInner", {396, 100}, Qt::RightEdge, false},
                    BorderCase{"InsideRight", {395, 100}, {}, false},
                    BorderCase{"TopEdgeAboveStrip", {200, 3}, Qt::TopEdge, false},
                    BorderCase{"Bottom", {200, 299}, Qt::BottomEdge, false},
                    BorderCase{"TopLeftCorner", {1, 1}, Qt::LeftEdge | Qt::TopEdge, false},
                    BorderCase{"BottomRightCorner", {398, 298}, Qt::RightEdge | Qt::BottomEdge, false},
                    BorderCase{"StripTop", {200, 4}, {}, true},
                    BorderCase{"StripBottom", {200, 22}, {}, true},
                    BorderCase{"BelowStrip", {200, 23}, {}, false},
                    BorderCase{"StripBesideFrame", {2, 10}, Qt::LeftEdge, false}),
    [](const testing::TestParamInfo<BorderCase> &row) { return row.param.name; });

} // namespace
