/*
 * Exercises key-code tables, two hotkey back ends and the alert player in a process that has no
 * display, session bus or audio server. main sets that environment before it builds
 * QGuiApplication, and the refusal tests depend on it. The key tests are table-driven: a row goes
 * through the lookup functions and its results are compared with the row's other fields. The first
 * CanberraSound test has to run before any other alert, because it looks for a library that the
 * first Play maps into the process.
 */
#include "platform/CanberraSound.h"
#include "platform/DesktopHotkeys.h"
#include "platform/PortalHotkeys.h"
#include "platform/XcbHotkeys.h"
#include "util/VirtualKeys.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace {

// One row drives two lookups: vk is the expected result of the first and the input of the second.
// Qt::Key_5 with keypad set must give 0x65 and then keysym 0xffb5, while the same Qt key without
// it gives 0x35 and '5'.
struct KeyCase {
    int qtKey;
    bool keypad;
    std::uint16_t vk;
    std::uint32_t keysym;
};

// GoogleTest prints a failing row through this operator. std::hex stays in force on the stream, so
// vk comes out in hex too.
std::ostream &operator<<(std::ostream &os, const KeyCase &c)
{
    return os << std::hex << "Qt key 0x" << c.qtKey << (c.keypad ? " (keypad)" : "") << " -> vk 0x" << c.vk;
}

class VirtualKeyTable : public testing::TestWithParam<KeyCase> {};

TEST_P(VirtualKeyTable, QtKeyAndKeysymOfTheVirtualKey)
{
    const KeyCase &c = GetParam();
    EXPECT_EQ(VirtualKeyOfQtKey(c.qtKey, c.keypad), c.vk);
    EXPECT_EQ(KeysymOfVirtualKey(c.vk), c.keysym);
}

// Letters expect the lower-case keysym although their code is the upper-case one: 0x5A gives 'z'.
// Function keys run in step on both sides: F12 lies 11 above F1 in codes (0x7B - 0x70) and in
// keysyms (0xffc9 - 0xffbe).
INSTANTIATE_TEST_SUITE_P(Platform, VirtualKeyTable,
                         testing::Values(KeyCase{Qt::Key_Z, false, 0x5A, 'z'}, KeyCase{Qt::Key_A, false, 0x41, 'a'},
                                         KeyCase{Qt::Key_5, false, 0x35, '5'},
                                         KeyCase{Qt::Key_5, true, 0x65, 0xffb5},
                                         KeyCase{Qt::Key_F1, false, 0x70, 0xffbe},
                                         KeyCase{Qt::Key_F12, false, 0x7B, 0xffc9},
                                         KeyCase{Qt::Key_F24, false, 0x87, 0xffd5},
                                         KeyCase{Qt::Key_Space, false, 0x20, ' '},
                                         KeyCase{Qt::Key_PageUp, false, 0x21, 0xff55},
                                         KeyCase{Qt::Key_Delete, false, 0x2E, 0xffff},
                                         KeyCase{Qt::Key_Return, false, 0x0D, 0xff0d},
                                         KeyCase{Qt::Key_Minus, false, 0xBD, '-'},
                                         KeyCase{Qt::Key_Minus, true, 0x6D, 0xffad},
                                         // Shift+1 arrives as "!": the key is still 1.
                                         KeyCase{Qt::Key_Exclam, false, 0x31, '1'},
                                         // keypad keys the keypad shares with the main block
                                         KeyCase{Qt::Key_Home, true, 0x24, 0xff50}));

TEST(VirtualKeys, UnknownKeysHaveNoCode)
{
    // Zero means "no such key" in both directions, so an unknown Qt key passed through both
    // lookups still ends as 0.
    EXPECT_EQ(VirtualKeyOfQtKey(Qt::Key_Shift, false), 0);
    EXPECT_EQ(VirtualKeyOfQtKey(Qt::Key_unknown, false), 0);
    EXPECT_EQ(KeysymOfVirtualKey(0), 0u);
    EXPECT_EQ(KeysymOfVirtualKey(0xFF), 0u);
    EXPECT_EQ(QtKeyOfVirtualKey(0x5A), Qt::Key_Z);
}

// An empty trigger stands for a combination that cannot be bound.
struct TriggerCase {
    HotKeyCombination combination;
    std::string trigger;
};

std::ostream &operator<<(std::ostream &os, const TriggerCase &c)
{
    return os << "vk 0x" << std::hex << c.combination.vk << " mod " << c.combination.modifiers;
}

class PortalTriggers : public testing::TestWithParam<TriggerCase> {};

TEST_P(PortalTriggers, ModifiersThenTheUnshiftedKeysym)
{
    // The modifiers are flags and carry no order, so the text has a fixed one: CTRL, ALT, SHIFT.
    // MOD_SHIFT | MOD_CONTROL | MOD_ALT with 'A' gives "CTRL+ALT+SHIFT+a", and the letter stays
    // lower case even with SHIFT.
    EXPECT_EQ(PortalTrigger(GetParam().combination), GetParam().trigger);
}

INSTANTIATE_TEST_SUITE_P(
    Platform, PortalTriggers,
    testing::Values(TriggerCase{{'Z', MOD_CONTROL | MOD_ALT}, "CTRL+ALT+z"},
                    TriggerCase{{'A', MOD_SHIFT | MOD_CONTROL | MOD_ALT}, "CTRL+ALT+SHIFT+a"},
                    TriggerCase{{'7', MOD_ALT}, "ALT+7"}, TriggerCase{{0x70, MOD_CONTROL}, "CTRL+F1"},
                    TriggerCase{{0x87, MOD_SHIFT}, "SHIFT+F24"}, TriggerCase{{0x65, MOD_CONTROL}, "CTRL+KP_5"},
                    TriggerCase{{0x0D, MOD_CONTROL | MOD_ALT}, "CTRL+ALT+Return"},
                    TriggerCase{{0x21, MOD_ALT}, "ALT+Page_Up"}, TriggerCase{{0x20, MOD_CONTROL}, "CTRL+space"},
                    TriggerCase{{0xBD, MOD_CONTROL}, "CTRL+minus"},
                    TriggerCase{{0x6D, MOD_CONTROL}, "CTRL+KP_Subtract"},
                    TriggerCase{{0xDE, MOD_CONTROL}, "CTRL+apostrophe"},
                    // no key, or one the table lacks: nothing the portal could bind
                    TriggerCase{{0, 0}, ""}, TriggerCase{{0xFF, MOD_CONTROL}, ""},
                    TriggerCase{{0x141, MOD_ALT}, ""}));

// Offscreen (and Wayland) have no X11 key grabs: refused, not crashed.
TEST(XcbHotkeys, RefusedOffX11)
{
    XcbHotkeys hotkeys;
    EXPECT_FALSE(hotkeys.IsAvailable());
    EXPECT_FALSE(hotkeys.RegisterHotKey(1, {'Z', MOD_CONTROL | MOD_ALT}));
    // The id was refused above, so this removes something that was not registered; returning
    // normally is the whole check.
    hotkeys.UnregisterHotKey(1);
}

// Off X11 the portal is asked; without a session bus it is absent at once.
TEST(DesktopHotkeys, OffX11ThePortalIsAskedAndWithoutABusNoneIsAvailable)
{
    const std::unique_ptr<HotkeyService> hotkeys = MakeDesktopHotkeys();
    // The cast also gives null for an empty pointer, so this ASSERT protects the dereferences
    // below.
    ASSERT_NE(dynamic_cast<PortalHotkeys *>(hotkeys.get()), nullptr);
    EXPECT_FALSE(hotkeys->IsAvailable());
    EXPECT_FALSE(hotkeys->RegisterHotKey(1, {'Z', MOD_CONTROL | MOD_ALT}));
}

// Searches this process's own memory map for a file name. A part of the line is enough, so a name
// with a version suffix such as "libcanberra.so.0" matches as well.
bool Mapped(const std::string &library)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(library) != std::string::npos)
            return true;
    }
    return false;
}

// Runs before the other alerts of this program: libcanberra and the codecs
// it links stay out of the start, until the first alert opens them.
TEST(CanberraSound, TheFirstAlertOpensTheLibrary)
{
    CanberraSound sound;
    CanberraSound::Player player;
    // Both objects exist by now, so this shows that building them does not load the library.
    EXPECT_FALSE(Mapped("libcanberra.so"));
    // Player is called directly rather than through PlaySound, which works on another thread, so
    // the map can be read as soon as Play returns.
    player.Play(std::string(SOURCE_DIR) + "/data/Alter.WAV", player.NextAlert());
    EXPECT_TRUE(Mapped("libcanberra.so"));
}

// No audio server: libcanberra fails at once and the alert is silent.
TEST(CanberraSound, NoAudioServerReturnsAtOnce)
{
    CanberraSound::Player player;
    const auto start = std::chrono::steady_clock::now();
    const bool played = player.Play(std::string(SOURCE_DIR) + "/data/Alter.WAV", player.NextAlert());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Only the time is checked; whether the alert played is printed and not judged.
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    std::printf("no audio server: %s after %lld ms\n", played ? "played" : "silent",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));

    // The service hands each alert to a thread of its own and returns.
    CanberraSound sound;
    // A missing file and a real one are handed over back to back, and then sound goes out of
    // scope; the test needs this to end without a crash or a hang.
    sound.PlaySound("/nonexistent/gone.wav");
    sound.PlaySound(std::string(SOURCE_DIR) + "/data/Alter.WAV");
}

TEST(CanberraSound, OlderAlertGivesWayToANewerOne)
{
    CanberraSound::Player player;
    // The second NextAlert call makes this number out of date before Play receives it, so Play
    // must report false.
    const std::uint64_t older = player.NextAlert();
    player.NextAlert();
    EXPECT_FALSE(player.Play(std::string(SOURCE_DIR) + "/data/Alter.WAV", older));
}

} // namespace

int main(int argc, char *argv[])
{
    // No display and no audio server, as on a build machine.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The two paths name sockets that do not exist, so a connection attempt fails at once instead
    // of reaching a server of the desktop session.
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
