#pragma once

#include "settings/HotkeyService.h"

#include <memory>

// The global hotkeys of this session: X11 key grabs on X11, where the portal
// is never asked; the portal's shortcuts anywhere else (Wayland).
std::unique_ptr<HotkeyService> MakeDesktopHotkeys();
