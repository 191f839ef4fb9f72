#include "messaging/Protocol.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct ColourCase {
    std::string text;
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
    EXPECT_EQ(EncodePayload(ProbeText()).size(), 31u);
    EXPECT_EQ(EncodePayload(ChatWireText(-5, "大")), "|-|5|/|B4|F3|");
    EXPECT_EQ(DecodePayload("|-|5|/|B4|F3|"), "-5/大");
}

TEST(Protocol, SystemCommandsAndNotices)
{
    EXPECT_EQ(AnswerText("PC1"), "SysCmd:online-PC1");
    EXPECT_EQ(ArrivalText("PC1"), "SysCmd:gonline-PC1");
    EXPECT_EQ(DepartureText("PC1"), "SysCmd:notonline-PC1");
    EXPECT_TRUE(IsSystemCommand("SysCmd:"));
    EXPECT_FALSE(IsSystemCommand("syscmd:isonline"));
    EXPECT_EQ(PresenceNotice("gonline-"), "***刚刚上线");
    EXPECT_EQ(PresenceNotice("isonline"), std::nullopt);
    EXPECT_EQ(PresenceNotice("Online-X"), std::nullopt);
}

} // namespace
