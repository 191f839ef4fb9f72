#include "util/Unit_Util.h"

namespace {

constexpr char Separator = '|';

char NibbleToChar(unsigned value)
{
    return value < 10 ? static_cast<char>('0' + value) : NibbleSymbols[value - 10];
}

unsigned CharToNibble(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    const auto at = NibbleSymbols.find(c);
    return at == std::string_view::npos ? 0 : static_cast<unsigned>(10 + at);
}

} // namespace

std::string ByteToCode(unsigned char byte)
{
    return {NibbleToChar(byte / 16), NibbleToChar(byte % 16)};
}

unsigned char CodeToByte(std::string_view code)
{
    return static_cast<unsigned char>(CharToNibble(code[0]) * 16 + CharToNibble(code[1]));
}

std::string EncodeText(std::string_view text)
{
    std::string result;
    result.reserve(1 + 3 * text.size());
    result += Separator;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A bare "|" would read as two empty tokens; as a code every decoder,
        // old or new, reads it back.
        if (byte >= 0x80 || c == Separator)
            result += ByteToCode(byte);
        else
            result += c;
        result += Separator;
    }
    return result;
}

std::string DecodeText(std::string_view encoded)
{
    std::string result;
    result.reserve(encoded.size() / 2);
    std::size_t tokenStart = 0;
    // An empty token waiting for the second one of a bare "|".
    bool emptyTokenOpen = false;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != Separator)
            continue;
        const std::string_view token = encoded.substr(tokenStart, i - tokenStart);
        tokenStart = i + 1;
        if (token.empty()) {
            // The leading separator closes no token.
            if (i == 0)
                continue;
            if (emptyTokenOpen)
                result += Separator;
            emptyTokenOpen = !emptyTokenOpen;
            continue;
        }
        // A single empty token stands for nothing.
        emptyTokenOpen = false;
        if (token.size() < 2)
            result += token;
        else
            result += static_cast<char>(CodeToByte(token));
    }
    // A token still open after the last separator is dropped.
    return result;
}

HotKeyCombination ShortCutToHotKey(std::uint16_t value)
{
    constexpr std::uint16_t Shift = 0x2000;
    constexpr std::uint16_t Ctrl = 0x4000;
    constexpr std::uint16_t Alt = 0x8000;
    HotKeyCombination combination{static_cast<std::uint16_t>(value & 0x1FFF), 0};
    if (value & Shift)
        combination.modifiers += MOD_SHIFT;
    if (value & Alt)
        combination.modifiers += MOD_ALT;
    if (value & Ctrl)
        combination.modifiers += MOD_CONTROL;
    return combination;
}
