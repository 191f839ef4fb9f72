/*
 * Turns the stored settings variables into the values the main window applies at start, and the
 * window's values back into variables at exit. SettingsToApply reads the position text, and
 * KeepOnScreens then picks a home screen, limits the size to it and moves the window only if it
 * was resized or is too far out of view. The helpers compute in 64 bits and narrow to 32 only at
 * the end. Nothing is kept between calls.
 */
#include "settings/WindowSettings.h"

#include <algorithm>

namespace {

constexpr std::int32_t StateHidden = 1;
constexpr std::int32_t StateMaximised = 2;
// The part of the title strip that must stay on a screen to drag the window by it.
constexpr std::int64_t TitleStripHeight = 20;
constexpr std::int64_t TitleStripReach = 100;

// Wide enough for sums of any two 32-bit values.
struct Span {
    std::int64_t begin;
    std::int64_t end;
};

// The length two spans share: 0 to 100 and 80 to 200 share 20. Spans that only touch share 0, and
// the max keeps a gap from turning negative.
std::int64_t Overlap(Span a, Span b)
{
    return std::max<std::int64_t>(0, std::min(a.end, b.end) - std::max(a.begin, b.begin));
}

Span Horizontal(const WindowPlacement &p)
{
    return {p.left, std::int64_t {p.left} + p.width};
}

Span Vertical(const WindowPlacement &p)
{
    return {p.top, std::int64_t {p.top} + p.height};
}

std::int64_t SharedArea(const WindowPlacement &a, const WindowPlacement &b)
{
    return Overlap(Horizontal(a), Horizontal(b)) * Overlap(Vertical(a), Vertical(b));
}

// The gap between two spans, 0 when they touch or overlap. For 0 to 100 and 130 to 200 it is 30.
std::int64_t Distance(Span a, Span b)
{
    return std::max<std::int64_t>({0, a.begin - b.end, b.begin - a.end});
}

// The screen the window shares most with, or the nearest one when it shares
// nothing with any.
const WindowPlacement &HomeScreen(const WindowPlacement &window, const std::vector<WindowPlacement> &areas)
{
    // The lowest score wins. A shared area counts negative, so a screen that shows even one pixel
    // of the window beats each screen that shows none; those compare by their gap, across plus
    // down.
    const auto score = [&](const WindowPlacement &area) {
        const std::int64_t shared = SharedArea(window, area);
        if (shared > 0)
            return -shared;
        return Distance(Horizontal(window), Horizontal(area)) + Distance(Vertical(window), Vertical(area));
    };
    // The list must not be empty, since the result is dereferenced; KeepOnScreens returns before
    // this when it is. On equal scores the first screen wins.
    return *std::min_element(areas.begin(), areas.end(),
                             [&](const WindowPlacement &a, const WindowPlacement &b) { return score(a) < score(b); });
}

bool TitleStripReachable(const WindowPlacement &window, const std::vector<WindowPlacement> &areas)
{
    const WindowPlacement strip {window.left, window.top, window.width, static_cast<std::int32_t>(TitleStripHeight)};
    // An area is compared, not a shape: 100 by 20 makes 2000, which 200 pixels of the strip
    // showing 10 rows also reach. A window narrower than 100 needs its whole strip. One screen
    // alone must show enough, as parts on two screens are not added up.
    const std::int64_t needed = std::min<std::int64_t>(TitleStripReach, window.width) * TitleStripHeight;
    return std::any_of(areas.begin(), areas.end(),
                       [&](const WindowPlacement &area) { return SharedArea(strip, area) >= needed; });
}

bool MostlyOnScreens(const WindowPlacement &window, const std::vector<WindowPlacement> &areas)
{
    std::int64_t shown = 0;
    for (const WindowPlacement &area : areas)
        shown += SharedArea(window, area);
    // Here the parts on all screens are added up, so a window lying across two screens counts as
    // shown. Exactly half is enough; doubling the sum avoids rounding a half.
    return 2 * shown >= std::int64_t {window.width} * window.height;
}

std::int32_t Within(std::int64_t value, std::int64_t begin, std::int64_t end)
{
    // If end lies before begin, begin wins: a window larger than its screen is put at the screen's
    // left or top edge.
    return static_cast<std::int32_t>(std::max(begin, std::min(value, end)));
}

} // namespace

WindowPlacement KeepOnScreens(WindowPlacement placement, const std::vector<WindowPlacement> &screenAreas)
{
    if (screenAreas.empty())
        return placement;
    const WindowPlacement &home = HomeScreen(placement, screenAreas);
    const WindowPlacement asked = placement;
    // The minimum is applied last and so beats the screen: on a screen 1920 wide, 2500 becomes
    // 1920 and 100 becomes 300, but on one only 200 wide the result is still 300.
    placement.width = std::max(MinPlacementSide, std::min(placement.width, home.width));
    placement.height = std::max(MinPlacementSide, std::min(placement.height, home.height));
    // A window that had to be resized goes wholly onto its screen.
    if (placement == asked && MostlyOnScreens(placement, screenAreas) && TitleStripReachable(placement, screenAreas))
        return placement;
    // The far limit is where the window's right edge meets the screen's: on a screen from 0 to
    // 1920, a window 800 wide asked for at 1500 goes to 1120.
    placement.left = Within(placement.left, home.left, std::int64_t {home.left} + home.width - placement.width);
    placement.top = Within(placement.top, home.top, std::int64_t {home.top} + home.height - placement.height);
    return placement;
}

MainWindowSettings SettingsToApply(const SettingsVariables &variables, ScreenSize screen, int groupCount,
                                   const std::vector<WindowPlacement> &screenAreas)
{
    MainWindowSettings window;
    window.placement = KeepOnScreens(ApplyWindowPos(variables.WindowPos, screen), screenAreas);
    // Both flags come from one number, so they are never set together; a value other than these
    // two means a normal window.
    window.startHidden = variables.StartupWindowState == StateHidden;
    window.maximised = variables.StartupWindowState == StateMaximised;
    window.listWidth = variables.TreeWidth;
    window.treeHeight = variables.TreeHeight;
    window.fontColor = ParseColour(variables.FontColorText).value_or(0);
    window.messengerMode = variables.IsMessage;
    window.privateMode = variables.isPrivate == 1;
    window.stayOnTop = variables.isStayTop == 1;
    // With three groups, a stored index of 5 or -1 becomes 0; without groups the result is -1.
    if (variables.TeamIndex >= 0 && variables.TeamIndex < groupCount)
        window.groupIndex = variables.TeamIndex;
    else
        window.groupIndex = groupCount > 0 ? 0 : -1;
    window.friendIndex = variables.FriendIndex;
    return window;
}

void CollectWindowSettings(const MainWindowSettings &window, SettingsVariables &variables)
{
    // The state goes into TrackedWindowState, while SettingsToApply reads StartupWindowState,
    // which is left untouched here.
    if (window.maximised)
        variables.TrackedWindowState = StateMaximised;
    else
        variables.WindowPos = FormatPlacement(window.placement);
    variables.TreeWidth = window.listWidth;
    variables.TreeHeight = window.treeHeight;
    variables.FontColorText = FormatColour(window.fontColor);
    variables.IsMessage = window.messengerMode;
    variables.isPrivate = window.privateMode ? 1 : 0;
    variables.isStayTop = window.stayOnTop ? 1 : 0;
    variables.TeamIndex = window.groupIndex;
    variables.FriendIndex = window.friendIndex;
}
