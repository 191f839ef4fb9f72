/*
 * Stands in for the desktop with in-memory doubles, so settings code can be tested without a real
 * tray, sound, timer or hotkey. A test sets public fields to choose the answers, hands the object
 * over through its interface, then reads the same fields to see what was done. Most doubles keep a
 * log or a count, which nothing here resets, so a test that reuses an object must allow for
 * earlier calls. The two stream operators give readable values in failure messages.
 */
#pragma once

#include "settings/ChatNotifier.h"
#include "settings/DesktopSettings.h"
#include "settings/HotkeyService.h"
#include "settings/OptionsRules.h"
#include "settings/SoundService.h"
#include "settings/TrayAttention.h"
#include "settings/TrayService.h"

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Both numbers print in the stream's current base, decimal by default: a vk of 'Z' shows as 90.
inline std::ostream &operator<<(std::ostream &os, const HotKeyCombination &c)
{
    return os << "vk " << c.vk << " mod " << c.modifiers;
}

// Global hotkeys as the platform keeps them: several combinations under one
// identifier; combinations other programs hold are refused.
class FakeHotkeys final : public HotkeyService {
public:
    bool IsAvailable() const override { return available; }
    bool RegisterHotKey(int id, HotKeyCombination combination) override
    {
        // Counted before the check, so refused attempts count too; a test can tell a refusal from
        // a call that was never made.
        ++attempts;
        // Only combinations in taken are refused. One already in registered is accepted again and
        // then listed twice.
        if (!available || taken.count({combination.vk, combination.modifiers}))
            return false;
        registered.emplace_back(id, combination);
        return true;
    }

    void UnregisterHotKey(int id) override
    {
        // Drops every combination held under the identifier, however many there are; an unknown
        // identifier changes nothing.
        std::erase_if(registered, [id](const auto &r) { return r.first == id; });
    }

    // In order of registration, without their identifiers.
    std::vector<HotKeyCombination> Combinations() const
    {
        std::vector<HotKeyCombination> combinations;
        for (const auto &r : registered)
            combinations.push_back(r.second);
        return combinations;
    }

    // Filled by the test, as pairs of vk and modifiers in that order; registering never adds to
    // it.
    std::set<std::pair<std::uint16_t, std::uint32_t>> taken;
    std::vector<std::pair<int, HotKeyCombination>> registered;
    int attempts = 0;
    // False: a desktop without global hotkeys, which refuses every one.
    bool available = true;
};

class FakeTray final : public TrayService {
public:
    // Compared by icon and tip together, so a test can match a whole history at once.
    struct State {
        Icon icon;
        std::string tip;
        bool operator==(const State &) const = default;
    };

    bool IsAvailable() const override { return available; }
    void Add(Icon icon, const std::string &tip) override
    {
        shown = true;
        history.push_back({icon, tip});
    }
    void Modify(Icon icon, const std::string &tip) override { history.push_back({icon, tip}); }
    // The history stays, so Current still gives the last icon after removal; shown alone tells
    // that it is gone.
    void Remove() override { shown = false; }

    // Needs at least one Add or Modify before it: back() of an empty vector is undefined.
    State Current() const { return history.back(); }

    bool available = true;
    bool shown = false;
    std::vector<State> history;
};

inline std::ostream &operator<<(std::ostream &os, const FakeTray::State &s)
{
    return os << (s.icon == TrayService::Icon::Application ? "application" : "blank") << " icon, tip " << s.tip;
}

// No time passes here and nothing fires: a test has to make each blink happen itself. Starting an
// active timer again raises starts but leaves it active.
class FakeTimer final : public BlinkTimer {
public:
    void Start() override
    {
        active = true;
        ++starts;
    }
    void Stop() override { active = false; }
    bool IsActive() const override { return active; }

    bool active = false;
    int starts = 0;
};

class FakeSound final : public SoundService {
public:
    void PlaySound(const std::string &file) override { played.push_back(file); }
    std::vector<std::string> played;
};

// The settings variables, HotKey held as its value.
class FakeSettings final : public DesktopSettings {
public:
    std::uint16_t HotKey() const override { return hotKey; }
    void SetHotKey(std::uint16_t shortcut) override { hotKey = shortcut; }
    // Held apart from hotKey: setting either one leaves the other as it was.
    HotKeyCombination HotKeyRegistered() const override { return registered; }
    void SetHotKeyRegistered(HotKeyCombination combination) override { registered = combination; }
    bool IsSound() const override { return isSound; }
    void SetIsSound(bool on) override { isSound = on; }
    std::string SoundPath() const override { return soundPath; }
    void SetSoundPath(const std::string &path) override { soundPath = path; }
    bool IsNotify() const override { return isNotify; }
    void SetIsNotify(bool on) override { isNotify = on; }
    std::string ExtraRanges() const override { return extraRanges; }
    void SetExtraRanges(const std::string &ranges) override { extraRanges = ranges; }
    std::string SaveFolder() const override { return saveFolder; }
    void SetSaveFolder(const std::string &folder) override { saveFolder = folder; }
    bool AutoReceive() const override { return autoReceive; }
    void SetAutoReceive(bool on) override { autoReceive = on; }

    // 0xC05A: 'Z' (0x5A) in the low byte, two flag bits above it.
    std::uint16_t hotKey = 0x4000 | 0x8000 | 'Z';
    HotKeyCombination registered;
    bool isSound = true;
    std::string soundPath;
    bool isNotify = true;
    std::string extraRanges;
    std::string saveFolder;
    bool autoReceive = false;
};

// The options dialog's controls.
class FakeOptionsView final : public OptionsView {
public:
    std::uint16_t HotKeyValue() const override { return hotKey; }
    void SetHotKeyValue(std::uint16_t shortcut) override { hotKey = shortcut; }
    void SetHotKeyAvailable(bool available) override { hotKeyAvailable = available; }
    bool SoundChecked() const override { return soundChecked; }
    void SetSoundChecked(bool checked) override { soundChecked = checked; }
    // Set only through this call; checking the sound box does not change it, so a test sees
    // whether the rules did.
    void SetSoundPathEnabled(bool enabled) override { pathEnabled = enabled; }
    std::string SoundPathText() const override { return path; }
    void SetSoundPathText(const std::string &text) override { path = text; }
    bool NotifyChecked() const override { return notifyChecked; }
    void SetNotifyChecked(bool checked) override { notifyChecked = checked; }
    std::string RangesText() const override { return ranges; }
    void SetRangesText(const std::string &text) override { ranges = text; }
    std::string SaveFolderText() const override { return saveFolder; }
    void SetSaveFolderText(const std::string &text) override { saveFolder = text; }
    bool AutoReceiveChecked() const override { return autoReceive; }
    void SetAutoReceiveChecked(bool checked) override { autoReceive = checked; }
    void SetActivePage(int p) override { page = p; }
    void ShowInfo(const std::string &text) override { infos.push_back(text); }

    std::uint16_t hotKey = 0;
    bool hotKeyAvailable = true;
    bool soundChecked = false;
    bool pathEnabled = false;
    std::string path;
    std::string ranges;
    std::string saveFolder;
    bool autoReceive = false;
    bool notifyChecked = false;
    // -1 until a page is set, so choosing page 0 can be told from choosing none.
    int page = -1;
    std::vector<std::string> infos;
};

// The desktop's notifications: what was shown and how often one was closed.
class FakeNotifications final : public NotificationService {
public:
    void Show(const std::string &summary, const std::string &body) override { shown.push_back({summary, body}); }
    // Counts even when nothing was shown, and leaves the shown texts in place.
    void Close() override { ++closed; }

    std::vector<NotificationText> shown;
    int closed = 0;
};
