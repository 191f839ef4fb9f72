/*
 * Checks how the text of address ranges is parsed, limited, joined and expanded. The Range cases
 * take one range at a time, the Ranges cases a whole list with its total and error text, and the
 * last tests cover the stored form and the expansion into single addresses. Ranges include both
 * their ends, which the expected totals rely on.
 */
#include "messaging/AddressRanges.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Dereferences the parsed address unchecked, so it is only for literals known to be valid.
std::uint32_t A(const char *text)
{
    return *ParseAddress(text);
}

// An expected nullopt means that the text must be refused.
struct RangeCase {
    const char *text;
    std::optional<AddressRange> expected;
};

// Lets GoogleTest show the text of a failed case; without it the struct would be printed as raw
// bytes.
std::ostream &operator<<(std::ostream &os, const RangeCase &c)
{
    return os << '"' << c.text << '"';
}

class Range : public testing::TestWithParam<RangeCase> {};

TEST_P(Range, ParsesNetworksAndFirstLast)
{
    EXPECT_EQ(ParseRange(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Good, Range,
    testing::Values(RangeCase{"10.1.2.0/24", AddressRange{A("10.1.2.1"), A("10.1.2.254")}},
                    RangeCase{"10.1.2.77/24", AddressRange{A("10.1.2.1"), A("10.1.2.254")}},
                    RangeCase{" 10.1.2.0 / 24 ", AddressRange{A("10.1.2.1"), A("10.1.2.254")}},
                    RangeCase{"10.1.2.4/30", AddressRange{A("10.1.2.5"), A("10.1.2.6")}},
                    RangeCase{"10.1.2.4/31", AddressRange{A("10.1.2.4"), A("10.1.2.5")}},
                    RangeCase{"10.1.2.9/32", AddressRange{A("10.1.2.9"), A("10.1.2.9")}},
                    RangeCase{"10.1.0.0/20", AddressRange{A("10.1.0.1"), A("10.1.15.254")}},
                    RangeCase{"10.1.2.1-10.1.2.50", AddressRange{A("10.1.2.1"), A("10.1.2.50")}},
                    RangeCase{"10.1.2.250 - 10.1.3.5", AddressRange{A("10.1.2.250"), A("10.1.3.5")}},
                    RangeCase{"10.1.2.7-10.1.2.7", AddressRange{A("10.1.2.7"), A("10.1.2.7")}},
                    RangeCase{"10.1.2.7", AddressRange{A("10.1.2.7"), A("10.1.2.7")}}));

// Refused are prefixes that are missing, negative, above 32 or no number, addresses without
// exactly four parts up to 255, ranges that run backwards or lack an end, and anything left over
// after a valid beginning.
INSTANTIATE_TEST_SUITE_P(Bad, Range,
                         testing::Values(RangeCase{"", std::nullopt}, RangeCase{"10.1.2.0/33", std::nullopt},
                                         RangeCase{"10.1.2.0/", std::nullopt}, RangeCase{"10.1.2.0/x", std::nullopt},
                                         RangeCase{"10.1.2.0/-1", std::nullopt},
                                         RangeCase{"10.1.2/24", std::nullopt},
                                         RangeCase{"10.1.2.256/24", std::nullopt},
                                         RangeCase{"10.1.2.50-10.1.2.1", std::nullopt},
                                         RangeCase{"10.1.2.1-", std::nullopt}, RangeCase{"-10.1.2.1", std::nullopt},
                                         RangeCase{"10.1.2.1-10.1.2.2-10.1.2.3", std::nullopt},
                                         RangeCase{"pc-1", std::nullopt}, RangeCase{"10.1.2.1/24/8", std::nullopt},
                                         RangeCase{"010.1.2.1.5", std::nullopt},
                                         RangeCase{"1.2.3.4x", std::nullopt}));

struct RangesCase {
    const char *name;
    std::string text;
    std::size_t addresses; // 0 with an error
    // Empty when no error is expected. It must not be null, because the test reads its first
    // character.
    const char *errorPart;
};

class Ranges : public testing::TestWithParam<RangesCase> {};

TEST_P(Ranges, AtMost4096AddressesInAll)
{
    const RangesResult result = ParseRanges(GetParam().text);
    std::size_t total = 0;
    // After an error the list has to be empty, so the total must be 0 even if some of the ranges
    // were good.
    for (const AddressRange &range : result.ranges)
        total += range.Size();
    EXPECT_EQ(total, GetParam().addresses);
    if (*GetParam().errorPart)
        EXPECT_THAT(result.error, HasSubstr(GetParam().errorPart));
    else
        EXPECT_EQ(result.error, "");
}

// The totals: 254 + 10 = 264; a /20 gives 4094, so two more reach the cap of 4096 and three pass
// it. In the last case one bad range voids its good neighbours, and the message quotes it without
// the blanks around it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ranges,
    testing::Values(RangesCase{"Empty", "", 0, ""}, RangesCase{"OnlySeparators", " ; \n;", 0, ""},
                    RangesCase{"Two", "10.1.2.0/24;10.1.3.1-10.1.3.10", 264, ""},
                    RangesCase{"OnePerLine", "10.1.2.0/24\n10.1.3.1-10.1.3.10\n", 264, ""},
                    RangesCase{"ExactlyTheCap", "10.0.0.0/20;10.9.0.1-10.9.0.2", 4096, ""},
                    RangesCase{"OneBeyondTheCap", "10.0.0.0/20;10.9.0.1-10.9.0.3", 0, "最多 4096 个地址"},
                    RangesCase{"OneHugeNetwork", "10.0.0.0/8", 0, "最多 4096 个地址"},
                    RangesCase{"BadOneNamed", "10.1.2.0/24; 10.1.2.x ;10.1.3.0/24", 0, "无效的地址范围：10.1.2.x"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(RangesText, KeptJoinedBySemicolons)
{
    // Line breaks become semicolons, outer blanks go, and the empty pieces from the double line
    // break and the final semicolon are dropped.
    EXPECT_EQ(JoinRanges(" 10.1.2.0/24 \n\n10.1.3.1-10.1.3.9;"), "10.1.2.0/24;10.1.3.1-10.1.3.9");
    EXPECT_EQ(JoinRanges(""), "");
}

TEST(RangesText, EveryAddressInOrder)
{
    // The ranges stay in the order written, though the second lies lower. A range given by first
    // and last address keeps .255 and .0, which only the network form leaves out.
    EXPECT_THAT(RangeAddresses(ParseRanges("10.1.2.254-10.1.3.1;10.0.0.4/31").ranges),
                ElementsAre("10.1.2.254", "10.1.2.255", "10.1.3.0", "10.1.3.1", "10.0.0.4", "10.0.0.5"));
    // The end is the highest 32-bit value: a loop that runs while the address is not above the
    // last one would wrap to 0 and never stop.
    EXPECT_THAT(RangeAddresses(ParseRanges("255.255.255.254-255.255.255.255").ranges),
                ElementsAre("255.255.255.254", "255.255.255.255"));
}

} // namespace
