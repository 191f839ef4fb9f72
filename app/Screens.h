#pragma once

#include "settings/WindowSettings.h"

#include <QRect>

#include <vector>

// The screens as the window's placement rules see them.
ScreenSize PrimaryScreenSize();
std::vector<WindowPlacement> AvailableScreenAreas();
WindowPlacement PlacementOf(const QRect &bounds);
