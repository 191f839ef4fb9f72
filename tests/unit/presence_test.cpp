/*
 * Tests how Presence decides whether the entries of an address book are online, offline or
 * unknown. Most tests push encoded texts through a real ChatSession with a fake channel and view,
 * so they cover the way from a datagram to the state; others call Presence directly for look-ups
 * and probes. Time comes from a fake clock that stands still until a test moves it. Entries must
 * be tracked before news about them counts, and name entries also need a look-up before their
 * address can be matched.
 */
#include "chat_fakes.h"

#include "messaging/Presence.h"
#include "messaging/Protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <ostream>

// Failures name the state, found by the printer next to PresenceState.
static std::ostream &operator<<(std::ostream &os, PresenceState state)
{
    switch (state) {
    case PresenceState::Online:
        return os << "online";
    case PresenceState::Offline:
        return os << "offline";
    // Leaves the switch for the return at the end, which also covers a value outside the enum.
    case PresenceState::Unknown:
        break;
    }
    return os << "unknown";
}

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

const std::string Me = "PC1";

// Generic, so it serves each case struct here that has a name field; gtest allows only letters,
// digits and underscores in such names.
const auto CaseName = [](const auto &param) { return std::string(param.param.name); };

// The reader captures this, so the clock must outlive the Presence that uses it and must not be
// moved or copied in between.
struct FakeClock {
    Presence::Clock::time_point now{std::chrono::hours(1)};
    Presence::Now Reader()
    {
        return [this] { return now; };
    }
};

// A session whose received datagrams feed the presence of an address book.
class PresenceTest : public testing::Test {
protected:
    PresenceTest()
        : session(channel, view, Me, [](const std::string &ip) { return ip == "10.0.0.66"; })
    {
        session.WatchPresence(presence);
        // Counts the notices, so tests can tell a change that is announced from one that is only
        // recorded.
        presence.Changed = [this] { ++changes; };
        view.friends = {"大家", "10.0.0.2", "PC3", Me};
    }

    void Receive(const std::string &text, const std::string &from)
    {
        // The session is told only the size and the sender; it takes the bytes from the channel,
        // so they have to be there first.
        channel.incoming = EncodePayload(text);
        session.NMUDP1DataReceived(static_cast<int>(channel.incoming.size()), from, 80);
    }

    void Resolve(const std::string &name, const std::string &address)
    {
        // Stands for a whole look-up: the names due are handed out first, then the answer comes
        // in.
        presence.DueLookups();
        presence.Resolved(name, address);
    }

    // Declared before presence, which reads it; presence, channel and view in turn come before the
    // session that uses them.
    FakeClock clock;
    Presence presence{clock.Reader()};
    FakeChannel channel;
    FakeView view;
    ChatSession session;
    int changes = 0;
};

struct SourceCase {
    const char *name;
    std::string text;
    std::string from;
    // Lists the entries that matter for the case, not all that are tracked.
    std::map<std::string, PresenceState> expected;
};

class PresenceSources : public PresenceTest, public testing::WithParamInterface<SourceCase> {};

TEST_P(PresenceSources, DatagramSetsTheMatchingEntries)
{
    // Four kinds of entry: a plain address, a name with a known address, a name never resolved,
    // and an address that is already offline. The last lets a case show a return to online as well
    // as an offline state that must not move.
    presence.Track({"10.0.0.2", "PC3", "pc4", "10.0.0.5"});
    Resolve("PC3", "10.0.0.3");
    presence.Departed("10.0.0.5", {});

    Receive(GetParam().text, GetParam().from);

    for (const auto &[entry, state] : GetParam().expected)
        EXPECT_EQ(presence.StateOf(entry), state) << entry;
}

const PresenceState On = PresenceState::Online;
const PresenceState Off = PresenceState::Offline;
const PresenceState Unknown = PresenceState::Unknown;

INSTANTIATE_TEST_SUITE_P(
    Cases, PresenceSources,
    testing::Values(
        SourceCase{"ChatFromAddress", "0/PC2对大家说：hi", "10.0.0.2", {{"10.0.0.2", On}, {"PC3", Unknown}}},
        SourceCase{"ChatFromLookedUpName", "0/PC3对大家说：hi", "10.0.0.3", {{"PC3", On}, {"10.0.0.2", Unknown}}},
        SourceCase{"ArrivalByNameAnyCase", "SysCmd:gonline-PC4", "10.0.0.44", {{"pc4", On}}},
        SourceCase{"AnswerByName", "SysCmd:online-pc3", "10.0.0.33", {{"PC3", On}}},
        SourceCase{"ProbeFromAddress", "SysCmd:isonline", "10.0.0.2", {{"10.0.0.2", On}}},
        SourceCase{"DepartureByAddress", "SysCmd:notonline-X", "10.0.0.2", {{"10.0.0.2", Off}}},
        SourceCase{"DepartureByName", "SysCmd:notonline-PC3", "10.0.0.99", {{"PC3", Off}, {"10.0.0.2", Unknown}}},
        SourceCase{"ComesBackAfterDeparture", "SysCmd:gonline-PC5", "10.0.0.5", {{"10.0.0.5", On}}},
        SourceCase{"NameMustMatchWhole", "SysCmd:online-PC33", "10.0.0.33", {{"PC3", Unknown}}},
        SourceCase{"AddressMustMatchWhole", "0/x", "10.0.0.20", {{"10.0.0.2", Unknown}}},
        // The name inside a command never stands for an address entry.
        SourceCase{"ThirdHostCannotSwitchAnAddressOff", "SysCmd:notonline-10.0.0.2", "10.0.0.3",
                   {{"10.0.0.2", Unknown}, {"PC3", Off}}},
        SourceCase{"ThirdHostCannotSwitchAnAddressOn", "SysCmd:online-10.0.0.5", "10.0.0.9", {{"10.0.0.5", Off}}},
        SourceCase{"ArrivalNamingAnAddress", "SysCmd:gonline-10.0.0.2", "10.0.0.77", {{"10.0.0.2", Unknown}}},
        SourceCase{"NoMessageIsNothing", "abc", "10.0.0.2", {{"10.0.0.2", Unknown}}},
        SourceCase{"ChatWithoutColour", "x/hi", "10.0.0.2", {{"10.0.0.2", Unknown}}},
        SourceCase{"ChatColourTooLarge", "4294967296/hi", "10.0.0.2", {{"10.0.0.2", Unknown}}},
        SourceCase{"UnknownCommandIsNoSign", "SysCmd:hello", "10.0.0.2", {{"10.0.0.2", Unknown}}},
        SourceCase{"EmptyCommandIsNoSign", "SysCmd:", "10.0.0.2", {{"10.0.0.2", Unknown}}},
        SourceCase{"LongerProbeIsNoSign", "SysCmd:isonline2", "10.0.0.2", {{"10.0.0.2", Unknown}}},
        SourceCase{"AnswerWithoutDashIsNoSign", "SysCmd:online", "10.0.0.2", {{"10.0.0.2", Unknown}}},
        SourceCase{"CommandInAnyCaseIsNoSign", "SysCmd:GONLINE-PC3", "10.0.0.3", {{"PC3", Unknown}}},
        SourceCase{"UnknownCommandLeavesOffline", "SysCmd:hello", "10.0.0.5", {{"10.0.0.5", Off}}},
        SourceCase{"BlacklistedIsNotHeard", "SysCmd:gonline-PC3", "10.0.0.66", {{"PC3", Unknown}}},
        SourceCase{"StrangerChangesNothing", "0/x", "10.0.0.77", {{"10.0.0.77", Unknown}, {"10.0.0.2", Unknown}}}),
    CaseName);

// Bytes that are no text of the protocol, however they decode.
TEST_F(PresenceTest, GarbageIsNoSignOfLife)
{
    presence.Track({"10.0.0.2"});
    // The first text needs its length, since it begins with a null character. The last is 2048
    // separators with nothing between them.
    for (const std::string &bytes : {std::string("\x00\xff\x7f|", 4), std::string("|S|y|s|C|m|d|:|x|"),
                                     std::string("GET / HTTP/1.0\r\n\r\n"), std::string(2048, '|')}) {
        // Put in as raw bytes, not through Receive, which would encode them into a valid payload.
        channel.incoming = bytes;
        session.NMUDP1DataReceived(static_cast<int>(bytes.size()), "10.0.0.2", 80);
    }
    EXPECT_EQ(presence.StateOf("10.0.0.2"), Unknown);
    EXPECT_EQ(changes, 0);
}

struct NameCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> received; // text, from
    std::string expected;
};

class NameOfAddress : public PresenceTest, public testing::WithParamInterface<NameCase> {};

TEST_P(NameOfAddress, IsTheNameItsOwnCommandsGave)
{
    presence.Track({"10.0.0.2", "PC3"});
    // PC3 is found at the very address under test, to show that the name learned there belongs to
    // the address entry and not to the name entry.
    Resolve("PC3", "10.0.0.2");
    for (const auto &[text, from] : GetParam().received)
        Receive(text, from);
    EXPECT_EQ(presence.NameOf("10.0.0.2"), GetParam().expected);
    EXPECT_EQ(presence.NameOf("PC3"), "");
}

// Any of the three commands with a name gives one, even a departure, and a later name replaces an
// earlier one. "SysCmd:online-" carries an empty name and must not wipe out PCB. A name in the
// head of a chat is not taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameOfAddress,
    testing::Values(NameCase{"None", {}, ""}, NameCase{"Answer", {{"SysCmd:online-PCB", "10.0.0.2"}}, "PCB"},
                    NameCase{"Arrival", {{"SysCmd:gonline-PCB", "10.0.0.2"}}, "PCB"},
                    NameCase{"Departure", {{"SysCmd:notonline-PCB", "10.0.0.2"}}, "PCB"},
                    NameCase{"TheLastOne", {{"SysCmd:online-PCB", "10.0.0.2"}, {"SysCmd:online-PCC", "10.0.0.2"}}, "PCC"},
                    NameCase{"KeptOverChatAndProbes",
                             {{"SysCmd:online-PCB", "10.0.0.2"}, {"0/PCX对大家说：hi", "10.0.0.2"},
                              {"SysCmd:isonline", "10.0.0.2"}, {"SysCmd:online-", "10.0.0.2"}},
                             "PCB"},
                    NameCase{"NotFromChatHeads", {{"0/PCX对大家说：hi", "10.0.0.2"}}, ""},
                    NameCase{"NotFromAnotherAddress", {{"SysCmd:online-PCB", "10.0.0.9"}}, ""},
                    NameCase{"NotFromUnknownCommands", {{"SysCmd:onlinePCB", "10.0.0.2"}}, ""}),
    CaseName);

TEST_F(PresenceTest, OnlyTrackedEntriesAreKept)
{
    presence.Track({"10.0.0.2"});
    Receive("SysCmd:gonline-X", "10.0.0.2");
    presence.Track({"PC3"});
    presence.Track({"10.0.0.2", "PC3"});
    EXPECT_EQ(presence.StateOf("10.0.0.2"), Unknown);
    EXPECT_EQ(presence.StateOf("10.0.0.77"), Unknown);
}

// When an entry was last heard is told again only a minute later: a busy
// peer does not change the marks with every datagram.
TEST_F(PresenceTest, ChangedWhenAStateChangesOrAMinuteAfterItWasLastTold)
{
    // The first chat turns the entry from unknown to online and is announced. At 59 seconds the
    // next one only moves LastHeard. At 60 seconds after the announcement the third is announced
    // again, although the peer was heard one second before: the minute runs from the last notice,
    // not from the last datagram.
    presence.Track({"10.0.0.2"});
    EXPECT_EQ(presence.LastHeard("10.0.0.2"), std::nullopt);
    Receive("0/a", "10.0.0.2");
    const auto first = clock.now;
    clock.now += 59s;
    Receive("0/b", "10.0.0.2");
    // From an address without an entry, so it neither announces anything nor leaves a time behind.
    Receive("0/c", "10.0.0.9");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(presence.LastHeard("10.0.0.2"), first + 59s);
    clock.now += 1s;
    Receive("0/d", "10.0.0.2");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(presence.LastHeard("10.0.0.9"), std::nullopt);
}

// A quiet probe round: the probe is sent, then the answer wait runs out.
struct ProbeStep {
    enum Kind { Probe, Wait, Hear, Check } kind;
    // Used by Wait only.
    std::chrono::milliseconds time = 0ms;
};

struct MissedCase {
    const char *name;
    std::vector<ProbeStep> steps;
    PresenceState expected;
};

class MissedProbes : public PresenceTest, public testing::WithParamInterface<MissedCase> {};

TEST_P(MissedProbes, TwoUnansweredProbesMakeOffline)
{
    presence.Track({"10.0.0.2"});
    // Starts the entry as online, so a case that ends online shows that the misses did not
    // suffice.
    Receive("0/hi", "10.0.0.2");
    for (const ProbeStep &step : GetParam().steps) {
        switch (step.kind) {
        case ProbeStep::Probe:
            presence.QuietProbeSent("10.0.0.2");
            break;
        case ProbeStep::Wait:
            clock.now += step.time;
            break;
        case ProbeStep::Hear:
            Receive("SysCmd:online-PC2", "10.0.0.2");
            break;
        case ProbeStep::Check:
            // Misses are counted only here; time that passes does not change a state by itself.
            presence.CheckMissedProbes();
            break;
        }
    }
    EXPECT_EQ(presence.StateOf("10.0.0.2"), GetParam().expected);
}

// Short names so that a case reads as a timeline: {P, W(3s), C} is a probe, three seconds of
// waiting, then a check.
const ProbeStep P{ProbeStep::Probe};
const ProbeStep H{ProbeStep::Hear};
const ProbeStep C{ProbeStep::Check};
ProbeStep W(std::chrono::milliseconds time)
{
    return {ProbeStep::Wait, time};
}

// A probe is missed once it is 3 seconds old with nothing heard since, and two misses in a row
// make the entry offline. In SecondProbeStillWaits the check comes at 3 seconds, when the probes
// are 3 and 2 seconds old: one miss. In ProbesCloserThanTheWait they are 4 and 3 seconds old, so a
// single check counts both. In ProbesFasterThanTheWait the checks at 3 and 4 seconds find one
// each.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissedProbes,
    testing::Values(MissedCase{"OneMissIsNotEnough", {P, W(3s), C}, On},
                    MissedCase{"TwoMissesMakeOffline", {P, W(3s), C, P, W(3s), C}, Off},
                    MissedCase{"WaitNotOverYet", {P, W(3s), C, P, W(2999ms), C}, On},
                    MissedCase{"AnswerInTime", {P, W(3s), C, P, W(1s), H, W(2s), C}, On},
                    MissedCase{"AnythingHeardResetsTheCount", {P, W(3s), C, H, P, W(3s), C}, On},
                    MissedCase{"SecondProbeStillWaits", {P, W(1s), P, W(2s), C}, On},
                    MissedCase{"ProbesCloserThanTheWait", {P, W(1s), P, W(3s), C}, Off},
                    MissedCase{"ProbesFasterThanTheWait", {P, W(1s), P, W(1s), P, W(1s), C, W(1s), C}, Off},
                    MissedCase{"ThreeMissesStayOffline", {P, W(3s), C, P, W(3s), C, P, W(3s), C}, Off}),
    CaseName);

struct QuietCase {
    const char *name;
    bool quietProbe;
    bool userProbe;
    std::chrono::milliseconds answerAfter;
    // Whether the answer shows up for the user as a line, a sound and the tray notice.
    bool notice;
};

class QuietAnswers : public PresenceTest, public testing::WithParamInterface<QuietCase> {};

TEST_P(QuietAnswers, OnlyTheUsersProbeShowsItsAnswers)
{
    presence.Track({"10.0.0.2"});
    // With the window hidden, a loud answer also has to switch the tray notice on.
    view.showing = false;
    if (GetParam().quietProbe)
        presence.QuietProbeSent("10.0.0.2");
    if (GetParam().userProbe)
        session.N_testClick();
    clock.now += GetParam().answerAfter;

    Receive("SysCmd:online-PC2", "10.0.0.2");

    // Holds in each case: a quiet answer is hidden from the user but still counts as a sign of
    // life.
    EXPECT_EQ(presence.StateOf("10.0.0.2"), On);
    EXPECT_EQ(view.lines.size(), GetParam().notice ? 1U : 0U);
    EXPECT_EQ(view.sounds, GetParam().notice ? 1 : 0);
    EXPECT_EQ(view.trayEnabled, GetParam().notice);
}

// The quiet time includes its end: an answer after 3 seconds is still quiet, one after 3001 ms is
// loud. A probe by the user wins over a quiet one to the same address, and an answer nobody asked
// for is shown too.
INSTANTIATE_TEST_SUITE_P(Cases, QuietAnswers,
                         testing::Values(QuietCase{"QuietProbeAnswered", true, false, 1s, false},
                                         QuietCase{"QuietProbeAnsweredAtTheEnd", true, false, 3s, false},
                                         QuietCase{"AnswerTooLate", true, false, 3001ms, true},
                                         QuietCase{"UserProbe", false, true, 1s, true},
                                         QuietCase{"UserProbeBesideAQuietOne", true, true, 1s, true},
                                         QuietCase{"NoProbe", false, false, 0s, true}),
                         CaseName);

TEST_F(PresenceTest, QuietProbeToOneAddressLeavesOthersLoud)
{
    presence.QuietProbeSent("10.0.0.2");
    Receive("SysCmd:online-PC9", "10.0.0.9");
    EXPECT_THAT(view.lines, testing::SizeIs(1));
}

TEST_F(PresenceTest, SearchAnswersAreQuietWhileTheSearchWaits)
{
    std::vector<std::string> answers;
    session.AnswerReceived = [&](const std::string &from, const std::string &name) {
        answers.push_back(from + " " + name);
    };
    // Unlike a quiet probe this names no address, so answers from any sender are quiet for the
    // next 3 seconds.
    presence.SearchProbeSent();
    clock.now += 3s;
    Receive("SysCmd:online-PC9", "10.0.0.9");
    EXPECT_THAT(view.lines, IsEmpty());
    EXPECT_EQ(view.sounds, 0);
    clock.now += 1ms;
    Receive("SysCmd:online-PC8", "10.0.0.8");
    EXPECT_THAT(view.lines, testing::SizeIs(1));
    // The callback gets both answers, the quiet one and the loud one; only what the user sees
    // differs.
    EXPECT_THAT(answers, ElementsAre("10.0.0.9 PC9", "10.0.0.8 PC8"));
}

// Its own broadcast comes back while it searches; the user's probe of a
// group that holds this host still gets this host's answer.
TEST_F(PresenceTest, OwnProbeIsNotAnsweredWhileSearching)
{
    session.IsOwnAddress = [](const std::string &address) { return address == "10.0.0.1"; };
    const FakeChannel::Sent ownAnswer{"10.0.0.1", 80, EncodePayload("SysCmd:online-PC1")};
    presence.SearchProbeSent();
    Receive("SysCmd:isonline", "10.0.0.1");
    EXPECT_THAT(channel.sent, IsEmpty());
    // Only the host's own probe is ignored during the search; another host still gets its answer.
    Receive("SysCmd:isonline", "10.0.0.2");
    EXPECT_THAT(channel.sent, ElementsAre(FakeChannel::Sent{"10.0.0.2", 80, EncodePayload("SysCmd:online-PC1")}));
    channel.sent.clear();
    // One millisecond past the 3-second wait, from when the own address is answered like any
    // other.
    clock.now += 3s + 1ms;
    Receive("SysCmd:isonline", "10.0.0.1");
    EXPECT_THAT(channel.sent, ElementsAre(ownAnswer));
    EXPECT_EQ(view.sounds, 0);
}

TEST_F(PresenceTest, LookupsAreDueEveryFiveMinutes)
{
    presence.Track({"10.0.0.2", "PC3", "PC4"});
    EXPECT_THAT(presence.DueLookups(), ElementsAre("PC3", "PC4"));
    presence.Resolved("PC3", "10.0.0.3");
    clock.now += 299s;
    // PC4 got no answer, yet it is not handed out again before the 300 seconds are over; the time
    // runs from the handing out.
    EXPECT_THAT(presence.DueLookups(), IsEmpty());
    EXPECT_EQ(presence.AddressOf("PC3"), "10.0.0.3");
    EXPECT_EQ(presence.AddressOf("PC4"), std::nullopt);
    clock.now += 1s;
    EXPECT_THAT(presence.DueLookups(), ElementsAre("PC3", "PC4"));
    // The old address serves until the new answer.
    EXPECT_EQ(presence.AddressOf("PC3"), "10.0.0.3");
    // An empty address means not found, and it removes the old one.
    presence.Resolved("PC3", "");
    EXPECT_EQ(presence.AddressOf("PC3"), std::nullopt);
}

// A name no look-up finds is shown as such until a look-up finds it; its
// first look-up still running says nothing yet.
TEST_F(PresenceTest, ANameNotFoundIsToldUntilFound)
{
    int markChanges = 0;
    // Replaces the fixture's counter, so only notices from this point on are counted here.
    presence.Changed = [&markChanges] { ++markChanges; };
    presence.Track({"PC3"});
    presence.DueLookups();
    // An empty text is kept for names whose look-up failed, so a look-up still running must not
    // give one.
    EXPECT_NE(presence.LookedUp("PC3"), "");
    presence.Resolved("PC3", "");
    EXPECT_EQ(presence.LookedUp("PC3"), "");
    EXPECT_EQ(markChanges, 1);
    // A second failure changes nothing the user sees and is not announced again.
    presence.Resolved("PC3", "");
    EXPECT_EQ(markChanges, 1);
    presence.Resolved("PC3", "10.0.0.3");
    EXPECT_NE(presence.LookedUp("PC3"), "");
    EXPECT_EQ(markChanges, 2);
}

TEST_F(PresenceTest, AnswerForAForgottenNameIsNotKept)
{
    presence.Track({"PC3"});
    presence.DueLookups();
    // The name is dropped while its look-up is still running. The late answer must not be kept, or
    // the entry tracked afresh below would start with an address from before.
    presence.Track({});
    presence.Resolved("PC3", "10.0.0.3");
    presence.Track({"PC3"});
    EXPECT_EQ(presence.AddressOf("PC3"), std::nullopt);
}

struct RoundCase {
    const char *name;
    std::vector<std::string> friends;
    std::vector<std::string> addresses;
    // Names whose look-up failed, which therefore cannot be probed.
    std::vector<std::string> unprobed;
};

class QuietRounds : public PresenceTest, public testing::WithParamInterface<RoundCase> {};

// PC3 is found at 10.0.0.3, PC8 is not found, PC7 is still being looked up.
TEST_P(QuietRounds, ProbeDistinctMembersThatCanBeReached)
{
    presence.Track(GetParam().friends);
    presence.DueLookups();
    presence.Resolved("PC3", "10.0.0.3");
    presence.Resolved("PC8", "");
    // Stands for the blacklist and the host's own address.
    const auto excluded = [](const std::string &entry) { return entry == "10.0.0.66" || entry == "10.0.0.1"; };
    const QuietRound round = PlanQuietRound(GetParam().friends, presence, Me, excluded);
    EXPECT_EQ(round.addresses, GetParam().addresses);
    EXPECT_EQ(round.unprobed, GetParam().unprobed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietRounds,
    testing::Values(RoundCase{"EntryZeroIsTheGroup", {"10.0.0.9", "10.0.0.2"}, {"10.0.0.2"}, {}},
                    RoundCase{"NotItselfNorBlacklisted", {"大家", Me, "10.0.0.1", "10.0.0.66", "10.0.0.2"}, {"10.0.0.2"}, {}},
                    RoundCase{"NameByItsAddress", {"大家", "PC3", "10.0.0.2"}, {"10.0.0.3", "10.0.0.2"}, {}},
                    RoundCase{"EachAddressOnce", {"大家", "10.0.0.3", "PC3", "10.0.0.3"}, {"10.0.0.3"}, {}},
                    RoundCase{"NameBeingLookedUp", {"大家", "PC7"}, {}, {}},
                    RoundCase{"NameNotFound", {"大家", "PC8", "PC8", "10.0.0.2"}, {"10.0.0.2"}, {"PC8"}},
                    RoundCase{"EmptyGroup", {"大家"}, {}, {}}),
    CaseName);

// Rounds of quiet probes as the friend list runs them, three seconds apart;
// news between them comes by name, from an address no entry has.
struct SilenceCase {
    const char *name;
    std::string lookup; // what PC3's look-up found; "pending": no answer yet
    std::vector<bool> newsBeforeRound;
    PresenceState expected;
};

class SilentNames : public PresenceTest, public testing::WithParamInterface<SilenceCase> {};

TEST_P(SilentNames, TurnAfterTwoRoundsWithoutNews)
{
    presence.Track({"PC3"});
    presence.DueLookups();
    if (GetParam().lookup != "pending")
        presence.Resolved("PC3", GetParam().lookup);
    // Makes PC3 online by name alone; the sender matches no entry, so no address is learned from
    // it.
    Receive("SysCmd:gonline-PC3", "10.0.0.33");
    for (const bool news : GetParam().newsBeforeRound) {
        if (news)
            Receive("SysCmd:online-PC3", "10.0.0.33");
        // Planned anew in each round, so a changed look-up result would count from the next round
        // on.
        const QuietRound round = PlanQuietRound({"大家", "PC3"}, presence, Me, {});
        for (const std::string &entry : round.unprobed)
            presence.NotProbed(entry);
        for (const std::string &address : round.addresses)
            presence.QuietProbeSent(address);
        // As long as the wait for an answer, so the check that follows finds this round's probes
        // missed.
        clock.now += 3s;
        presence.CheckMissedProbes();
    }
    EXPECT_EQ(presence.StateOf("PC3"), GetParam().expected);
}

// After two silent rounds the end depends on the look-up. A found name was really probed and did
// not answer, so it is offline. A name not found could not be probed, so nothing is known about it
// any more. While the look-up is pending no round counts, and the entry stays online. News before
// a round brings an unknown entry back.
INSTANTIATE_TEST_SUITE_P(Cases, SilentNames,
                         testing::Values(SilenceCase{"NotFoundOneRound", "", {false}, On},
                                         SilenceCase{"NotFoundTwoRounds", "", {false, false}, Unknown},
                                         SilenceCase{"NewsBringsItBack", "", {false, false, true}, On},
                                         SilenceCase{"NotFoundManyRounds", "", {false, false, false, false}, Unknown},
                                         SilenceCase{"FoundTwoRounds", "10.0.0.3", {false, false}, Off},
                                         SilenceCase{"StillLookedUp", "pending", {false, false, false}, On}),
                         CaseName);

struct AddressCase {
    const char *text;
    bool dotted;
};

class DottedAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(DottedAddress, FourNumbersUpTo255)
{
    EXPECT_EQ(IsDottedAddress(GetParam().text), GetParam().dotted) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, DottedAddress,
                         testing::Values(AddressCase{"10.0.0.2", true}, AddressCase{"255.255.255.255", true},
                                         AddressCase{"0.0.0.0", true}, AddressCase{"256.0.0.1", false},
                                         AddressCase{"10.0.0", false}, AddressCase{"10.0.0.2.", false},
                                         AddressCase{"10..0.2", false}, AddressCase{"1000.0.0.2", false},
                                         AddressCase{"PC3", false}, AddressCase{"", false},
                                         AddressCase{" 10.0.0.2", false}, AddressCase{"10.0.0.2x", false}));

} // namespace
