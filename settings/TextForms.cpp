/*
 * Converts settings text to values and back: integers, window placements, key shortcuts and
 * colours. ParseInteger is the common base, used for each number of a placement and for a colour
 * that is not a known name. ParseShortcut finds a key by comparing the text with what KeyName
 * gives for each code, so both directions share one set of names. Text that cannot be read gives
 * nullopt for numbers and colours, the centred window for a placement and 0 for a shortcut.
 */
#include "settings/TextForms.h"

#include <array>
#include <limits>

namespace {

char AsciiLower(char c)
{
    // Independent of the locale; bytes outside A to Z, those of UTF-8 sequences included, pass
    // unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

// Removes prefix from text when text begins with it, in any case.
bool TakePrefix(std::string_view &text, std::string_view prefix)
{
    if (text.size() < prefix.size() || !EqualIgnoringCase(text.substr(0, prefix.size()), prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = AsciiLower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Takes the digits as a 32-bit pattern, so the upper half comes out negative: "FFFFFFFF" gives -1.
// Colours with the top bit set, such as "80000005", rely on this.
std::optional<std::int32_t> ParseHex(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Tested after each digit, so value never grows past what 64 bits hold, however long the
        // text; leading zeros do no harm.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::optional<std::int32_t> ParseDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Covers an empty text and a sign standing alone.
    if (text.empty())
        return std::nullopt;
    // The largest magnitude allowed: "-2147483648" is read, "2147483648" is not. It is worked out
    // in 64 bits because the lowest 32-bit number has no positive counterpart in 32 bits.
    const std::int64_t limit = negative ? -std::int64_t(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// Key names the fixed table leaves open: the names the X Window System gives
// the keysym of the key on a US keyboard (XKeysymToString). Codes below 8
// and the generic Shift, Ctrl and Alt codes have none.
struct NamedKey {
    std::uint8_t code;
    std::string_view name;
};

constexpr NamedKey KeyNames[] = {
    {0x08, "BkSp"},
    {0x09, "Tab"},
    {0x0C, "Clear"},
    {0x0D, "Enter"},
    {0x13, "Pause"},
    {0x14, "Caps_Lock"},
    {0x1B, "Esc"},
    {0x20, "Space"},
    {0x21, "PgUp"},
    {0x22, "PgDn"},
    {0x23, "End"},
    {0x24, "Home"},
    {0x25, "Left"},
    {0x26, "Up"},
    {0x27, "Right"},
    {0x28, "Down"},
    {0x29, "Select"},
    {0x2B, "Execute"},
    {0x2C, "Print"},
    {0x2D, "Ins"},
    {0x2E, "Del"},
    {0x2F, "Help"},
    {0x5B, "Super_L"},
    {0x5C, "Super_R"},
    {0x5D, "Menu"},
    {0x5F, "XF86Sleep"},
    {0x6A, "KP_Multiply"},
    {0x6B, "KP_Add"},
    {0x6C, "KP_Separator"},
    {0x6D, "KP_Subtract"},
    {0x6E, "KP_Decimal"},
    {0x6F, "KP_Divide"},
    {0x90, "Num_Lock"},
    {0x91, "Scroll_Lock"},
    {0xA0, "Shift_L"},
    {0xA1, "Shift_R"},
    {0xA2, "Control_L"},
    {0xA3, "Control_R"},
    {0xA4, "Alt_L"},
    {0xA5, "Alt_R"},
    {0xA6, "XF86Back"},
    {0xA7, "XF86Forward"},
    {0xA8, "XF86Reload"},
    {0xA9, "XF86Stop"},
    {0xAA, "XF86Search"},
    {0xAB, "XF86Favorites"},
    {0xAC, "XF86HomePage"},
    {0xAD, "XF86AudioMute"},
    {0xAE, "XF86AudioLowerVolume"},
    {0xAF, "XF86AudioRaiseVolume"},
    {0xB0, "XF86AudioNext"},
    {0xB1, "XF86AudioPrev"},
    {0xB2, "XF86AudioStop"},
    {0xB3, "XF86AudioPlay"},
    {0xB4, "XF86Mail"},
    {0xB5, "XF86AudioMedia"},
    {0xB6, "XF86MyComputer"},
    {0xB7, "XF86Calculator"},
    {0xBA, "semicolon"},
    {0xBB, "equal"},
    {0xBC, "comma"},
    {0xBD, "minus"},
    {0xBE, "period"},
    {0xBF, "slash"},
    {0xC0, "grave"},
    {0xDB, "bracketleft"},
    {0xDC, "backslash"},
    {0xDD, "bracketright"},
    {0xDE, "apostrophe"},
    {0xE2, "less"},
};

struct NamedColour {
    std::string_view name;
    std::uint32_t value;
};

// Red is the lowest byte and blue the third. Each value stands here once, so a name read by
// ParseColour is written back by FormatColour as the same name. The array size must match the
// number of entries: a larger one would add entries without a name, which an empty text would
// match.
constexpr std::array<NamedColour, 49> ColourNames{{
    {"clBlack", 0x00000000},
    {"clMaroon", 0x00000080},
    {"clGreen", 0x00008000},
    {"clOlive", 0x00008080},
    {"clNavy", 0x00800000},
    {"clPurple", 0x00800080},
    {"clTeal", 0x00808000},
    {"clGray", 0x00808080},
    {"clSilver", 0x00C0C0C0},
    {"clRed", 0x000000FF},
    {"clLime", 0x0000FF00},
    {"clYellow", 0x0000FFFF},
    {"clBlue", 0x00FF0000},
    {"clFuchsia", 0x00FF00FF},
    {"clAqua", 0x00FFFF00},
    {"clWhite", 0x00FFFFFF},
    {"clMoneyGreen", 0x00C0DCC0},
    {"clSkyBlue", 0x00F0CAA6},
    {"clCream", 0x00F0FBFF},
    {"clMedGray", 0x00A4A0A0},
    {"clActiveBorder", 0x8000000A},
    {"clActiveCaption", 0x80000002},
    {"clAppWorkSpace", 0x8000000C},
    {"clBackground", 0x80000001},
    {"clBtnFace", 0x8000000F},
    {"clBtnHighlight", 0x80000014},
    {"clBtnShadow", 0x80000010},
    {"clBtnText", 0x80000012},
    {"clCaptionText", 0x80000009},
    {"clDefault", 0x20000000},
    {"clGradientActiveCaption", 0x8000001B},
    {"clGradientInactiveCaption", 0x8000001C},
    {"clGrayText", 0x80000011},
    {"clHighlight", 0x8000000D},
    {"clHighlightText", 0x8000000E},
    {"clInactiveBorder", 0x8000000B},
    {"clInactiveCaption", 0x80000003},
    {"clInactiveCaptionText", 0x80000013},
    {"clInfoBk", 0x80000018},
    {"clInfoText", 0x80000017},
    {"clMenu", 0x80000004},
    {"clMenuText", 0x80000007},
    {"clNone", 0x1FFFFFFF},
    {"clScrollBar", 0x80000000},
    {"cl3DDkShadow", 0x80000015},
    {"cl3DLight", 0x80000016},
    {"clWindow", 0x80000005},
    {"clWindowFrame", 0x80000006},
    {"clWindowText", 0x80000008},
}};

} // namespace

std::optional<std::int32_t> ParseInteger(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // One prefix at most is taken, and all that follows must be hexadecimal: "0x1F" gives 31, "$"
    // alone gives nothing. A sign goes only with decimal numbers, so "-$10" is refused, as are
    // trailing blanks.
    for (const std::string_view prefix : {"$", "0x", "x"}) {
        if (TakePrefix(text, prefix))
            return ParseHex(text);
    }
    return ParseDecimal(text);
}

std::string FormatPlacement(const WindowPlacement &placement)
{
    return std::to_string(placement.left) + ',' + std::to_string(placement.top) + ','
        + std::to_string(placement.width) + ',' + std::to_string(placement.height);
}

// Half of what the window leaves free goes to either side: on a 1920 by 1080 screen left is 685
// and top 315. On a screen smaller than the window they turn negative.
WindowPlacement CentredPlacement(ScreenSize screen)
{
    constexpr int Width = 550;
    constexpr int Height = 450;
    return {(screen.width - Width) / 2, (screen.height - Height) / 2, Width, Height};
}

// All four numbers must be readable; a single bad one gives the centred window, never a mix of
// read and default values.
WindowPlacement ApplyWindowPos(std::string_view text, ScreenSize screen)
{
    std::int32_t values[4] = {};
    for (int i = 0; i < 4; ++i) {
        std::string_view piece = text;
        // The last piece takes all the remaining text, so a fifth number spoils it: "1,2,3,4,5"
        // ends with the piece "4,5", which is no integer.
        if (i < 3) {
            const auto comma = text.find(',');
            // A missing "," leaves an empty piece.
            piece = comma == std::string_view::npos ? std::string_view() : text.substr(0, comma);
            text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
        }
        const auto value = ParseInteger(piece);
        if (!value)
            return CentredPlacement(screen);
        values[i] = *value;
    }
    return {values[0], values[1], values[2], values[3]};
}

std::string KeyName(std::uint8_t keyCode)
{
    // The codes of the digits and of A to Z equal their ASCII characters.
    if ((keyCode >= 0x30 && keyCode <= 0x39) || (keyCode >= 0x41 && keyCode <= 0x5A))
        return std::string(1, static_cast<char>(keyCode));
    // These ten codes share the names "0" to "9" with 0x30 to 0x39.
    if (keyCode >= 0x60 && keyCode <= 0x69)
        return std::string(1, static_cast<char>('0' + keyCode - 0x60));
    // 0x70 gives "F1" and 0x87 gives "F24".
    if (keyCode >= 0x70 && keyCode <= 0x87)
        return 'F' + std::to_string(keyCode - 0x70 + 1);
    for (const NamedKey &named : KeyNames) {
        if (named.code == keyCode)
            return std::string(named.name);
    }
    return {};
}

std::string FormatShortcut(std::uint16_t shortcut)
{
    // The low byte is the key, the bits above it hold the modifiers. Without a named key the
    // result is empty, even when modifiers are set.
    const std::string name = KeyName(static_cast<std::uint8_t>(shortcut & 0xFF));
    if (name.empty())
        return {};
    std::string text;
    if (shortcut & ShortcutShift)
        text += "Shift+";
    if (shortcut & ShortcutCtrl)
        text += "Ctrl+";
    if (shortcut & ShortcutAlt)
        text += "Alt+";
    return text + name;
}

std::uint16_t ParseShortcut(std::string_view text)
{
    std::uint16_t modifiers = 0;
    // Modifiers may come in any order and case, and repeating one changes nothing: "ctrl+shift+f5"
    // and "Shift+^F5" give the same shortcut.
    for (;;) {
        if (TakePrefix(text, "Shift+"))
            modifiers |= ShortcutShift;
        else if (TakePrefix(text, "^") || TakePrefix(text, "Ctrl+"))
            modifiers |= ShortcutCtrl;
        else if (TakePrefix(text, "Alt+"))
            modifiers |= ShortcutAlt;
        else
            break;
    }
    if (text.empty())
        return 0;
    // The lowest code with the name wins, so "5" gives 0x35 and not 0x65, which KeyName also calls
    // "5". Codes below 8 have no name and need no look.
    for (int code = 8; code <= 255; ++code) {
        const std::string name = KeyName(static_cast<std::uint8_t>(code));
        if (!name.empty() && EqualIgnoringCase(name, text))
            return static_cast<std::uint16_t>(modifiers | code);
    }
    return 0;
}

std::string FormatColour(std::int32_t colour)
{
    const auto bits = static_cast<std::uint32_t>(colour);
    for (const NamedColour &named : ColourNames) {
        if (named.value == bits)
            return std::string(named.name);
    }
    // A colour without a name is written with all eight digits, the highest first: 0x123456
    // becomes "$00123456", which ParseColour reads back through ParseInteger.
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text = "$";
    for (int shift = 28; shift >= 0; shift -= 4)
        text += Digits[(bits >> shift) & 0xF];
    return text;
}

std::optional<std::int32_t> ParseColour(std::string_view text)
{
    // A name must match as a whole, without blanks around it; other text is tried as a number, so
    // "clRed", "$FF" and "255" all give 255.
    for (const NamedColour &named : ColourNames) {
        if (EqualIgnoringCase(named.name, text))
            return static_cast<std::int32_t>(named.value);
    }
    return ParseInteger(text);
}
