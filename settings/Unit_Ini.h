#pragma once

#include "settings/TextForms.h"

#include <cstdint>
#include <string>

// The settings variables: the user's settings while the program runs. They
// are read from the settings file once at start and written back once at
// exit; in between they are the only copy. Texts are UTF-8.
struct SettingsVariables {
    // Window state codes: 0 normal, 1 hidden, 2 maximised.
    std::int32_t StartupWindowState = 0; // as read at start
    std::int32_t TrackedWindowState = 0; // kept current while running, written at exit
    std::string WindowPos;               // placement text of the restored bounds
    std::string HotKey;                  // shortcut text; empty: no hotkey
    std::int32_t TreeWidth = 0;          // Panel_List
    std::int32_t TreeHeight = 0;         // TreeV_Team
    std::string FontColorText;           // colour text of this user's messages
    std::int32_t IsMessage = 0;          // messenger mode
    std::int32_t IsSound = 0;            // alert sound
    std::string SoundPath;               // empty: the default sound
    std::int32_t IsNotify = 1;           // desktop notifications of chat messages
    std::int32_t isPrivate = 0;
    std::int32_t isStayTop = 0;
    std::int32_t TeamIndex = 0;          // selected group, -1 for none
    std::int32_t FriendIndex = 0;        // selected friend, -1 for none
    // Other subnets to search, ranges joined by ";" ("Network Option",
    // "ExtraRanges"); written only once set, so other files stay as they were.
    std::string ExtraRanges;
    // Seconds between two rounds of quiet presence probes; read only, so that
    // tests can shorten it ("Network Option", "ProbeIntervalSeconds").
    std::int32_t ProbeIntervalSeconds = 180;
    // Where received files go ("File Option", "SaveFolder"); empty: the
    // default of DefaultSaveFolder. Written only once set.
    std::string SaveFolder;
    // Accept offers of members whose identity is pinned without asking
    // ("File Option", "AutoReceive", 1 or 0). Written only once set.
    std::int32_t AutoReceive = 0;
    // The hotkey as last handed to the platform; derived from HotKey, not stored.
    std::uint16_t HotKeyVk = 0;
    std::uint32_t HotKeyModifiers = 0;

    friend bool operator==(const SettingsVariables &, const SettingsVariables &) = default;
};

inline const std::string SettingsFileName = "Mirelo_Chat.ini";

// The settings file: SettingsFileName, matched without regard to ASCII case,
// in programFolder, or in userFolder when programFolder cannot be written.
std::string LocateSettingsFile(const std::string &programFolder, const std::string &userFolder);
// The settings file of this program: beside it, or in the user's
// configuration folder (~/.config/mirelo-chat). Needs the application object.
std::string ProgramSettingsFile();

struct SettingsReadResult {
    bool ok = true;
    std::string failedKey; // the integer key that failed the integer rule
};

// The folder received files go to when none is chosen: "Mirelo Chat" in the
// user's download folder. Needs the application object.
std::string DefaultSaveFolder();
// variables' SaveFolder, or the default when none is chosen.
std::string SaveFolderOf(const SettingsVariables &variables);

// Reads every key in order into its variable; missing keys give their
// defaults (the window placement's default is centred on screen). Stops at
// the first integer key that fails the integer rule: that variable and the
// later ones keep what they held. Never changes the file.
SettingsReadResult ReadSettings(const std::string &fileName, SettingsVariables &variables, ScreenSize screen);

struct SettingsWriteResult {
    bool ok = true;
    std::string error; // "Unable to write to " and the file name
};

// Writes every key in order, "MinimizeAfterStartUp" from TrackedWindowState;
// the file's other lines stay as they are. The file is replaced at once: on
// failure it keeps its old content.
SettingsWriteResult WriteSettings(const std::string &fileName, const SettingsVariables &variables);
