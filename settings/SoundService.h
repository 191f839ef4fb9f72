#pragma once

#include <string>

// Plays alert sounds.
class SoundService {
public:
    virtual ~SoundService() = default;

    // Starts playing the file once and returns at once; a sound still playing
    // from an earlier call is cut off. A file that cannot be played gives the
    // desktop's default alert; without an audio server nothing is heard.
    virtual void PlaySound(const std::string &file) = 0;
};
