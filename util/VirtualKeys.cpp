/*
 * Translates between virtual-key codes, X keysyms and Qt keys by scanning one table from the top
 * and taking the first row that matches. Row order therefore decides the answer wherever a code
 * occurs twice. The table is built on the first lookup and not changed afterwards. Names are
 * derived in a second step, from the keysym that the table gives for a code.
 */
#include "util/VirtualKeys.h"

#include <Qt>

#include <array>
#include <vector>

namespace {

struct Key {
    std::uint16_t vk;
    std::uint32_t keysym;
    int qtKey;
    // Tells apart rows with the same Qt key: Qt::Key_5 belongs to 0x35 in the main block and to
    // 0x65 on the keypad.
    bool keypad;
};

std::vector<Key> BuildTable()
{
    // 0x0D stands here twice. The Return row must stay ahead of the Enter row, or lookups by code
    // would give the keypad's keysym 0xff8d.
    std::vector<Key> table{
        {0x08, 0xff08, Qt::Key_Backspace, false},  {0x09, 0xff09, Qt::Key_Tab, false},
        {0x0D, 0xff0d, Qt::Key_Return, false},     {0x0D, 0xff8d, Qt::Key_Enter, true},
        {0x13, 0xff13, Qt::Key_Pause, false},      {0x1B, 0xff1b, Qt::Key_Escape, false},
        {0x20, 0x0020, Qt::Key_Space, false},      {0x21, 0xff55, Qt::Key_PageUp, false},
        {0x22, 0xff56, Qt::Key_PageDown, false},   {0x23, 0xff57, Qt::Key_End, false},
        {0x24, 0xff50, Qt::Key_Home, false},       {0x25, 0xff51, Qt::Key_Left, false},
        {0x26, 0xff52, Qt::Key_Up, false},         {0x27, 0xff53, Qt::Key_Right, false},
        {0x28, 0xff54, Qt::Key_Down, false},       {0x2C, 0xff61, Qt::Key_Print, false},
        {0x2D, 0xff63, Qt::Key_Insert, false},     {0x2E, 0xffff, Qt::Key_Delete, false},
        {0x6A, 0xffaa, Qt::Key_Asterisk, true},    {0x6B, 0xffab, Qt::Key_Plus, true},
        {0x6D, 0xffad, Qt::Key_Minus, true},       {0x6E, 0xffae, Qt::Key_Period, true},
        {0x6F, 0xffaf, Qt::Key_Slash, true},       {0xBA, 0x003b, Qt::Key_Semicolon, false},
        {0xBB, 0x003d, Qt::Key_Equal, false},      {0xBC, 0x002c, Qt::Key_Comma, false},
        {0xBD, 0x002d, Qt::Key_Minus, false},      {0xBE, 0x002e, Qt::Key_Period, false},
        {0xBF, 0x002f, Qt::Key_Slash, false},      {0xC0, 0x0060, Qt::Key_QuoteLeft, false},
        {0xDB, 0x005b, Qt::Key_BracketLeft, false}, {0xDC, 0x005c, Qt::Key_Backslash, false},
        {0xDD, 0x005d, Qt::Key_BracketRight, false}, {0xDE, 0x0027, Qt::Key_Apostrophe, false},
    };
    for (std::uint16_t i = 0; i < 10; ++i) {
        table.push_back({static_cast<std::uint16_t>(0x30 + i), 0x30u + i, Qt::Key_0 + i, false});
        table.push_back({static_cast<std::uint16_t>(0x60 + i), 0xffb0u + i, Qt::Key_0 + i, true});
    }
    // Letters: the keysym of the unshifted key.
    for (std::uint16_t i = 0; i < 26; ++i)
        table.push_back({static_cast<std::uint16_t>(0x41 + i), 0x61u + i, Qt::Key_A + i, false});
    // For i = 11 this adds code 0x7B with keysym 0xffc9, the F12 key.
    for (std::uint16_t i = 0; i < 24; ++i)
        table.push_back({static_cast<std::uint16_t>(0x70 + i), 0xffbeu + i, Qt::Key_F1 + i, false});
    return table;
}

const std::vector<Key> &Table()
{
    // A function-local static is initialized once, even when several threads make the first call
    // together.
    static const std::vector<Key> table = BuildTable();
    return table;
}

// The US layout's shifted symbols and the keys that carry them.
int UnshiftedKey(int key)
{
    // Qt's key values for printable ASCII symbols equal their character codes, so a key can be
    // compared with a char directly.
    static constexpr std::array<std::pair<char, char>, 21> shifted{{
        {'!', '1'}, {'@', '2'}, {'#', '3'}, {'$', '4'}, {'%', '5'}, {'^', '6'}, {'&', '7'},
        {'*', '8'}, {'(', '9'}, {')', '0'}, {'_', '-'}, {'+', '='}, {'{', '['}, {'}', ']'},
        {'|', '\\'}, {':', ';'}, {'"', '\''}, {'<', ','}, {'>', '.'}, {'?', '/'}, {'~', '`'},
    }};
    for (const auto &[symbol, plain] : shifted) {
        if (key == symbol)
            return plain;
    }
    return key;
}

std::string NamedKeysym(std::uint32_t keysym)
{
    // Holds the keysyms that the ranges in KeysymNameOfVirtualKey leave out. A new table row
    // outside those ranges needs an entry here too, or its name comes out empty.
    static constexpr std::array<std::pair<std::uint32_t, const char *>, 34> names{{
        {0xff08, "BackSpace"}, {0xff09, "Tab"},          {0xff0d, "Return"},      {0xff8d, "KP_Enter"},
        {0xff13, "Pause"},     {0xff1b, "Escape"},       {0x0020, "space"},       {0xff55, "Page_Up"},
        {0xff56, "Page_Down"}, {0xff57, "End"},          {0xff50, "Home"},        {0xff51, "Left"},
        {0xff52, "Up"},        {0xff53, "Right"},        {0xff54, "Down"},        {0xff61, "Print"},
        {0xff63, "Insert"},    {0xffff, "Delete"},       {0xffaa, "KP_Multiply"}, {0xffab, "KP_Add"},
        {0xffad, "KP_Subtract"}, {0xffae, "KP_Decimal"}, {0xffaf, "KP_Divide"},   {0x003b, "semicolon"},
        {0x003d, "equal"},     {0x002c, "comma"},        {0x002d, "minus"},       {0x002e, "period"},
        {0x002f, "slash"},     {0x0060, "grave"},        {0x005b, "bracketleft"}, {0x005c, "backslash"},
        {0x005d, "bracketright"}, {0x0027, "apostrophe"},
    }};
    for (const auto &[sym, name] : names) {
        if (sym == keysym)
            return name;
    }
    return {};
}

} // namespace

std::string KeysymNameOfVirtualKey(std::uint16_t vk)
{
    // A code without a row gives keysym 0, which falls through each range below and ends as an
    // empty name.
    const std::uint32_t keysym = KeysymOfVirtualKey(vk);
    if ((keysym >= '0' && keysym <= '9') || (keysym >= 'a' && keysym <= 'z'))
        return std::string(1, static_cast<char>(keysym));
    if (keysym >= 0xffb0 && keysym <= 0xffb9)
        return "KP_" + std::to_string(keysym - 0xffb0);
    // 0x7B has keysym 0xffc9, which is 11 above 0xffbe, so the name is F12.
    if (keysym >= 0xffbe && keysym <= 0xffbe + 23)
        return "F" + std::to_string(keysym - 0xffbe + 1);
    return NamedKeysym(keysym);
}

std::uint32_t KeysymOfVirtualKey(std::uint16_t vk)
{
    for (const Key &k : Table()) {
        if (k.vk == vk)
            return k.keysym;
    }
    return 0;
}

std::uint16_t VirtualKeyOfQtKey(int key, bool keypad)
{
    // The key as given goes first, so a keypad "*" finds its own row, 0x6A. Off the keypad "*" has
    // no row, and its unshifted key "8" gives 0x38. A keypad key that matches neither way, such as
    // an arrow, is looked up again as a main-block key; that second call passes false, so it
    // cannot recurse further.
    for (int candidate : {key, UnshiftedKey(key)}) {
        for (const Key &k : Table()) {
            if (k.qtKey == candidate && k.keypad == keypad)
                return k.vk;
        }
    }
    // Keys the keypad shares with the main block.
    return keypad ? VirtualKeyOfQtKey(key, false) : 0;
}

// The keypad flag is lost here: 0x35 and 0x65 both give Qt::Key_5, so turning the result back into
// a code needs the flag from elsewhere.
int QtKeyOfVirtualKey(std::uint16_t vk)
{
    for (const Key &k : Table()) {
        if (k.vk == vk)
            return k.qtKey;
    }
    return 0;
}
