#pragma once

#include <chrono>
#include <functional>

// Lets the event loop run until done() holds or limit has passed, whichever
// comes first; input from the user is held back meanwhile. For the last
// moments of the program, when nothing may hold its end up for long.
void RunEventsUntil(const std::function<bool()> &done, std::chrono::milliseconds limit);
