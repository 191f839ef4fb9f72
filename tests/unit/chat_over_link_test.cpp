// The chat session with the link between our copies: what goes over the
// link and what by datagram, the own line's ending as the receipts come, and
// a message from the link shown as a datagram's message is.
#include "chat_fakes.h"
#include "link_fakes.h"

#include "messaging/LinkDelivery.h"
#include "messaging/Protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

const std::string Me = "PC2";
const auto CaseName = [](const auto &param) { return std::string(param.param.name); };

// Joins a LinkDelivery and a ChatSession over fakes. The session hands its sends to the delivery,
// and the delivery calls back for a fallback datagram, for the mark that settles a message and for
// a received message to show. Time moves only through After.
class ChatOverLink : public testing::Test {
public:
    ChatOverLink()
        : delivery(link, [this] { return now; }, 100)
        , session(channel, view, Me, [](const std::string &ip) { return ip == "10.0.0.66"; })
    {
        view.friends = {"大家", "10.0.0.1", Me, "10.0.0.3"};
        view.selected = 0;
        view.fontColor = 255;
        link.ours = {"10.0.0.1"};
        delivery.SendDatagram = [this](const LinkMessage &message, const std::string &member) {
            session.SendFallback(message, member);
        };
        delivery.Settled = [this](MessageId id, const DeliveryMark &mark) { session.LinkSettled(id, mark); };
        delivery.Show = [this](const LinkPeer &peer, const LinkMessage &message) {
            // The session is given an action to run once it has kept the message, and that action
            // is what leads to the confirmation. Peer and id are captured by value, so it stays
            // valid even if run after this callback has returned. The "kept" event makes its place
            // among boxes and lines visible.
            session.ReceiveOverLink(peer.address, message, [this, peer, id = message.id] {
                view.events.push_back("kept");
                delivery.Kept(peer, id);
            });
        };
        session.SendOverLink(&delivery);
    }

    void Type(const std::string &text)
    {
        view.input = text;
        session.SendButtonClick();
    }
    std::vector<std::string> Hosts() const
    {
        std::vector<std::string> hosts;
        for (const auto &sent : channel.sent)
            hosts.push_back(sent.host);
        return hosts;
    }
    // No timer drives the delivery here, so each move of the clock is followed by CheckDue to let
    // it act on what has run out.
    void After(std::chrono::milliseconds time)
    {
        now += time;
        delivery.CheckDue();
    }

    // The clock and the three fakes come before the delivery and the session, whose constructors
    // take references to them or, for the clock, a function that reads it.
    LinkDelivery::Clock::time_point now{std::chrono::hours(1)};
    FakePeerLink link;
    FakeChannel channel;
    FakeView view;
    LinkDelivery delivery;
    ChatSession session;
};

// --- sending ---------------------------------------------------------------

// What the link does with the message to 10.0.0.1, a copy of ours; the
// datagram of 10.0.0.3 goes out at once either way.
struct SendCase {
    const char *name;
    // Plays the link's part after the message has been handed over and its line is in the
    // transcript.
    std::function<void(ChatOverLink &)> answer;
    std::vector<std::string> datagrams; // in order, after the send
    std::string line;
};

class Sending : public ChatOverLink, public testing::WithParamInterface<SendCase> {};

TEST_P(Sending, OursOverTheLinkTheOthersByDatagramAndTheLineSaysWhatBecameOfIt)
{
    Type("hi");
    // One send for two recipients: the other is not on the link.
    ASSERT_EQ(link.sends.size(), 1u);
    EXPECT_EQ(link.sends[0].member, "10.0.0.1");
    // Over the link goes what the datagram would carry, decoded.
    EXPECT_EQ(link.sends[0].message.text, "PC2对大家说：hi");
    EXPECT_EQ(link.sends[0].message.colour, 255);
    EXPECT_THAT(Hosts(), ElementsAre("10.0.0.3"));
    ASSERT_EQ(view.lines.size(), 1u);
    EXPECT_EQ(view.lines[0].text, "PC2对大家说：hi");

    GetParam().answer(*this);

    // The list covers the whole test, so the datagram sent at once comes first and a fallback, if
    // there is one, after it.
    EXPECT_EQ(Hosts(), GetParam().datagrams);
    // A fallback carries the same encoded bytes as the datagram sent at once, colour included.
    for (const FakeChannel::Sent &sent : channel.sent)
        EXPECT_EQ(sent.payload, EncodePayload("255/PC2对大家说：hi"));
    // The ending is added to the line already there; no second line appears.
    ASSERT_EQ(view.lines.size(), 1u);
    EXPECT_EQ(view.lines[0].text, GetParam().line);
}

// The delivery was built with 100 as its starting id, so the first message typed has id 100 and
// the next one 101.
const MessageId First = 100;

// A datagram replaces the link only while the message has not been written to it: no session in
// two seconds, or a refusal. Once written it may have arrived, and a datagram could show it twice,
// so a missing receipt changes the line and sends nothing. A changed key also gets no datagram.
INSTANTIATE_TEST_SUITE_P(
    Link, Sending,
    testing::Values(
        SendCase{"Confirmed",
                 [](ChatOverLink &chat) {
                     chat.link.Write("10.0.0.1", First);
                     chat.link.Receipt("10.0.0.1", First);
                 },
                 {"10.0.0.3"},
                 "PC2对大家说：hi（已送达）"},
        SendCase{"NotConfirmedYet", [](ChatOverLink &chat) { chat.link.Write("10.0.0.1", First); }, {"10.0.0.3"},
                 "PC2对大家说：hi"},
        SendCase{"NoSessionWithinTwoSecondsGetsTheDatagram", [](ChatOverLink &chat) { chat.After(2s); },
                 {"10.0.0.3", "10.0.0.1"},
                 "PC2对大家说：hi（未确认：10.0.0.1）"},
        SendCase{"RefusedAtOnceGetsTheDatagram",
                 [](ChatOverLink &chat) { chat.link.Fail("10.0.0.1", First, LinkFailure::Unreachable); },
                 {"10.0.0.3", "10.0.0.1"},
                 "PC2对大家说：hi（未确认：10.0.0.1）"},
        SendCase{"AChangedKeyGetsNothing",
                 [](ChatOverLink &chat) { chat.link.Fail("10.0.0.1", First, LinkFailure::KeyChanged); },
                 {"10.0.0.3"},
                 "PC2对大家说：hi（未确认：10.0.0.1）"},
        SendCase{"WrittenButNeverConfirmedGivesUpWithoutADatagram",
                 [](ChatOverLink &chat) {
                     chat.link.Write("10.0.0.1", First);
                     // 21 seconds pass in seven steps, each with its own CheckDue, so that
                     // whatever the delivery does in between gets its turn before it gives up.
                     for (int i = 0; i < 7; ++i)
                         chat.After(3s);
                 },
                 {"10.0.0.3"},
                 "PC2对大家说：hi（未确认：10.0.0.1）"}),
    CaseName);

TEST_F(ChatOverLink, AMarkKnownDuringTheSendEndsTheLineAtOnce)
{
    link.duringSend = [this](const FakePeerLink::SendCall &call) {
        link.Fail(call.member, call.message.id, LinkFailure::Busy);
    };
    Type("hi");
    EXPECT_THAT(Hosts(), ElementsAre("10.0.0.1", "10.0.0.3"));
    ASSERT_EQ(view.lines.size(), 1u);
    EXPECT_EQ(view.lines[0].text, "PC2对大家说：hi（未确认：10.0.0.1）");
    EXPECT_THAT(view.tagged, IsEmpty());
}

// The box about an unreached name runs an event loop before the line is
// added: a receipt that comes meanwhile is not lost.
TEST_F(ChatOverLink, AReceiptWhileTheUnreachedBoxIsOpenStillEndsTheLine)
{
    view.friends = {"大家", "10.0.0.1", "B"};
    channel.failingHosts = {"B"};
    view.whileInfoOpen = [this] { link.Receipt("10.0.0.1", First); };
    Type("hi");
    ASSERT_EQ(view.lines.size(), 1u);
    EXPECT_EQ(view.lines[0].text, "PC2对大家说：hi（未送达：B）（已送达）");
    EXPECT_THAT(view.tagged, IsEmpty());
}

TEST_F(ChatOverLink, EachMessageGetsItsOwnEnding)
{
    Type("one");
    Type("two");
    // The second message is confirmed before the first is settled. Endings are matched by message
    // id, so the order in which the marks come does not matter.
    link.Receipt("10.0.0.1", First + 1);
    After(2s);
    ASSERT_EQ(view.lines.size(), 2u);
    EXPECT_EQ(view.lines[0].text, "PC2对大家说：one（未确认：10.0.0.1）");
    EXPECT_EQ(view.lines[1].text, "PC2对大家说：two（已送达）");
}

struct FallbackCase {
    const char *name;
    std::string member;
    std::optional<std::string> lookedUp; // the presence's last look-up
    // An empty string is the answer that the name was not found; without a value the test gives no
    // answer.
    std::optional<std::string> found;    // a look-up now answers
    std::vector<std::string> datagrams;
    std::vector<std::string> lookups;
};

class Fallback : public ChatOverLink, public testing::WithParamInterface<FallbackCase> {};

// The datagram after a link that could not be made never waits for a
// look-up: the address the presence knows, or one looked up in the
// background.
TEST_P(Fallback, GoesToTheAddressKnownWithoutWaiting)
{
    Presence presence([this] { return now; });
    session.WatchPresence(presence);
    std::vector<std::string> lookups;
    std::function<void(const std::string &)> answer;
    // The request is kept and not answered, so the test decides when the reply comes; here that is
    // after the link has been given up.
    session.LookUpName = [&](const std::string &name, std::function<void(const std::string &)> reply) {
        lookups.push_back(name);
        answer = std::move(reply);
    };
    const FallbackCase &c = GetParam();
    presence.Track({c.member});
    if (c.lookedUp) {
        presence.DueLookups();
        presence.Resolved(c.member, *c.lookedUp);
    }
    // The one recipient is on the link, so no datagram goes out with the send itself and each host
    // recorded comes from the fallback.
    view.friends = {"大家", c.member};
    link.ours = {c.member};
    Type("hi");
    After(2s);
    // The reply is set only if the session asked for a look-up, and calling an empty std::function
    // would throw.
    if (answer && c.found)
        answer(*c.found);
    EXPECT_EQ(Hosts(), c.datagrams);
    EXPECT_EQ(lookups, c.lookups);
}

// An address, or a name the presence has already resolved, is used without asking. An unresolved
// name is asked for once; the datagram goes to the address found, and nowhere if the answer is
// empty.
INSTANTIATE_TEST_SUITE_P(
    Link, Fallback,
    testing::Values(FallbackCase{"Address", "10.0.0.1", {}, {}, {"10.0.0.1"}, {}},
                    FallbackCase{"NameLookedUpBefore", "PC7", "10.0.0.7", {}, {"10.0.0.7"}, {}},
                    FallbackCase{"NameLookedUpNow", "PC7", {}, "10.0.0.8", {"10.0.0.8"}, {"PC7"}},
                    FallbackCase{"NameNotFound", "PC7", {}, "", {}, {"PC7"}}),
    CaseName);

// --- receiving -------------------------------------------------------------

const LinkPeer Peer{"10.0.0.1", "PC1", std::string(64, 'a'), 9};

TEST_F(ChatOverLink, AMessageShowsAsADatagramsAndIsConfirmedOnceItsLineIsThere)
{
    // Hidden, so that the arrival also has to start the tray's blinking.
    view.showing = false;
    link.Receive(Peer, {5, 16711680, "PC1对大家说：<b>hi</b>"});
    EXPECT_THAT(view.lines, ElementsAre(FakeView::Line{"PC1对大家说：<b>hi</b>", 16711680, 0}));
    EXPECT_THAT(view.received, ElementsAre("PC1对大家说：<b>hi</b>"));
    EXPECT_TRUE(view.trayEnabled);
    EXPECT_EQ(view.sounds, 1);
    // The confirmation comes after the line. The other way round, the sender could be told of a
    // delivery that never reached the transcript.
    EXPECT_THAT(view.events, ElementsAre("line:PC1对大家说：<b>hi</b>", "kept"));
    ASSERT_EQ(link.confirms.size(), 1u);
    EXPECT_EQ(link.confirms[0].second, 5u);
    EXPECT_TRUE(channel.sent.empty());
}

TEST_F(ChatOverLink, InMessengerModeTheBoxShowingConfirmsIt)
{
    view.messengerMode = true;
    // Runs while the box is still open. The confirmation must be out by then, because the user may
    // leave the box open for longer than the sender waits.
    view.whileBoxOpen = [this] { EXPECT_EQ(link.confirms.size(), 1u); };
    link.Receive(Peer, {5, 0, "PC1对大家说：hi"});
    EXPECT_THAT(view.events, ElementsAre("kept", "box:PC1对大家说：hi", "line:PC1对大家说：hi"));
}

TEST_F(ChatOverLink, AMessageTwiceIsShownOnceAndConfirmedTwice)
{
    link.Receive(Peer, {5, 0, "PC1对大家说：hi"});
    // The same id from the same peer. It is confirmed again because the first confirmation may
    // have been lost, and the sender would otherwise go on waiting.
    link.Receive(Peer, {5, 0, "PC1对大家说：hi"});
    EXPECT_EQ(view.lines.size(), 1u);
    EXPECT_EQ(link.confirms.size(), 2u);
}

TEST_F(ChatOverLink, NothingFromABlacklistedAddressOrInAnotherName)
{
    // The first peer has the address the fixture blacklists. The second message comes from PC1 but
    // its text speaks for PC9. Neither is confirmed, so neither sender is told of a delivery.
    link.Receive({"10.0.0.66", "PC6", std::string(64, 'b'), 3}, {5, 0, "PC6对大家说：hi"});
    link.Receive(Peer, {6, 0, "PC9对大家说：in another name"});
    EXPECT_THAT(view.lines, IsEmpty());
    EXPECT_THAT(link.confirms, IsEmpty());
    EXPECT_EQ(view.sounds, 0);
}

} // namespace
