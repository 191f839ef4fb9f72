#pragma once

#include "util/Unit_Util.h"

#include <cstdint>
#include <string>

// The settings variables of the hotkey, the alert sound and the notifications, as the hotkey,
// the options dialog and the alerts use them. HotKey is stored as shortcut
// text; here it is its shortcut value (0 for none).
class DesktopSettings {
public:
    virtual ~DesktopSettings() = default;

    virtual std::uint16_t HotKey() const = 0;
    virtual void SetHotKey(std::uint16_t shortcut) = 0;
    // HotKeyVk and HotKeyModifiers: the combination last handed to the platform.
    virtual HotKeyCombination HotKeyRegistered() const = 0;
    virtual void SetHotKeyRegistered(HotKeyCombination combination) = 0;
    virtual bool IsSound() const = 0;
    virtual void SetIsSound(bool on) = 0;
    virtual std::string SoundPath() const = 0;
    virtual void SetSoundPath(const std::string &path) = 0;
    virtual bool IsNotify() const = 0;
    virtual void SetIsNotify(bool on) = 0;
    // Other subnets to search: ranges joined by ";".
    virtual std::string ExtraRanges() const = 0;
    virtual void SetExtraRanges(const std::string &ranges) = 0;
    // Where received files go; empty: the default folder.
    virtual std::string SaveFolder() const = 0;
    virtual void SetSaveFolder(const std::string &folder) = 0;
    virtual bool AutoReceive() const = 0;
    virtual void SetAutoReceive(bool on) = 0;
};
