/*
 * Pins the wire format of chat messages: how a text splits into colour and message, how its
 * GB18030 bytes are framed between pipes, and how presence commands are worded. Fixed examples
 * come first. Then an independent iconv table drives nearly all of Unicode through EncodePayload
 * and DecodePayload, alone and in mixed company, and expects the same UTF-8 back.
 */
#include "messaging/Protocol.h"

#include <gtest/gtest.h>

#include <climits>
#include <iconv.h>
#include <string>
#include <vector>

namespace {

struct ColourCase {
    std::string text;
    // nullopt marks a text that has to be rejected; message is then not looked at.
    std::optional<std::int32_t> colour;
    std::string message;
};

std::ostream &operator<<(std::ostream &os, const ColourCase &c)
{
    return os << c.text;
}

class ChatTexts : public testing::TestWithParam<ColourCase> {};

TEST_P(ChatTexts, SplitAtTheFirstSlashWithASigned32BitColour)
{
    const auto parsed = ParseChatText(GetParam().text);
    ASSERT_EQ(parsed.has_value(), GetParam().colour.has_value());
    if (parsed) {
        EXPECT_EQ(parsed->colour, *GetParam().colour);
        EXPECT_EQ(parsed->text, GetParam().message);
    }
}

// The first slash ends the colour, so "0//" leaves "/" as the message. One sign is allowed and no
// spaces, and 2147483648 fails for being one above INT32_MAX.
INSTANTIATE_TEST_SUITE_P(Protocol, ChatTexts,
                         testing::Values(ColourCase{"255/hi", 255, "hi"}, ColourCase{"0//", 0, "/"},
                                         ColourCase{"+7/x", 7, "x"}, ColourCase{"-1/x", -1, "x"},
                                         ColourCase{"2147483647/x", INT32_MAX, "x"},
                                         ColourCase{"-2147483648/x", INT32_MIN, "x"},
                                         ColourCase{"2147483648/x", std::nullopt, ""},
                                         ColourCase{"/x", std::nullopt, ""}, ColourCase{"+/x", std::nullopt, ""},
                                         ColourCase{"+-1/x", std::nullopt, ""},
                                         ColourCase{" 1/x", std::nullopt, ""},
                                         ColourCase{"1 /x", std::nullopt, ""},
                                         ColourCase{"$FF/x", std::nullopt, ""},
                                         ColourCase{"12", std::nullopt, ""}));

TEST(Protocol, PayloadsAreTheEncodedGb18030Bytes)
{
    EXPECT_EQ(EncodePayload(ProbeText()), "|S|y|s|C|m|d|:|i|s|o|n|l|i|n|e|");
    // 15 characters, each with a pipe before it, and one closing pipe: 15 * 2 + 1 = 31.
    EXPECT_EQ(EncodePayload(ProbeText()).size(), 31u);
    EXPECT_EQ(EncodePayload(ChatWireText(-5, "大")), "|-|5|/|B4|F3|");
    EXPECT_EQ(DecodePayload("|-|5|/|B4|F3|"), "-5/大");
    // 亅 is 81 7C
    EXPECT_EQ(EncodePayload(ChatWireText(255, "a|亅")), "|2|5|5|/|a|7C|81|7C|");
}

TEST(Protocol, ABarePipeOfOlderSendersArrives)
{
    // Between its two separators the second byte stands as a raw "|", not as 7C. The decoder has
    // to take it as data: 81 and 7C together give the one character.
    EXPECT_EQ(DecodePayload("|81|||"), "亅");
    EXPECT_EQ(DecodePayload("|2|5|5|/|a|||b|83|||x|"), "255/a|b億x");
}

// Encodes by hand, so the expected text owes nothing to the code under test. U+5927 takes the
// three-byte branch and gives E5 A4 A7. Surrogates are not checked for; the caller skips them.
std::string Utf8(char32_t c)
{
    if (c < 0x80)
        return {static_cast<char>(c)};
    if (c < 0x800)
        return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    if (c < 0x10000)
        return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
    return {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
}

// Every Unicode scalar value that GB18030 has a code for, as UTF-8; asked of
// iconv directly, not of the program's conversion.
std::vector<std::string> EveryGb18030Character()
{
    iconv_t cd = iconv_open("GB18030", "UTF-32LE");
    // EXPECT, because ASSERT returns without a value and does not compile in a function that
    // returns one.
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::vector<std::string> characters;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        // UTF-32LE puts the low byte first; the top byte is 0 for anything up to 0x10FFFF.
        char in[4] = {static_cast<char>(c), static_cast<char>(c >> 8), static_cast<char>(c >> 16), 0};
        char out[8];
        char *inPtr = in;
        char *outPtr = out;
        std::size_t inLeft = sizeof in;
        std::size_t outLeft = sizeof out;
        // Puts the descriptor back in its initial state, so a character that failed cannot affect
        // the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1))
            characters.push_back(Utf8(c));
    }
    iconv_close(cd);
    return characters;
}

TEST(Protocol, EveryCharacterArrivesWholeAloneAndBetweenOthers)
{
    // There are 1,112,064 scalar values, so the bound below lets at most 63 be absent. It also
    // stops an empty list from passing the loops unnoticed.
    const std::vector<std::string> characters = EveryGb18030Character();
    // All but a few private-use code points that newer GB18030 moved.
    ASSERT_GT(characters.size(), 1'112'000u);
    for (const std::string &c : characters)
        ASSERT_EQ(DecodePayload(EncodePayload(c)), c) << c;

    // Neighbours that the lost "|" byte of a character used to run into.
    const std::vector<std::string> neighbours = {"", "|", "x", "7", "億", "亅", "😀"};
    constexpr std::size_t Block = 256;
    // Blocks keep the texts short enough for a failure to be narrowed down to 256 characters. The
    // neighbour follows the overall index, so its rotation runs on across block borders.
    for (std::size_t first = 0; first < characters.size(); first += Block) {
        std::string text = "|";
        for (std::size_t i = first; i < std::min(first + Block, characters.size()); ++i)
            text += characters[i] + neighbours[i % neighbours.size()];
        ASSERT_EQ(DecodePayload(EncodePayload(text)), text) << "block at " << first;
    }
}

TEST(Protocol, SystemCommandsAndNotices)
{
    EXPECT_EQ(AnswerText("PC1"), "SysCmd:online-PC1");
    EXPECT_EQ(ArrivalText("PC1"), "SysCmd:gonline-PC1");
    EXPECT_EQ(DepartureText("PC1"), "SysCmd:notonline-PC1");
    EXPECT_TRUE(IsSystemCommand("SysCmd:"));
    EXPECT_FALSE(IsSystemCommand("syscmd:isonline"));
    // PresenceNotice gets the command without "SysCmd:". The name after the dash is empty here, so
    // the notice begins straight with the stars.
    EXPECT_EQ(PresenceNotice("gonline-"), "***刚刚上线");
    EXPECT_EQ(PresenceNotice("isonline"), std::nullopt);
    EXPECT_EQ(PresenceNotice("Online-X"), std::nullopt);
}

} // namespace
