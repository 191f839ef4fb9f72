#pragma once

#include "util/Unit_Util.h"

#include <functional>

// The platform's system-wide hotkeys for the main window. Several
// combinations may be registered under one identifier at a time.
class HotkeyService {
public:
    virtual ~HotkeyService() = default;

    // Whether this desktop lets a program have a global hotkey at all (a
    // Wayland session without the portal's shortcuts does not).
    virtual bool IsAvailable() const = 0;

    // False when the platform refuses the combination (another program holds
    // it, or the platform has no global hotkeys); nothing is then registered.
    virtual bool RegisterHotKey(int id, HotKeyCombination combination) = 0;
    // Releases every combination registered under id.
    virtual void UnregisterHotKey(int id) = 0;

    // A registered combination was pressed, in whichever program had the focus.
    std::function<void(HotKeyCombination pressed)> OnHotKey;
    // A registration accepted before the desktop could answer was refused
    // after all.
    std::function<void()> OnRefused;
};
