/*
 * Looks up the alert's file in the settings at each call and hands it to the sound service, which
 * is not called while the sound is off.
 */
#include "settings/Unit_Sound.h"

std::optional<std::string> AlertSoundFile(const DesktopSettings &settings, const std::string &programFolder)
{
    if (!settings.IsSound())
        return std::nullopt;
    const std::string path = settings.SoundPath();
    return path.empty() ? programFolder + "/Alter.WAV" : path;
}

void PlayAlertSound(SoundService &sound, const DesktopSettings &settings, const std::string &programFolder)
{
    if (const auto file = AlertSoundFile(settings, programFolder))
        sound.PlaySound(*file);
}
