#pragma once

#include "settings/DesktopSettings.h"
#include "settings/SoundService.h"

#include <optional>
#include <string>

// The file an alert plays: SoundPath, or "Alter.WAV" of the program folder
// when SoundPath is empty; nothing while the alert sound is off.
std::optional<std::string> AlertSoundFile(const DesktopSettings &settings, const std::string &programFolder);

// Starts the alert of one accepted datagram; never waits for the sound.
void PlayAlertSound(SoundService &sound, const DesktopSettings &settings, const std::string &programFolder);
