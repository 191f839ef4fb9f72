#pragma once

#include <QDate>
#include <QTime>

#include <functional>
#include <string>

class DatagramChannel;

// What the main window gets from outside: the platform services, so that
// tests can hand it fakes.
struct MainWindowServices {
    DatagramChannel *channel = nullptr; // NMUDP1, opened before the window
    std::function<std::string()> readComputerName;
    // The clock of the transcript's time stamps; the system clock when empty.
    std::function<QTime()> currentTime;
    // The date history blocks are filed under; the system's when empty.
    std::function<QDate()> currentDate = {};
    // Ends the program without asking (leaves the event loop, so the window's
    // destruction still runs); QCoreApplication::exit(0) when empty.
    std::function<void()> quit = {};
};
