#pragma once

#include <functional>

class QWidget;

// Runs action once, after the window's first paint has reached the screen:
// for start-up work the user cannot see yet, which must not hold the first
// frame up.
void AfterFirstPaint(QWidget &window, std::function<void()> action);
