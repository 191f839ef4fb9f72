/*
 * Checks which sound file an alert plays, with fake settings and a fake sound that records the
 * paths it is given. Every SoundCase goes through both PlayAlertSound and AlertSoundFile, so the
 * choice and the playing are held to the same answer.
 */
#include "desktop_fakes.h"
#include "settings/Unit_Sound.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct SoundCase {
    const char *name;
    bool isSound;
    std::string soundPath;
    // Without a value nothing may be played, which is different from an empty path.
    std::optional<std::string> played;
};

// Gives gtest a readable name for a failed case; it would otherwise print the struct's raw bytes.
std::ostream &operator<<(std::ostream &os, const SoundCase &c)
{
    return os << c.name;
}

class AlertSoundChoice : public testing::TestWithParam<SoundCase> {};

TEST_P(AlertSoundChoice, PlaysTheChosenFileOrNothing)
{
    FakeSettings settings;
    settings.isSound = GetParam().isSound;
    settings.soundPath = GetParam().soundPath;
    FakeSound sound;

    PlayAlertSound(sound, settings, "/opt/mirelo");

    EXPECT_EQ(AlertSoundFile(settings, "/opt/mirelo"), GetParam().played);
    if (GetParam().played)
        EXPECT_EQ(sound.played, std::vector<std::string>{*GetParam().played});
    else
        EXPECT_TRUE(sound.played.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, AlertSoundChoice,
    testing::Values(SoundCase{"off", false, "/home/u/ding.wav", std::nullopt},
                    SoundCase{"off_without_path", false, "", std::nullopt},
                    // The program folder's own file, not the one the dialog proposes.
                    SoundCase{"default_file", true, "", "/opt/mirelo/Alter.WAV"},
                    // Played even when it is gone: the platform then gives its default alert.
                    SoundCase{"chosen_file", true, "/home/u/声音/ding.wav", "/home/u/声音/ding.wav"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(AlertSound, EveryAlertStartsItsOwnSound)
{
    // Left at their defaults, which must have the sound switched on for the count of two below.
    FakeSettings settings;
    FakeSound sound;
    PlayAlertSound(sound, settings, "/p");
    PlayAlertSound(sound, settings, "/p");
    EXPECT_EQ(sound.played.size(), 2u);
}

} // namespace
