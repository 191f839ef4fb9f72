#include "platform/CanberraSound.h"
#include "platform/XcbHotkeys.h"
#include "util/VirtualKeys.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace {

struct KeyCase {
    int qtKey;
    bool keypad;
    std::uint16_t vk;
    std::uint32_t keysym;
};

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
    EXPECT_EQ(VirtualKeyOfQtKey(Qt::Key_Shift, false), 0);
    EXPECT_EQ(VirtualKeyOfQtKey(Qt::Key_unknown, false), 0);
    EXPECT_EQ(KeysymOfVirtualKey(0), 0u);
    EXPECT_EQ(KeysymOfVirtualKey(0xFF), 0u);
    EXPECT_EQ(QtKeyOfVirtualKey(0x5A), Qt::Key_Z);
}

// Offscreen (and Wayland) have no global hotkeys: refused, not crashed.
TEST(XcbHotkeys, RefusedOffX11)
{
    XcbHotkeys hotkeys;
    EXPECT_FALSE(hotkeys.IsAvailable());
    EXPECT_FALSE(hotkeys.RegisterHotKey(1, {'Z', MOD_CONTROL | MOD_ALT}));
    hotkeys.UnregisterHotKey(1);
}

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
    EXPECT_FALSE(Mapped("libcanberra.so"));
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
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    std::printf("no audio server: %s after %lld ms\n", played ? "played" : "silent",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));

    // The service hands each alert to a thread of its own and returns.
    CanberraSound sound;
    sound.PlaySound("/nonexistent/gone.wav");
    sound.PlaySound(std::string(SOURCE_DIR) + "/data/Alter.WAV");
}

TEST(CanberraSound, OlderAlertGivesWayToANewerOne)
{
    CanberraSound::Player player;
    const std::uint64_t older = player.NextAlert();
    player.NextAlert();
    EXPECT_FALSE(player.Play(std::string(SOURCE_DIR) + "/data/Alter.WAV", older));
}

} // namespace

int main(int argc, char *argv[])
{
    // No display and no audio server, as on a build machine.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse");
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
