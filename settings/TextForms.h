#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The text forms the settings file stores: integers, the window placement,
// shortcuts and colours. Texts are UTF-8; every form is ASCII.

// The integer rule: optional leading blanks, then either an optional sign and
// decimal digits that fit a signed 32-bit integer, or a hexadecimal prefix
// ("$", "x", "X", "0x", "0X") and hexadecimal digits that fit 32 bits, taken
// as they are ("$FFFFFFFF" is -1). Nothing may follow; nothing else parses.
std::optional<std::int32_t> ParseInteger(std::string_view text);

// A window's outer bounds in screen pixels.
struct WindowPlacement {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const WindowPlacement &, const WindowPlacement &) = default;
};

struct ScreenSize {
    int width = 0;
    int height = 0;
};

// "left,top,width,height" in plain decimal.
std::string FormatPlacement(const WindowPlacement &placement);
// A 550 x 450 window in the middle of the screen.
WindowPlacement CentredPlacement(ScreenSize screen);
// The placement a placement text gives; the centred one when any of its four
// pieces is missing or fails the integer rule. No range check: bounds off the
// screen stay as they are.
WindowPlacement ApplyWindowPos(std::string_view text, ScreenSize screen);

// Shortcut values: the low byte a Windows virtual-key code, bit 13 Shift,
// bit 14 Ctrl, bit 15 Alt; 0 is none.
inline constexpr std::uint16_t ShortcutShift = 0x2000;
inline constexpr std::uint16_t ShortcutCtrl = 0x4000;
inline constexpr std::uint16_t ShortcutAlt = 0x8000;

// The name of a virtual-key code in shortcut texts; empty for a code without one.
std::string KeyName(std::uint8_t keyCode);
// "Shift+", "Ctrl+", "Alt+" as set, then the key's name, e.g. "Ctrl+Alt+Z";
// empty for 0 and for a key without a name.
std::string FormatShortcut(std::uint16_t shortcut);
// Modifier words ("Shift+", "Ctrl+", "^", "Alt+", any case, any order,
// repeated) and a key name, any case; 0 when no key is named. Keypad digits
// come back as the digits of the main block.
std::uint16_t ParseShortcut(std::string_view text);

// Colour values: 0x00BBGGRR, 0x80000000 + n for system colour n, 0x1FFFFFFF
// none, 0x20000000 the default.

// The colour's identifier ("clRed", "clWindow" ...) or "$" and eight
// upper-case hexadecimal digits.
std::string FormatColour(std::int32_t colour);
// An identifier (any case) or a number by the integer rule; nothing for any
// other text.
std::optional<std::int32_t> ParseColour(std::string_view text);
