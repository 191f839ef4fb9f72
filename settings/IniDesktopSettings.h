/*
 * Adapts the plain settings variables to the DesktopSettings interface. Each call reads or assigns
 * the variables directly and no copy is kept, so changes made elsewhere to the same variables show
 * at the next read. Most values pass through unchanged; the shortcut and the switches are
 * converted on the way.
 */
#pragma once

#include "settings/DesktopSettings.h"
#include "settings/TextForms.h"
#include "settings/Unit_Ini.h"

// The settings variables of Unit_Ini as the hotkey, the options dialog and
// the alerts use them: HotKey through its shortcut text.
class IniDesktopSettings final : public DesktopSettings {
public:
    // Only a reference is kept: the variables must outlive this object.
    explicit IniDesktopSettings(SettingsVariables &variables) : m_variables(variables) {}

    // The text is parsed anew at each call; SetHotKey writes the text form back.
    std::uint16_t HotKey() const override { return ParseShortcut(m_variables.HotKey); }
    void SetHotKey(std::uint16_t shortcut) override { m_variables.HotKey = FormatShortcut(shortcut); }
    HotKeyCombination HotKeyRegistered() const override
    {
        // Kept apart from HotKey, so the combination last tried can differ from the stored
        // shortcut.
        return {m_variables.HotKeyVk, m_variables.HotKeyModifiers};
    }
    void SetHotKeyRegistered(HotKeyCombination combination) override
    {
        m_variables.HotKeyVk = combination.vk;
        m_variables.HotKeyModifiers = combination.modifiers;
    }
    // Any non-zero number counts as on, while the setter writes just 1 or 0; the other switches
    // follow the same rule.
    bool IsSound() const override { return m_variables.IsSound != 0; }
    void SetIsSound(bool on) override { m_variables.IsSound = on ? 1 : 0; }
    std::string SoundPath() const override { return m_variables.SoundPath; }
    void SetSoundPath(const std::string &path) override { m_variables.SoundPath = path; }
    bool IsNotify() const override { return m_variables.IsNotify != 0; }
    void SetIsNotify(bool on) override { m_variables.IsNotify = on ? 1 : 0; }
    std::string ExtraRanges() const override { return m_variables.ExtraRanges; }
    void SetExtraRanges(const std::string &ranges) override { m_variables.ExtraRanges = ranges; }
    std::string SaveFolder() const override { return m_variables.SaveFolder; }
    void SetSaveFolder(const std::string &folder) override { m_variables.SaveFolder = folder; }
    bool AutoReceive() const override { return m_variables.AutoReceive != 0; }
    void SetAutoReceive(bool on) override { m_variables.AutoReceive = on ? 1 : 0; }

private:
    SettingsVariables &m_variables;
};
