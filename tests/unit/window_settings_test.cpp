/*
 * Checks the translation between saved settings variables and the state of the main window, in
 * both directions. SettingsToApply turns the variables, the screen size, the number of groups and
 * optionally the screen areas into window settings, replacing values that cannot be used;
 * CollectWindowSettings writes a window's state back into the variables. Most tests start from the
 * record built by Read, change what they are about and compare the result, and the last one chains
 * both directions.
 */
#include "settings/WindowSettings.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

constexpr ScreenSize Xga{1024, 768};

// A valid record to start from. Related fields hold different values, such as width 180 and height
// 90 or group 1 and friend 2, so a mix-up between them shows.
SettingsVariables Read(std::int32_t startup = 0)
{
    SettingsVariables v;
    v.StartupWindowState = startup;
    v.TrackedWindowState = startup; // the last step of applying
    v.WindowPos = "100,50,600,480";
    v.HotKey = "Ctrl+Alt+Z";
    v.TreeWidth = 180;
    v.TreeHeight = 90;
    v.FontColorText = "clRed";
    v.IsMessage = 1;
    // Sound settings have no place in the window settings checked here; they are set so that
    // collecting can be shown to leave them alone.
    v.IsSound = 1;
    v.SoundPath = "/tmp/a.wav";
    v.isPrivate = 1;
    v.isStayTop = 0;
    v.TeamIndex = 1;
    v.FriendIndex = 2;
    return v;
}

TEST(ApplySettings, PutsEveryVariableIntoItsHolder)
{
    const MainWindowSettings window = SettingsToApply(Read(), Xga, 3);
    // Fields not set below must keep their defaults, so a wrongly raised hidden, maximised or
    // stay-on-top flag also fails the comparison.
    MainWindowSettings expected;
    expected.placement = {100, 50, 600, 480};
    expected.listWidth = 180;
    expected.treeHeight = 90;
    // The low byte is red, so clRed becomes 0xFF and not 0xFF0000.
    expected.fontColor = 0xFF;
    expected.messengerMode = 1;
    expected.privateMode = true;
    expected.groupIndex = 1;
    expected.friendIndex = 2;
    EXPECT_EQ(window, expected);
}

TEST(ApplySettings, DefaultsOfANewUser)
{
    // The fields not assigned here keep their initial values, which must lead to the first group
    // and the first friend.
    SettingsVariables v;
    v.WindowPos = "237,159,550,450";
    v.TreeWidth = 137;
    v.TreeHeight = 73;
    v.FontColorText = "0";
    const MainWindowSettings window = SettingsToApply(v, Xga, 2);
    EXPECT_EQ(window.placement, (WindowPlacement{237, 159, 550, 450}));
    EXPECT_EQ(window.groupIndex, 0);
    EXPECT_EQ(window.friendIndex, 0);
    EXPECT_EQ(window.fontColor, 0);
}

struct StateCase {
    std::int32_t state;
    bool hidden;
    bool maximised;
};

class StartupState : public testing::TestWithParam<StateCase> {};

TEST_P(StartupState, HidesOrMaximises)
{
    const MainWindowSettings window = SettingsToApply(Read(GetParam().state), Xga, 3);
    EXPECT_EQ(window.startHidden, GetParam().hidden);
    EXPECT_EQ(window.maximised, GetParam().maximised);
}

// Only 1 hides and only 2 maximises. Unknown codes such as 3 and -1 start a normal window.
INSTANTIATE_TEST_SUITE_P(Codes, StartupState,
                         testing::Values(StateCase{0, false, false}, StateCase{1, true, false},
                                         StateCase{2, false, true}, StateCase{3, false, false},
                                         StateCase{-1, false, false}));

struct GroupCase {
    std::int32_t teamIndex;
    int groupCount;
    int selected;
};

std::ostream &operator<<(std::ostream &out, const GroupCase &c)
{
    return out << "TeamIndex " << c.teamIndex << " of " << c.groupCount;
}

class SavedGroup : public testing::TestWithParam<GroupCase> {};

TEST_P(SavedGroup, SelectsItOrTheFirst)
{
    SettingsVariables v = Read();
    v.TeamIndex = GetParam().teamIndex;
    EXPECT_EQ(SettingsToApply(v, Xga, GetParam().groupCount).groupIndex, GetParam().selected);
}

// An index from 0 to the group count less one is kept and any other falls back to 0: with 3
// groups, 2 stays 2 but 3 becomes 0. Without groups there is no first one to select, so the result
// is -1.
INSTANTIATE_TEST_SUITE_P(Cases, SavedGroup,
                         testing::Values(GroupCase{2, 3, 2}, GroupCase{0, 3, 0}, GroupCase{3, 3, 0},
                                         GroupCase{-1, 3, 0}, GroupCase{-7, 1, 0}, GroupCase{0, 0, -1},
                                         GroupCase{5, 0, -1}, GroupCase{-1, 0, -1}));

struct ColourTextCase {
    std::string text;
    std::int32_t colour;
};

std::ostream &operator<<(std::ostream &out, const ColourTextCase &c)
{
    return out << '"' << c.text << '"';
}

class SavedColour : public testing::TestWithParam<ColourTextCase> {};

TEST_P(SavedColour, ParsesOrKeepsBlack)
{
    SettingsVariables v = Read();
    v.FontColorText = GetParam().text;
    EXPECT_EQ(SettingsToApply(v, Xga, 3).fontColor, GetParam().colour);
}

// Colour names, decimal and $-prefixed hexadecimal are accepted, and unknown or empty text gives
// black. Names ignore case, as clwindow shows; its top bit is set, so it needs the cast and is
// negative as a signed number.
INSTANTIATE_TEST_SUITE_P(Cases, SavedColour,
                         testing::Values(ColourTextCase{"clRed", 0xFF}, ColourTextCase{"255", 0xFF},
                                         ColourTextCase{"$00123456", 0x123456}, ColourTextCase{"0", 0},
                                         ColourTextCase{"red", 0}, ColourTextCase{"", 0},
                                         ColourTextCase{"clwindow", std::int32_t(0x80000005)}));

// The two switches are on only for exactly 1, so 2 counts as off. The messenger mode is a number
// and passes through unchanged.
TEST(ApplySettings, OnlyOneTurnsSwitchesOn)
{
    SettingsVariables v = Read();
    v.isPrivate = 2;
    v.isStayTop = 1;
    v.IsMessage = 5;
    const MainWindowSettings window = SettingsToApply(v, Xga, 3);
    EXPECT_FALSE(window.privateMode);
    EXPECT_TRUE(window.stayOnTop);
    EXPECT_EQ(window.messengerMode, 5);
}

TEST(ApplySettings, BadPlacementCentres)
{
    SettingsVariables v = Read();
    // One number is missing, so the whole text is rejected and a 550 by 450 window is centred:
    // (1024 - 550) / 2 = 237 and (768 - 450) / 2 = 159.
    v.WindowPos = "100,50,600";
    EXPECT_EQ(SettingsToApply(v, Xga, 3).placement, (WindowPlacement{237, 159, 550, 450}));
}

struct OnScreensCase {
    const char *name;
    std::string windowPos;
    WindowPlacement applied;
};

class PlacementOnScreens : public testing::TestWithParam<OnScreensCase> {};

// Two screens side by side; the first has a panel at its top.
const std::vector<WindowPlacement> TwoScreens = {{0, 30, 1024, 738}, {1024, 0, 1280, 1024}};

// Passing the screen areas turns on the fitting. The first covers x 0 to 1023 and y 30 to 767, the
// second x 1024 to 2303 and y 0 to 1023.
TEST_P(PlacementOnScreens, KeepsTheWindowReachable)
{
    SettingsVariables v = Read();
    v.WindowPos = GetParam().windowPos;
    EXPECT_EQ(SettingsToApply(v, Xga, 3, TwoScreens).placement, GetParam().applied);
}

// A window that can be reached stays put, even across both screens. FarRight is pulled back to
// 2304 - 600 = 1704, Tiny grows to 300 by 300, and a title above the panel moves down to y 30. In
// Extremes the distance from the left edge to 0 is 2147483648, one more than a 32-bit int holds.
INSTANTIATE_TEST_SUITE_P(
    ApplySettings, PlacementOnScreens,
    testing::Values(OnScreensCase{"SensibleKeptExactly", "100,50,600,480", {100, 50, 600, 480}},
                    OnScreensCase{"PartlyOffKeptExactly", "800,100,600,480", {800, 100, 600, 480}},
                    OnScreensCase{"OnTheSecondScreen", "1500,600,600,400", {1500, 600, 600, 400}},
                    OnScreensCase{"Huge", "0,0,100000,100000", {1024, 0, 1280, 1024}},
                    OnScreensCase{"Tiny", "100,100,10,-5", {100, 100, 300, 300}},
                    OnScreensCase{"FarRight", "90000,500,600,400", {1704, 500, 600, 400}},
                    OnScreensCase{"AboveTheTop", "100,-2000,600,400", {100, 30, 600, 400}},
                    OnScreensCase{"TitleAbovePanel", "100,-100,600,700", {100, 30, 600, 700}},
                    OnScreensCase{"Extremes", "-2147483648,-2147483648,2147483647,2147483647", {0, 30, 1024, 738}}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(ApplySettings, WithoutScreensThePlacementStays)
{
    SettingsVariables v = Read();
    v.WindowPos = "0,0,100000,100000";
    // Without the list of screens nothing is fitted, so even this oversized window is taken
    // literally.
    EXPECT_EQ(SettingsToApply(v, Xga, 3).placement, (WindowPlacement{0, 0, 100000, 100000}));
}

TEST(CollectSettings, RestoredWindowGivesItsBoundsAndKeepsItsState)
{
    // Collecting a window that is not maximised must not reset the tracked state, so 1 has to
    // survive as well as 0. The negative x is stored as it is.
    for (const std::int32_t tracked : {0, 1}) {
        SettingsVariables v = Read();
        v.TrackedWindowState = tracked;
        MainWindowSettings window = SettingsToApply(v, Xga, 3);
        window.placement = {-8, 30, 700, 520};
        CollectWindowSettings(window, v);
        EXPECT_EQ(v.WindowPos, "-8,30,700,520");
        EXPECT_EQ(v.TrackedWindowState, tracked);
    }
}

TEST(CollectSettings, MaximisedWindowKeepsThePlacementCapturedBefore)
{
    SettingsVariables v = Read();
    v.WindowPos = "10,20,640,480"; // captured before maximising
    MainWindowSettings window = SettingsToApply(v, Xga, 3);
    window.maximised = true;
    // These are the bounds of the full screen. Saving them would lose the size to return to, so
    // only the state changes, to 2.
    window.placement = {0, 0, 1024, 768};
    CollectWindowSettings(window, v);
    EXPECT_EQ(v.WindowPos, "10,20,640,480");
    EXPECT_EQ(v.TrackedWindowState, 2);
}

TEST(CollectSettings, TakesEveryHolder)
{
    SettingsVariables v = Read();
    MainWindowSettings window;
    window.placement = {1, 2, 300, 400};
    window.listWidth = 50;
    window.treeHeight = 40;
    window.fontColor = 0;
    window.messengerMode = 0;
    window.privateMode = false;
    window.stayOnTop = true;
    window.groupIndex = -1;
    window.friendIndex = -1;
    CollectWindowSettings(window, v);
    // Built from Read again, so the sound fields and window states that collecting does not touch
    // are compared too.
    SettingsVariables expected = Read();
    expected.WindowPos = "1,2,300,400";
    expected.TreeWidth = 50;
    expected.TreeHeight = 40;
    // Black is written by its name, not as 0.
    expected.FontColorText = "clBlack";
    expected.IsMessage = 0;
    expected.isPrivate = 0;
    expected.isStayTop = 1;
    // No selection is saved as -1; the fallback to the first group happens when settings are
    // applied, not here.
    expected.TeamIndex = -1;
    expected.FriendIndex = -1;
    EXPECT_TRUE(v == expected);
}

// What is applied comes back unchanged at exit, in every window state.
class RoundTrip : public testing::TestWithParam<std::int32_t> {};

TEST_P(RoundTrip, AppliedSettingsAreCollectedUnchanged)
{
    SettingsVariables v = Read(GetParam());
    // A colour without a name must come back as the same eight hexadecimal digits.
    v.FontColorText = "$00123456";
    v.isStayTop = 1;
    // Unlike a group index, a friend index of -1 is kept on applying, so it survives the trip.
    v.FriendIndex = -1;
    // Copied first because the next line writes into v. With state 2 the position is unchanged
    // because collecting skips it; with 0 and 1 it is written again from the same numbers.
    const SettingsVariables before = v;
    CollectWindowSettings(SettingsToApply(v, Xga, 3), v);
    EXPECT_TRUE(v == before);
}

INSTANTIATE_TEST_SUITE_P(States, RoundTrip, testing::Values(0, 1, 2));

} // namespace
