#pragma once

#include <functional>
#include <string>

class DatagramChannel;

// What the main window gets from outside: the platform services, so that
// tests can hand it fakes.
struct MainWindowServices {
    DatagramChannel *channel = nullptr; // NMUDP1, opened before the window
    std::function<std::string()> readComputerName;
};
