/*
 * Checks the text forms of settings in both directions: integers, window placements, keyboard
 * shortcuts and colours. Tables pair a text with its value, and each table runs through one
 * parametrised test; the stream operators make a failed case readable. The integer forms come back
 * in the later parts, where $64 is a valid placement field and $FF a valid colour. Loops over all
 * 256 key codes check that shortcut texts can be read back and that names do not clash.
 */
#include "settings/TextForms.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace {

// ---- the integer rule ----

struct IntegerCase {
    std::string text;
    // No value means that parsing must fail, so a failure cannot be mistaken for the number 0.
    std::optional<std::int32_t> value;
};

std::ostream &operator<<(std::ostream &out, const IntegerCase &c)
{
    out << '"' << c.text << "\" -> ";
    return c.value ? out << *c.value : out << "fails";
}

class IntegerRule : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerRule, Parses)
{
    EXPECT_EQ(ParseInteger(GetParam().text), GetParam().value);
}

// Blanks or a tab in front, a plus sign and leading zeros are accepted. The last case is far
// longer than any 32-bit number and still gives 1, so the range is judged by the value and not by
// the count of digits.
INSTANTIATE_TEST_SUITE_P(Decimal, IntegerRule,
                         testing::Values(IntegerCase{"0", 0}, IntegerCase{"137", 137}, IntegerCase{"-1", -1},
                                         IntegerCase{"+5", 5}, IntegerCase{"007", 7}, IntegerCase{"  42", 42},
                                         IntegerCase{"\t7", 7}, IntegerCase{"2147483647", 2147483647},
                                         IntegerCase{"-2147483648", INT32_MIN},
                                         IntegerCase{"00000000000000000000001", 1}));

// The prefix may be $, x or 0x, in either case. The digits fill 32 bits as a pattern, so $FFFFFFFF
// is -1 and $80000000 is the smallest integer, although decimal 2147483648 is out of range.
INSTANTIATE_TEST_SUITE_P(Hexadecimal, IntegerRule,
                         testing::Values(IntegerCase{"$80", 128}, IntegerCase{"$FFFFFFFF", -1},
                                         IntegerCase{"$ffffffff", -1}, IntegerCase{"$80000000", INT32_MIN},
                                         IntegerCase{"0x1F", 31}, IntegerCase{"0X1f", 31}, IntegerCase{"x10", 16},
                                         IntegerCase{"X10", 16}, IntegerCase{"$0000000FF", 255},
                                         IntegerCase{" $7B", 123}));

// The whole text has to be used up, so a blank, a letter or a NUL after the digits fails; the last
// case gives its length of 3 to keep that NUL. Hexadecimal takes no sign on either side of the
// prefix, and $100000000 needs a 33rd bit.
INSTANTIATE_TEST_SUITE_P(Failures, IntegerRule,
                         testing::Values(IntegerCase{"", {}}, IntegerCase{" ", {}}, IntegerCase{"abc", {}},
                                         IntegerCase{"2147483648", {}}, IntegerCase{"-2147483649", {}},
                                         IntegerCase{"99999999999999999999", {}}, IntegerCase{"$100000000", {}},
                                         IntegerCase{"$", {}}, IntegerCase{"0x", {}}, IntegerCase{"-$5", {}},
                                         IntegerCase{"+0x5", {}}, IntegerCase{"5 ", {}}, IntegerCase{"5x", {}},
                                         IntegerCase{"1,2", {}}, IntegerCase{"--1", {}}, IntegerCase{"- 1", {}},
                                         IntegerCase{"+", {}}, IntegerCase{"0x-1", {}}, IntegerCase{"$ 5", {}},
                                         IntegerCase{"$G", {}}, IntegerCase{"1.5", {}},
                                         IntegerCase{"\xEF\xBC\x91", {}}, // a full-width digit
                                         IntegerCase{std::string("12\0", 3), {}}));

// ---- window placement text ----

struct PlacementCase {
    std::string text;
    // The screen matters only when the text is not usable and the window is centred instead.
    ScreenSize screen;
    WindowPlacement placement;
};

std::ostream &operator<<(std::ostream &out, const PlacementCase &c)
{
    return out << '"' << c.text << "\" on " << c.screen.width << 'x' << c.screen.height;
}

class PlacementText : public testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementText, GivesBounds)
{
    const WindowPlacement placement = ApplyWindowPos(GetParam().text, GetParam().screen);
    // Compared as text, so a mismatch prints all four numbers. FormatPlacement has a test of its
    // own below.
    EXPECT_EQ(FormatPlacement(placement), FormatPlacement(GetParam().placement));
}

constexpr ScreenSize Xga{1024, 768};
// The default size 550 by 450 in the middle of the screen: (1024 - 550) / 2 = 237 and (768 - 450)
// / 2 = 159.
constexpr WindowPlacement CentredOnXga{237, 159, 550, 450};

// A single bad, absent or extra field discards the whole text and centres the window. Good numbers
// are kept as they are, even 5000,5000, which lies off the screen. Odd differences are cut: (1023
// - 550) / 2 gives 236, and (499 - 550) / 2 gives -25, not -26.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementText,
    testing::Values(PlacementCase{"100,50,600,480", Xga, {100, 50, 600, 480}},
                    PlacementCase{"-10,-20,300,300", Xga, {-10, -20, 300, 300}},
                    PlacementCase{"5000,5000,10,10", Xga, {5000, 5000, 10, 10}},
                    PlacementCase{" 100, 50, 600, 480", Xga, {100, 50, 600, 480}},
                    PlacementCase{"$64,0,600,480", Xga, {100, 0, 600, 480}},
                    PlacementCase{"100,50,600", Xga, CentredOnXga},
                    PlacementCase{"100,50,600,480,1", Xga, CentredOnXga},
                    PlacementCase{"100,50,600,x", Xga, CentredOnXga}, PlacementCase{"", Xga, CentredOnXga},
                    PlacementCase{",50,600,480", Xga, CentredOnXga},
                    PlacementCase{"100,50,600,480 ", Xga, CentredOnXga},
                    PlacementCase{"100;50;600;480", Xga, CentredOnXga},
                    PlacementCase{"", {1023, 767}, {236, 158, 550, 450}},
                    // Division truncates toward zero on a screen smaller than the window.
                    PlacementCase{"", {499, 399}, {-25, -25, 550, 450}}));

TEST(PlacementTextForm, IsFourDecimalsWithoutBlanks)
{
    EXPECT_EQ(FormatPlacement({237, 159, 550, 450}), "237,159,550,450");
    EXPECT_EQ(FormatPlacement({-8, -30, 1040, 800}), "-8,-30,1040,800");
    EXPECT_EQ(FormatPlacement(CentredPlacement(Xga)), "237,159,550,450");
}

// ---- shortcut text ----

constexpr std::uint16_t Shift = ShortcutShift;
constexpr std::uint16_t Ctrl = ShortcutCtrl;
constexpr std::uint16_t Alt = ShortcutAlt;

// The low byte of value is the key code and the modifier bits are added to it. Formatting and
// parsing share this type but have separate tables, because several texts can mean one value.
struct ShortcutCase {
    std::uint16_t value;
    std::string text;
};

std::ostream &operator<<(std::ostream &out, const ShortcutCase &c)
{
    return out << "0x" << std::hex << c.value << " \"" << c.text << '"';
}

class ShortcutFormat : public testing::TestWithParam<ShortcutCase> {};

TEST_P(ShortcutFormat, Formats)
{
    EXPECT_EQ(FormatShortcut(GetParam().value), GetParam().text);
}

// Modifiers come out in the order Shift, Ctrl, Alt, however the value was put together. Function
// keys count up from 0x70, so 0x7B is F12 and 0x87 is F24. Keypad digits lose their origin: 0x65
// gives "5", the same as 0x35.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortcutFormat,
    testing::Values(ShortcutCase{Ctrl | Alt | 0x5A, "Ctrl+Alt+Z"}, ShortcutCase{Shift | Alt | 0x7B, "Shift+Alt+F12"},
                    ShortcutCase{0, ""}, ShortcutCase{Shift | Ctrl | Alt | 0x41, "Shift+Ctrl+Alt+A"},
                    ShortcutCase{Ctrl | Alt | 0x65, "Ctrl+Alt+5"}, ShortcutCase{0x70, "F1"},
                    ShortcutCase{0x87, "F24"}, ShortcutCase{Ctrl | 0x30, "Ctrl+0"}, ShortcutCase{Alt | 0x60, "Alt+0"},
                    ShortcutCase{0x08, "BkSp"}, ShortcutCase{0x09, "Tab"}, ShortcutCase{0x0D, "Enter"},
                    ShortcutCase{0x1B, "Esc"}, ShortcutCase{0x20, "Space"}, ShortcutCase{0x21, "PgUp"},
                    ShortcutCase{0x22, "PgDn"}, ShortcutCase{0x23, "End"}, ShortcutCase{0x24, "Home"},
                    ShortcutCase{0x25, "Left"}, ShortcutCase{0x26, "Up"}, ShortcutCase{0x27, "Right"},
                    ShortcutCase{0x28, "Down"}, ShortcutCase{0x2D, "Ins"}, ShortcutCase{0x2E, "Del"},
                    // Codes outside the fixed table: X keysym names.
                    ShortcutCase{Ctrl | 0xBA, "Ctrl+semicolon"}, ShortcutCase{0x13, "Pause"},
                    ShortcutCase{0x6A, "KP_Multiply"}, ShortcutCase{0xAD, "XF86AudioMute"},
                    // A key without a name empties the whole text.
                    ShortcutCase{Ctrl | Alt | 0x07, ""}, ShortcutCase{Ctrl | 0x10, ""}, ShortcutCase{Ctrl, ""},
                    ShortcutCase{Shift | 0xFF, ""}, ShortcutCase{0x88, ""}));

// The opposite direction, including spellings that FormatShortcut would not write.
class ShortcutParse : public testing::TestWithParam<ShortcutCase> {};

TEST_P(ShortcutParse, Parses)
{
    EXPECT_EQ(ParseShortcut(GetParam().text), GetParam().value);
}

// Case does not matter, ^ stands for Ctrl and a modifier may be repeated. The key has to come last
// and blanks are not skipped, so "Z+Ctrl" and "Ctrl + Z" fail. Failure gives 0, the same value as
// an empty text. The digit 5 is read as 0x35 of the main block, never as the keypad's 0x65.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortcutParse,
    testing::Values(ShortcutCase{Ctrl | Alt | 0x5A, "alt+ctrl+z"}, ShortcutCase{Ctrl | Alt | 0x5A, "Ctrl+Alt+Z"},
                    ShortcutCase{Ctrl | 0x51, "^Q"}, ShortcutCase{0, "Ctrl+"}, ShortcutCase{0, ""},
                    ShortcutCase{Ctrl | Alt | 0x35, "Ctrl+Alt+5"}, ShortcutCase{Shift | 0x41, "shift+SHIFT+a"},
                    ShortcutCase{Alt | Ctrl | 0x2E, "ALT+^DEL"}, ShortcutCase{Shift | Alt | 0x7B, "Shift+Alt+F12"},
                    ShortcutCase{0x87, "f24"}, ShortcutCase{0x20, "space"},
                    ShortcutCase{Ctrl | 0xBA, "Ctrl+Semicolon"}, ShortcutCase{0, "Ctrl+Foo"},
                    ShortcutCase{0, "Ctrl + Z"}, ShortcutCase{0, "Ctrl+Alt+Z "}, ShortcutCase{0, "Z+Ctrl"},
                    ShortcutCase{0, "F25"}, ShortcutCase{0, "Ctrl+^+Alt"}, ShortcutCase{0, "\xE4\xB8\xAD"}));

// Every named key comes back as itself with every set of modifiers, except
// the keypad digits, which come back as the digits of the main block.
TEST(ShortcutRoundTrip, EveryNamedKey)
{
    int named = 0;
    for (int code = 0; code <= 255; ++code) {
        // Adding 0 turns the 16-bit constants into int. The list needs one common type, and the
        // last element is an int already.
        for (const int modifiers : {0, 0 + Shift, 0 + Ctrl, 0 + Alt, Shift | Ctrl | Alt}) {
            const auto value = static_cast<std::uint16_t>(modifiers | code);
            const std::string text = FormatShortcut(value);
            if (text.empty())
                continue;
            ++named;
            // Keypad codes lie 0x30 above the main digits: 0x65 is written as "5" and read back as
            // 0x35.
            const std::uint16_t expected =
                code >= 0x60 && code <= 0x69 ? static_cast<std::uint16_t>(modifiers | (code - 0x30)) : value;
            EXPECT_EQ(ParseShortcut(text), expected) << text;
        }
    }
    // A key is counted once for each of the five modifier sets, so this asks for more than 100
    // named keys. Without it the test would also pass if every text came out empty.
    EXPECT_GT(named, 5 * 100);
}

TEST(ShortcutRoundTrip, NamesAreUniqueApartFromKeypadDigits)
{
    std::set<std::string> names;
    for (int code = 0; code <= 255; ++code) {
        std::string name = KeyName(static_cast<std::uint8_t>(code));
        // Parsing ignores case, so two names that differ only in case would clash. The cast to
        // unsigned char is needed because tolower is undefined for negative values other than EOF.
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name.empty() || (code >= 0x60 && code <= 0x69))
            continue;
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    // Codes 0 to 7 must have no name, so shortcuts with them give an empty text.
    for (int code = 0; code < 8; ++code)
        EXPECT_EQ(KeyName(static_cast<std::uint8_t>(code)), "") << code;
}

// ---- colour text ----

struct ColourCase {
    std::string text;
    // Unsigned, because values such as 0x80000005 do not fit a signed 32-bit integer and the
    // braces would reject the narrowing.
    std::uint32_t value;
};

std::ostream &operator<<(std::ostream &out, const ColourCase &c)
{
    return out << c.text;
}

class ColourIdentifier : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourIdentifier, StandsForItsValueBothWays)
{
    // Keeps the 32 bits and changes only the sign: 0x80000005 becomes -2147483643.
    const auto value = static_cast<std::int32_t>(GetParam().value);
    EXPECT_EQ(FormatColour(value), GetParam().text);
    EXPECT_EQ(ParseColour(GetParam().text), value);
}

// Red is in the lowest byte and blue in the third: clRed is 0xFF and clBlue is 0xFF0000, the
// reverse of the usual RRGGBB order.
INSTANTIATE_TEST_SUITE_P(
    All49, ColourIdentifier,
    testing::Values(
        ColourCase{"clBlack", 0x00000000}, ColourCase{"clMaroon", 0x00000080}, ColourCase{"clGreen", 0x00008000},
        ColourCase{"clOlive", 0x00008080}, ColourCase{"clNavy", 0x00800000}, ColourCase{"clPurple", 0x00800080},
        ColourCase{"clTeal", 0x00808000}, ColourCase{"clGray", 0x00808080}, ColourCase{"clSilver", 0x00C0C0C0},
        ColourCase{"clRed", 0x000000FF}, ColourCase{"clLime", 0x0000FF00}, ColourCase{"clYellow", 0x0000FFFF},
        ColourCase{"clBlue", 0x00FF0000}, ColourCase{"clFuchsia", 0x00FF00FF}, ColourCase{"clAqua", 0x00FFFF00},
        ColourCase{"clWhite", 0x00FFFFFF}, ColourCase{"clMoneyGreen", 0x00C0DCC0},
        ColourCase{"clSkyBlue", 0x00F0CAA6}, ColourCase{"clCream", 0x00F0FBFF}, ColourCase{"clMedGray", 0x00A4A0A0},
        ColourCase{"clActiveBorder", 0x8000000A}, ColourCase{"clActiveCaption", 0x80000002},
        ColourCase{"clAppWorkSpace", 0x8000000C}, ColourCase{"clBackground", 0x80000001},
        ColourCase{"clBtnFace", 0x8000000F}, ColourCase{"clBtnHighlight", 0x80000014},
        ColourCase{"clBtnShadow", 0x80000010}, ColourCase{"clBtnText", 0x80000012},
        ColourCase{"clCaptionText", 0x80000009}, ColourCase{"clDefault", 0x20000000},
        ColourCase{"clGradientActiveCaption", 0x8000001B}, ColourCase{"clGradientInactiveCaption", 0x8000001C},
        ColourCase{"clGrayText", 0x80000011}, ColourCase{"clHighlight", 0x8000000D},
        ColourCase{"clHighlightText", 0x8000000E}, ColourCase{"clInactiveBorder", 0x8000000B},
        ColourCase{"clInactiveCaption", 0x80000003}, ColourCase{"clInactiveCaptionText", 0x80000013},
        ColourCase{"clInfoBk", 0x80000018}, ColourCase{"clInfoText", 0x80000017}, ColourCase{"clMenu", 0x80000004},
        ColourCase{"clMenuText", 0x80000007}, ColourCase{"clNone", 0x1FFFFFFF},
        ColourCase{"clScrollBar", 0x80000000}, ColourCase{"cl3DDkShadow", 0x80000015},
        ColourCase{"cl3DLight", 0x80000016}, ColourCase{"clWindow", 0x80000005},
        ColourCase{"clWindowFrame", 0x80000006}, ColourCase{"clWindowText", 0x80000008}));

struct ColourParseCase {
    std::string text;
    // Any 32-bit number can be a result, -1 included, so failure needs a state of its own.
    std::optional<std::int32_t> value;
};

std::ostream &operator<<(std::ostream &out, const ColourParseCase &c)
{
    return out << '"' << c.text << '"';
}

class ColourParse : public testing::TestWithParam<ColourParseCase> {};

TEST_P(ColourParse, Parses)
{
    EXPECT_EQ(ParseColour(GetParam().text), GetParam().value);
}

// A name is matched in any case, and other text has to follow the integer rule, so "clred", "255"
// and "$FF" all give 0xFF. A name without its cl, a blank at the end or a # in front fails.
INSTANTIATE_TEST_SUITE_P(Cases, ColourParse,
                         testing::Values(ColourParseCase{"clred", 0xFF}, ColourParseCase{"255", 0xFF},
                                         ColourParseCase{"$FF", 0xFF}, ColourParseCase{"CLWINDOW",
                                                                                       std::int32_t(0x80000005)},
                                         ColourParseCase{"0", 0}, ColourParseCase{"-1", -1},
                                         ColourParseCase{"$FFFFFFFF", -1}, ColourParseCase{"red", {}},
                                         ColourParseCase{"", {}}, ColourParseCase{"clRed ", {}},
                                         ColourParseCase{"cl", {}}, ColourParseCase{"#FF0000", {}}));

// Values without a name become $ and eight digits, filled up with zeros. Negative numbers show
// their bit pattern, so -1 gives $FFFFFFFF, and the last check reads such a text back.
TEST(ColourFormat, NumbersWithoutIdentifierAreEightHexDigits)
{
    EXPECT_EQ(FormatColour(0x00123456), "$00123456");
    EXPECT_EQ(FormatColour(-1), "$FFFFFFFF");
    EXPECT_EQ(FormatColour(std::int32_t(0x80000020)), "$80000020");
    EXPECT_EQ(FormatColour(0x00ABCDEF), "$00ABCDEF");
    EXPECT_EQ(ParseColour(FormatColour(0x00ABCDEF)), 0x00ABCDEF);
}

} // namespace
