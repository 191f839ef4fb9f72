#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The escape codec of the wire. Works on bytes: every byte becomes one token
// followed by "|"; bytes below 0x80 stand for themselves, the others and "|"
// itself become a two-character code (high nibble, low nibble). Keeps no state.

// The symbols of the nibble values 10 to 15, in both positions of a code.
inline constexpr std::string_view NibbleSymbols = "ABCDEF";

std::string EncodeText(std::string_view text);
// The inverse of EncodeText; never fails. Also reads a "|" byte in the form
// older encoders write it, bare: after the leading separator, two empty
// tokens in a row stand for one "|" byte.
std::string DecodeText(std::string_view encoded);
std::string ByteToCode(unsigned char byte);
// Reads the first two characters of code; characters that are neither digits
// nor nibble symbols count as 0. code must hold at least two characters.
unsigned char CodeToByte(std::string_view code);

// A global hotkey as the platform registers it: a Windows virtual-key code
// and a modifier mask.
inline constexpr std::uint32_t MOD_ALT = 1;
inline constexpr std::uint32_t MOD_CONTROL = 2;
inline constexpr std::uint32_t MOD_SHIFT = 4;

struct HotKeyCombination {
    std::uint16_t vk = 0;
    std::uint32_t modifiers = 0;

    friend bool operator==(const HotKeyCombination &, const HotKeyCombination &) = default;
};

// The combination of a shortcut value (low byte the key, bit 13 Shift,
// bit 14 Ctrl, bit 15 Alt): the key code is the value without those bits.
HotKeyCombination ShortCutToHotKey(std::uint16_t value);
