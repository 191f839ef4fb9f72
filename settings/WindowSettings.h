#pragma once

#include "settings/TextForms.h"
#include "settings/Unit_Ini.h"

#include <cstdint>
#include <vector>

// The settings as the main window holds them while it runs: its placement,
// panel sizes, colour, menu switches and selection. The window only moves
// these values into and out of its controls; what is applied at start and
// collected at exit is decided here.
struct MainWindowSettings {
    WindowPlacement placement;       // the restored (not maximised) bounds
    bool startHidden = false;        // only applied
    bool maximised = false;
    std::int32_t listWidth = 0;      // Panel_List
    std::int32_t treeHeight = 0;     // TreeV_Team
    std::int32_t fontColor = 0;      // colour value of this user's messages
    std::int32_t messengerMode = 0;  // N_Message's tag
    bool privateMode = false;        // N_private
    bool stayOnTop = false;          // N_StayTop
    int groupIndex = -1;             // selected group, -1 for none
    int friendIndex = -1;            // selected friend, -1 for none

    friend bool operator==(const MainWindowSettings &, const MainWindowSettings &) = default;
};

// The smallest window a placement is brought to.
inline constexpr std::int32_t MinPlacementSide = 300;

// A placement within the screens' available areas (each given as a
// placement): no wider or higher than the screen it is on, at least
// MinPlacementSide on each side; a window mostly off every screen, or with its
// title strip out of reach, is moved onto the nearest screen. A placement that
// fits is kept as it is; without any screen nothing changes.
WindowPlacement KeepOnScreens(WindowPlacement placement, const std::vector<WindowPlacement> &screenAreas);

// What the window shows at start. A TeamIndex that names no group selects
// the first group, if there is one; a colour text that is no colour keeps
// black. The placement is kept on the screens' available areas.
MainWindowSettings SettingsToApply(const SettingsVariables &variables, ScreenSize screen, int groupCount,
                                   const std::vector<WindowPlacement> &screenAreas = {});

// Copies what the window holds at exit into the variables. A maximised
// window keeps the placement captured before it was maximised and is
// tracked as maximised; otherwise its bounds are taken and its state stays.
void CollectWindowSettings(const MainWindowSettings &window, SettingsVariables &variables);
