/*
 * Checks how PeerSearch turns the answers to a network search into rows of found peers, without
 * any network. A search starts with Begin, which takes the probed ranges and the address book;
 * Answered then feeds in one sender address and name at a time, and Rows gives the result. Answers
 * with the same name share a row and add their addresses to it. Rebook marks the rows afresh when
 * the address book changes, and a new Begin drops the old rows.
 */
#include "messaging/PeerSearch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;

struct Answer {
    std::string from;
    std::string name;
};

// Holds the fields of a FoundPeer that the cases compare. Addresses are compared in order, so they
// must come out in the order in which the answers arrived.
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
    // Both filters are set before the first answer, since answers are judged as they arrive.
    search.IsOwnAddress = [](const std::string &a) { return a == "10.0.0.1"; };
    search.IsBlacklisted = [](const std::string &a) { return a == "10.0.0.66"; };
    // The second argument is the address book, which mixes names and addresses; a peer is in the
    // book if either its name or one of its addresses is listed.
    search.Begin({*ParseRange("10.0.0.0/24"), *ParseRange("10.1.2.5-10.1.2.9")}, {"大家", "PCB", "10.1.2.7"});
    for (const Answer &answer : GetParam().answers)
        search.Answered(answer.from, answer.name);
    std::vector<Row> rows;
    for (const FoundPeer &peer : search.Rows())
        rows.push_back({peer.name, peer.addresses, peer.inBook});
    EXPECT_EQ(rows, GetParam().rows);
}

const std::string Long(70, 'x');
// The length is given because the text holds a null character, at which a string built from the
// bare literal would end.
const std::string Controls("PC\x01\x1b[31m\0B\n", 10);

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
        SearchCase{"LongNameWhole", {{"10.0.0.3", Long}}, {{Long, {"10.0.0.3"}, false}}},
        // Rows are peers: names alike in any way but the whole stay apart.
        SearchCase{"SameStartOtherPeers", {{"10.0.0.3", Long + "a"}, {"10.0.0.4", Long + "b"}},
                   {{Long + "a", {"10.0.0.3"}, false}, {Long + "b", {"10.0.0.4"}, false}}},
        SearchCase{"LetterCaseOtherPeers", {{"10.0.0.3", "pcb"}, {"10.0.0.4", "PCB"}},
                   {{"pcb", {"10.0.0.3"}, false}, {"PCB", {"10.0.0.4"}, true}}},
        SearchCase{"ControlCharactersAsReceived", {{"10.0.0.3", Controls}, {"10.0.0.4", "PC"}},
                   {{Controls, {"10.0.0.3"}, false}, {"PC", {"10.0.0.4"}, false}}},
        SearchCase{"EmptyName", {{"10.0.0.4", ""}}, {{"", {"10.0.0.4"}, false}}}),
    [](const auto &p) { return std::string(p.param.name); });

// 250 hosts whose names share their first 64 characters.
TEST(SearchBounds, EveryWholeNameItsOwnRow)
{
    PeerSearch search;
    search.Begin({*ParseRange("10.0.0.0/16")}, {});
    const std::string start(64, 'n');
    for (int i = 0; i < 250; ++i)
        search.Answered(FormatAddress(*ParseAddress("10.0.1.0") + i), start + std::to_string(i));
    ASSERT_EQ(search.Rows().size(), 250U);
    for (const FoundPeer &peer : search.Rows())
        EXPECT_EQ(peer.addresses.size(), 1U) << peer.name;
}

struct RebookCase {
    const char *name;
    std::vector<std::string> book;
    // Indexes of the rows whose mark flipped, so that only those need redrawing.
    std::vector<std::size_t> changed;
    std::vector<bool> inBook;
};

class Rebook : public testing::TestWithParam<RebookCase> {};

// Rows: PCB at 10.0.0.2 and 10.0.0.3, known by name; PCC at 10.0.0.4, new.
TEST_P(Rebook, RowsFollowTheAddressBook)
{
    PeerSearch search;
    search.Begin({*ParseRange("10.0.0.0/24")}, {"大家", "PCB"});
    search.Answered("10.0.0.2", "PCB");
    search.Answered("10.0.0.3", "PCB");
    search.Answered("10.0.0.4", "PCC");
    EXPECT_EQ(search.Rebook(GetParam().book), GetParam().changed);
    std::vector<bool> inBook;
    for (const FoundPeer &peer : search.Rows())
        inBook.push_back(peer.inBook);
    EXPECT_EQ(inBook, GetParam().inBook);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Rebook,
    testing::Values(RebookCase{"Unchanged", {"大家", "PCB"}, {}, {true, false}},
                    RebookCase{"AddedByAddress", {"大家", "PCB", "10.0.0.4"}, {1}, {true, true}},
                    RebookCase{"SecondAddressCounts", {"大家", "10.0.0.3"}, {}, {true, false}},
                    RebookCase{"Deleted", {"大家"}, {0}, {false, false}},
                    RebookCase{"AddedByName", {"PCC"}, {0, 1}, {false, true}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(SearchBounds, AtMost1024RowsAndAFewAddressesEach)
{
    PeerSearch search;
    search.Begin({*ParseRange("10.0.0.0/8")}, {});
    for (int i = 0; i < 1100; ++i)
        search.Answered(FormatAddress(*ParseAddress("10.0.0.1") + i), "PC" + std::to_string(i));
    EXPECT_EQ(search.Rows().size(), PeerSearch::MaxRows);
    // The list is full by now, but an existing row still takes addresses until its own limit.
    for (int i = 0; i < 40; ++i)
        search.Answered(FormatAddress(*ParseAddress("10.1.0.1") + i), "PC0");
    EXPECT_EQ(search.Rows()[0].addresses.size(), PeerSearch::MaxAddressesPerRow);
}

TEST(SearchedInterfaces, NotTheBridgesOfContainersAndMachines)
{
    // A plain bridge such as br0 is searched, while "br-" with a dash, as Docker names its
    // networks, is not; the dash makes the difference.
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
    // Answered returns the index of the row it added or extended. The second address of PCC
    // extends row 0, and repeating it changes nothing, so there is no index.
    EXPECT_EQ(search.Answered("10.0.0.3", "PCC"), 0U);
    EXPECT_EQ(search.Answered("10.0.0.4", "PCC"), 0U);
    EXPECT_EQ(search.Answered("10.0.0.4", "PCC"), std::nullopt);
}

} // namespace
