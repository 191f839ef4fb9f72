#include "messaging/PeerSearch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;

struct Answer {
    std::string from;
    std::string name;
};

struct Row {
    std::string name;
    std::vector<std::string> addresses;
    bool inBook;
    friend bool operator==(const Row &, const Row &) = default;
    friend std::ostream &operator<<(std::ostream &os, const Row &r)
    {
        os << r.name << " [";
        for (const std::string &a : r.addresses)
            os << a << " ";
        return os << "] " << (r.inBook ? "in book" : "new");
    }
};

struct SearchCase {
    const char *name;
    std::vector<Answer> answers;
    std::vector<Row> rows;
};

class Search : public testing::TestWithParam<SearchCase> {};

// Probed: 10.0.0.0/24 by broadcast, 10.1.2.5-10.1.2.9 one by one.
TEST_P(Search, RowsAsAnswersArrive)
{
    PeerSearch search;
    search.IsOwnAddress = [](const std::string &a) { return a == "10.0.0.1"; };
    search.IsBlacklisted = [](const std::string &a) { return a == "10.0.0.66"; };
    search.Begin({*ParseRange("10.0.0.0/24"), *ParseRange("10.1.2.5-10.1.2.9")}, {"大家", "PCB", "10.1.2.7"});
    for (const Answer &answer : GetParam().answers)
        search.Answered(answer.from, answer.name);
    std::vector<Row> rows;
    for (const FoundPeer &peer : search.Rows())
        rows.push_back({peer.name, peer.addresses, peer.inBook});
    EXPECT_EQ(rows, GetParam().rows);
}

const std::string Long(70, 'x');
const std::string Chinese64 = [] {
    std::string text;
    for (int i = 0; i < 65; ++i)
        text += "机";
    return text;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, Search,
    testing::Values(
        SearchCase{"OneRowEach", {{"10.0.0.2", "PCB"}, {"10.1.2.5", "PCC"}},
                   {{"PCB", {"10.0.0.2"}, true}, {"PCC", {"10.1.2.5"}, false}}},
        SearchCase{"TwoInterfacesOneRow", {{"10.0.0.2", "PCB"}, {"10.1.2.6", "PCB"}, {"10.0.0.2", "PCB"}},
                   {{"PCB", {"10.0.0.2", "10.1.2.6"}, true}}},
        SearchCase{"KnownByAddress", {{"10.1.2.7", "PCD"}}, {{"PCD", {"10.1.2.7"}, true}}},
        SearchCase{"NotProbed", {{"10.0.1.2", "PCX"}, {"10.1.2.10", "PCY"}, {"pc", "PCZ"}}, {}},
        SearchCase{"OwnAndBlacklistedNever", {{"10.0.0.1", "ME"}, {"10.0.0.66", "BAD"}}, {}},
        SearchCase{"LongNameCut", {{"10.0.0.3", Long}}, {{std::string(64, 'x'), {"10.0.0.3"}, false}}},
        SearchCase{"CutNeverSplitsACharacter", {{"10.0.0.3", Chinese64}},
                   {{Chinese64.substr(0, 64 * 3), {"10.0.0.3"}, false}}},
        SearchCase{"EmptyName", {{"10.0.0.4", ""}}, {{"", {"10.0.0.4"}, false}}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(SearchBounds, AtMost1024RowsAndAFewAddressesEach)
{
    PeerSearch search;
    search.Begin({*ParseRange("10.0.0.0/8")}, {});
    for (int i = 0; i < 1100; ++i)
        search.Answered(FormatAddress(*ParseAddress("10.0.0.1") + i), "PC" + std::to_string(i));
    EXPECT_EQ(search.Rows().size(), PeerSearch::MaxRows);
    for (int i = 0; i < 40; ++i)
        search.Answered(FormatAddress(*ParseAddress("10.1.0.1") + i), "PC0");
    EXPECT_EQ(search.Rows()[0].addresses.size(), PeerSearch::MaxAddressesPerRow);
}

TEST(SearchedInterfaces, NotTheBridgesOfContainersAndMachines)
{
    for (const char *name : {"eth0", "enp3s0", "wlp2s0", "bond0", "br0", "vpeer-a"})
        EXPECT_TRUE(IsSearchedInterface(name)) << name;
    for (const char *name : {"docker0", "br-3f2a9c", "virbr0", "virbr1-nic"})
        EXPECT_FALSE(IsSearchedInterface(name)) << name;
}

TEST(SearchBounds, ANewSearchStartsEmpty)
{
    PeerSearch search;
    search.Begin({*ParseRange("10.0.0.0/24")}, {});
    EXPECT_EQ(search.Answered("10.0.0.2", "PCB"), 0U);
    search.Begin({*ParseRange("10.0.0.0/24")}, {});
    EXPECT_TRUE(search.Rows().empty());
    EXPECT_EQ(search.Answered("10.0.0.3", "PCC"), 0U);
    EXPECT_EQ(search.Answered("10.0.0.4", "PCC"), 0U);
    EXPECT_EQ(search.Answered("10.0.0.4", "PCC"), std::nullopt);
}

} // namespace
