#include "settings/WindowSettings.h"

namespace {

constexpr std::int32_t StateHidden = 1;
constexpr std::int32_t StateMaximised = 2;

} // namespace

MainWindowSettings SettingsToApply(const SettingsVariables &variables, ScreenSize screen, int groupCount)
{
    MainWindowSettings window;
    window.placement = ApplyWindowPos(variables.WindowPos, screen);
    window.startHidden = variables.StartupWindowState == StateHidden;
    window.maximised = variables.StartupWindowState == StateMaximised;
    window.listWidth = variables.TreeWidth;
    window.treeHeight = variables.TreeHeight;
    window.fontColor = ParseColour(variables.FontColorText).value_or(0);
    window.messengerMode = variables.IsMessage;
    window.privateMode = variables.isPrivate == 1;
    window.stayOnTop = variables.isStayTop == 1;
    if (variables.TeamIndex >= 0 && variables.TeamIndex < groupCount)
        window.groupIndex = variables.TeamIndex;
    else
        window.groupIndex = groupCount > 0 ? 0 : -1;
    window.friendIndex = variables.FriendIndex;
    return window;
}

void CollectWindowSettings(const MainWindowSettings &window, SettingsVariables &variables)
{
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
