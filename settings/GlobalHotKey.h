#pragma once

#include "settings/DesktopSettings.h"
#include "settings/HotkeyService.h"

#include <cstdint>
#include <string>

// The system-wide key that brings the main window back. Every registration
// attempt, accepted or not, records its combination in the settings
// (HotKeyVk, HotKeyModifiers); a pressed hotkey counts only when it is that
// combination.
class GlobalHotKey {
public:
    enum class PageResult { Cleared, Registered, Refused };

    GlobalHotKey(HotkeyService &service, DesktopSettings &settings);

    // Registers the stored combination (HotKey) beside whatever is
    // registered: at start, and when the options dialog is closed through
    // its close image. False when the platform refused it.
    bool RegisterStored();
    // A combination chosen in the options dialog takes the place of what is
    // registered. 0 clears HotKey at once and registers nothing.
    PageResult ApplyShortcut(std::uint16_t shortcut);
    void Unregister();
    bool Matches(HotKeyCombination pressed) const;
    // False where the desktop gives no program a global hotkey.
    bool IsAvailable() const;
    // What the user is told when the stored combination cannot be had: the
    // key, why, and where to choose another.
    std::string RefusedNotice() const;

    // The identifier of every registration of the main window.
    static constexpr int HotKeyId = 1;

private:
    bool Register(std::uint16_t shortcut);

    HotkeyService &m_service;
    DesktopSettings &m_settings;
};
