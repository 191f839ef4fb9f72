#pragma once

#include <cstdint>
#include <string>

// Shortcut values keep Windows virtual-key codes, so that settings files
// travel between platforms. One table maps them to X keysyms and Qt keys.

// The X keysym of a virtual-key code; 0 for a code the table lacks.
std::uint32_t KeysymOfVirtualKey(std::uint16_t vk);
// The keysym's name as xkbcommon spells it ("z", "Return", "KP_5", "F12"),
// the key's unshifted symbol; empty for a code the table lacks.
std::string KeysymNameOfVirtualKey(std::uint16_t vk);
// The virtual-key code of a Qt key (keypad: the key is on the numeric
// keypad); 0 for a key the table lacks. Shifted symbols of the US layout
// count as their unshifted keys ("!" as 1).
std::uint16_t VirtualKeyOfQtKey(int key, bool keypad);
// The Qt key of a virtual-key code; 0 for a code the table lacks.
int QtKeyOfVirtualKey(std::uint16_t vk);
