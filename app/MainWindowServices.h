#pragma once

#include "messaging/PeerSearch.h"

#include <QDate>
#include <QTime>

#include <functional>
#include <string>
#include <vector>

class DatagramChannel;
struct SettingsVariables;
class HotkeyService;
class NotificationService;
class SoundService;
class TrayService;

// What the main window gets from outside: the platform services, so that
// tests can hand it fakes.
struct MainWindowServices {
    DatagramChannel *channel = nullptr; // NMUDP1, opened before the window
    std::function<std::string()> readComputerName;
    // The clock of the transcript's time stamps; the system clock when empty.
    std::function<QTime()> currentTime;
    // Unit_Ini's settings variables, owned by the program, and the settings
    // file they are read from at start and written to at exit. Without them
    // the window keeps its designed look and nothing is read or written.
    SettingsVariables *settings = nullptr;
    std::string settingsFile = {};
    // The desktop's services. Without a tray the window minimises instead of
    // hiding; without a hotkey service or a sound service it does without.
    TrayService *tray = nullptr;
    HotkeyService *hotkey = nullptr;
    SoundService *sound = nullptr;
    // The date history blocks are filed under; the system's when empty.
    std::function<QDate()> currentDate = {};
    // Ends the program without asking (leaves the event loop, so the window's
    // destruction still runs); QCoreApplication::exit(0) when empty.
    std::function<void()> quit = {};
    // This host's addresses, for the lines addressed to it; none when empty.
    std::function<std::vector<std::string>()> ownAddresses = {};
    // Whether a friend's name or address can be reached; not asked when empty.
    std::function<bool(const std::string &entry)> hostFound = {};
    // The desktop's notifications; without them news only blinks in the tray.
    NotificationService *notifications = nullptr;
    // The networks a LAN search probes by broadcast; none when empty.
    std::function<std::vector<LanNetwork>()> lanNetworks = {};
};
