/*
 * Tests the hotkey from its packed 16-bit shortcut value, through registration, to the wording of
 * the refusal notice, with fakes in place of the desktop and the settings. The state table runs a
 * row's steps on a GlobalHotKey, then compares the last result with what is registered, recorded
 * and stored. These three can differ: a refused combination is still recorded, and a page change
 * writes the stored value only when it clears it. The stored value must be in the settings before
 * RegisterStored runs. The last test covers IniDesktopSettings, which keeps the same value as
 * text.
 */
#include "desktop_fakes.h"
#include "settings/GlobalHotKey.h"
#include "settings/IniDesktopSettings.h"
#include "util/Unit_Util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t Shift = 0x2000;
constexpr std::uint16_t Ctrl = 0x4000;
constexpr std::uint16_t Alt = 0x8000;
// 0x4000 | 0x8000 | 0x5A gives 0xC05A: modifiers in the top three bits, the key code below them.
constexpr std::uint16_t CtrlAltZ = Ctrl | Alt | 'Z';
constexpr std::uint16_t CtrlAltX = Ctrl | Alt | 'X';
// The Win32 flags use other bits than the shortcut value: MOD_CONTROL (2) | MOD_ALT (1) is 3, the
// number some cases below write out.
constexpr HotKeyCombination Z{'Z', MOD_CONTROL | MOD_ALT};
constexpr HotKeyCombination X{'X', MOD_CONTROL | MOD_ALT};

struct ShortcutCase {
    std::uint16_t value;
    HotKeyCombination combination;
};

std::ostream &operator<<(std::ostream &os, const ShortcutCase &c)
{
    return os << std::hex << "0x" << c.value << std::dec << " -> " << c.combination;
}

class ShortcutToHotKeyCases : public testing::TestWithParam<ShortcutCase> {};

TEST_P(ShortcutToHotKeyCases, SplitsKeyAndModifiers)
{
    EXPECT_EQ(ShortCutToHotKey(GetParam().value), GetParam().combination);
}

// For example, 0xA07B splits into 0x8000, which becomes MOD_ALT (1), 0x2000, which becomes
// MOD_SHIFT (4), and the key 0x7B, hence {0x7B, 5}.
INSTANTIATE_TEST_SUITE_P(
    Util, ShortcutToHotKeyCases,
    testing::Values(ShortcutCase{CtrlAltZ, {0x5A, 3}}, ShortcutCase{Shift | Alt | 0x7B, {0x7B, 5}},
                    ShortcutCase{Shift | 'A', {0x41, MOD_SHIFT}}, ShortcutCase{Ctrl | 'Q', {0x51, MOD_CONTROL}},
                    ShortcutCase{Shift | Ctrl | Alt | '1', {0x31, 7}}, ShortcutCase{0, {0, 0}},
                    // bits 8 to 12 stay with the key code
                    ShortcutCase{Alt | 0x0141, {0x141, MOD_ALT}}));

// One row of the hotkey's state table: what happens, and what is
// registered and recorded afterwards.
struct HotKeyRow {
    std::string name;
    // Combinations the fake refuses to register, as if another program held them.
    std::vector<HotKeyCombination> taken;
    std::uint16_t stored;
    // Runs after start-up; returns the result of the last step as text.
    std::function<std::string(GlobalHotKey &)> steps;
    std::string result;
    // Compared as a whole vector, so order and count matter too.
    std::vector<HotKeyCombination> registeredAfter;
    // The combination last tried, whether or not it was registered.
    HotKeyCombination recordedAfter;
    std::uint16_t storedAfter;
};

std::ostream &operator<<(std::ostream &os, const HotKeyRow &row)
{
    return os << row.name;
}

// Both overloads use the same words, so a row can expect "accepted" or "refused" whichever call
// came last.
std::string Text(bool accepted)
{
    return accepted ? "accepted" : "refused";
}

std::string Text(GlobalHotKey::PageResult result)
{
    switch (result) {
    case GlobalHotKey::PageResult::Cleared:
        return "cleared";
    case GlobalHotKey::PageResult::Registered:
        return "accepted";
    case GlobalHotKey::PageResult::Refused:
        return "refused";
    }
    // Reached only by a value outside the enumerators above; no row expects it, so the comparison
    // would fail.
    return "?";
}

class HotKeyStateTable : public testing::TestWithParam<HotKeyRow> {};

TEST_P(HotKeyStateTable, RegistrationAndRecordedCombination)
{
    const HotKeyRow &row = GetParam();
    FakeHotkeys hotkeys;
    for (const HotKeyCombination &c : row.taken)
        hotkeys.taken.insert({c.vk, c.modifiers});
    FakeSettings settings;
    settings.hotKey = row.stored;
    GlobalHotKey hotKey(hotkeys, settings);

    // The steps have to run first, since the checks below read the state they leave in the fakes.
    EXPECT_EQ(row.steps(hotKey), row.result);
    EXPECT_EQ(hotkeys.Combinations(), row.registeredAfter);
    EXPECT_EQ(settings.registered, row.recordedAfter);
    EXPECT_EQ(settings.hotKey, row.storedAfter);
    // Registrations share one id, even when X and Z are both held.
    for (const auto &[id, combination] : hotkeys.registered)
        EXPECT_EQ(id, GlobalHotKey::HotKeyId) << combination;
}

std::string Start(GlobalHotKey &h)
{
    return Text(h.RegisterStored());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, HotKeyStateTable,
    testing::Values(
        HotKeyRow{"start_accepted", {}, CtrlAltZ, Start, "accepted", {Z}, Z, CtrlAltZ},
        HotKeyRow{"start_refused", {Z}, CtrlAltZ, Start, "refused", {}, Z, CtrlAltZ},
        // An empty HotKey is registered all the same, with key 0 and no modifiers.
        HotKeyRow{"start_empty", {}, 0, Start, "accepted", {{0, 0}}, {0, 0}, 0},
        HotKeyRow{"page_empty_control",
                  {},
                  CtrlAltZ,
                  [](GlobalHotKey &h) {
                      // Z is registered first so that clearing has something to remove. Clearing
                      // sets the stored value to 0 but leaves Z recorded.
                      h.RegisterStored();
                      return Text(h.ApplyShortcut(0));
                  },
                  "cleared",
                  {},
                  Z,
                  0},
        HotKeyRow{"page_accepted",
                  {},
                  CtrlAltZ,
                  [](GlobalHotKey &h) {
                      // X replaces Z among the registrations and in the record, while the stored
                      // value stays CtrlAltZ.
                      h.RegisterStored();
                      return Text(h.ApplyShortcut(CtrlAltX));
                  },
                  "accepted",
                  {X},
                  X,
                  CtrlAltZ},
        HotKeyRow{"page_refused",
                  {X},
                  CtrlAltZ,
                  [](GlobalHotKey &h) {
                      // Z is given up even though X is then refused, so nothing stays registered
                      // and the record names X.
                      h.RegisterStored();
                      return Text(h.ApplyShortcut(CtrlAltX));
                  },
                  "refused",
                  {},
                  X,
                  CtrlAltZ},
        // The close image adds the stored combination beside the page's.
        HotKeyRow{"close_image_after_page_change",
                  {},
                  CtrlAltZ,
                  [](GlobalHotKey &h) {
                      // The second RegisterStored reads the unchanged stored value, so Z joins X
                      // and the record moves back to Z.
                      h.RegisterStored();
                      h.ApplyShortcut(CtrlAltX);
                      return Text(h.RegisterStored());
                  },
                  "accepted",
                  {X, Z},
                  Z,
                  CtrlAltZ},
        HotKeyRow{"exit",
                  {},
                  CtrlAltZ,
                  [](GlobalHotKey &h) {
                      // Unregister drops the registration but keeps the record and the stored
                      // value.
                      h.RegisterStored();
                      h.Unregister();
                      return std::string("done");
                  },
                  "done",
                  {},
                  Z,
                  CtrlAltZ}),
    [](const auto &p) { return p.param.name; });

TEST(GlobalHotKey, PressCountsOnlyForTheRecordedCombination)
{
    FakeHotkeys hotkeys;
    FakeSettings settings;
    settings.hotKey = CtrlAltZ;
    GlobalHotKey hotKey(hotkeys, settings);
    // These three calls leave X and Z registered but Z recorded, so the checks can tell which of
    // the two Matches goes by.
    hotKey.RegisterStored();
    hotKey.ApplyShortcut(CtrlAltX);
    hotKey.RegisterStored();

    // X stays registered beside Z, but only Z brings the window back.
    EXPECT_TRUE(hotKey.Matches(Z));
    EXPECT_FALSE(hotKey.Matches(X));
    // Modifiers must be equal, not just included: one too few or one too many is no match.
    EXPECT_FALSE(hotKey.Matches({'Z', MOD_CONTROL}));
    EXPECT_FALSE(hotKey.Matches({'Z', MOD_CONTROL | MOD_ALT | MOD_SHIFT}));
}

TEST(GlobalHotKey, RefusedCombinationStaysRecorded)
{
    FakeHotkeys hotkeys;
    // 3 is MOD_CONTROL | MOD_ALT, so this entry is X.
    hotkeys.taken.insert({'X', 3});
    FakeSettings settings;
    GlobalHotKey hotKey(hotkeys, settings);
    hotKey.ApplyShortcut(CtrlAltX);
    EXPECT_TRUE(hotKey.Matches(X));
}

struct RefusedCase {
    const char *name;
    std::uint16_t stored;
    bool desktopAllowsHotkeys;
    // Pieces that must each occur somewhere in the notice, in any order.
    std::vector<std::string> told;
};

class RefusedNoticeCases : public testing::TestWithParam<RefusedCase> {};

// The notice names the key, why it cannot be had, and what to do instead.
TEST_P(RefusedNoticeCases, NamesKeyReasonAndWayOut)
{
    FakeHotkeys hotkeys;
    hotkeys.available = GetParam().desktopAllowsHotkeys;
    FakeSettings settings;
    settings.hotKey = GetParam().stored;
    // No registration is tried first: the notice depends on the stored value and on whether the
    // desktop offers hotkeys.
    const std::string notice = GlobalHotKey(hotkeys, settings).RefusedNotice();
    EXPECT_TRUE(notice.starts_with("快捷键注册失败")) << notice;
    for (const std::string &part : GetParam().told)
        EXPECT_NE(notice.find(part), std::string::npos) << part << " missing from " << notice;
}

INSTANTIATE_TEST_SUITE_P(
    GlobalHotKey, RefusedNoticeCases,
    testing::Values(RefusedCase{"taken", CtrlAltZ, true, {"Ctrl+Alt+Z", "其他程序", "热键设置"}},
                    RefusedCase{"none_stored", 0, true, {"没有设定", "热键设置"}},
                    RefusedCase{"desktop_without_hotkeys", CtrlAltZ, false, {"Ctrl+Alt+Z", "桌面", "通知区域"}}),
    [](const auto &p) { return p.param.name; });

// The settings variables keep HotKey as text: the hotkey works on its value.
TEST(IniDesktopSettings, HotKeyThroughItsText)
{
    SettingsVariables variables;
    // Lower case and Alt before Ctrl: reading accepts both, while writing below gives the fixed
    // form "Ctrl+Alt+X".
    variables.HotKey = "alt+ctrl+z";
    IniDesktopSettings settings(variables);
    EXPECT_EQ(settings.HotKey(), CtrlAltZ);
    settings.SetHotKey(CtrlAltX);
    EXPECT_EQ(variables.HotKey, "Ctrl+Alt+X");
    // 0 means no hotkey and is written as empty text.
    settings.SetHotKey(0);
    EXPECT_EQ(variables.HotKey, "");
    settings.SetHotKeyRegistered(Z);
    EXPECT_EQ(variables.HotKeyVk, 'Z');
    EXPECT_EQ(variables.HotKeyModifiers, 3u);
    settings.SetIsSound(false);
    EXPECT_EQ(variables.IsSound, 0);
    settings.SetIsSound(true);
    EXPECT_EQ(variables.IsSound, 1);
}

} // namespace
