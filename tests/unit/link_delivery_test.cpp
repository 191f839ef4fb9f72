/*
 * Tests how LinkDelivery sends a message to several members, follows it until each linked member
 * has confirmed or been given up, and handles messages that come in. FakePeerLink records sends,
 * cancels and confirms and lets a test play the link's answers, while a hand-set clock replaces
 * waiting. A followed member moves from sent to written to confirmed; one that is never written
 * falls back to a datagram, and one that was written is resent over the link instead. When no
 * member is left open, the message settles once with a mark naming the unconfirmed. Time limits
 * act only when CheckDue is called, which the fixture does through At.
 */
#include "messaging/LinkDelivery.h"
#include "tests/unit/link_fakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Clock = LinkDelivery::Clock;
using std::chrono::milliseconds;

const std::string Text = "PC1对大家说：hi";

// A and C are copies of ours, B is not.
class DeliveryTest : public ::testing::Test {
protected:
    DeliveryTest()
    {
        link.ours = {"A", "C"};
        // The text check applies to each fallback datagram, so tests that can cause one must send
        // Text.
        delivery.SendDatagram = [this](const LinkMessage &message, const std::string &member) {
            EXPECT_EQ(message.text, Text);
            datagrams.push_back(member);
            datagramIds.push_back(message.id);
        };
        delivery.Settled = [this](MessageId id, const DeliveryMark &mark) { settled.emplace_back(id, mark); };
        delivery.Show = [this](const LinkPeer &, const LinkMessage &message) { shown.push_back(message); };
    }

    // The time is absolute, counted from start, so steps must be given in rising order.
    void At(int ms)
    {
        now = start + milliseconds(ms);
        delivery.CheckDue();
    }
    // Run 0 marks a first sending; a resend names the run it is meant for.
    std::size_t Resends() const
    {
        return static_cast<std::size_t>(
            std::count_if(link.sends.begin(), link.sends.end(), [](const auto &s) { return s.run != 0; }));
    }

    FakePeerLink link;
    const Clock::time_point start{std::chrono::hours(2)};
    // Declaration order matters: now is initialised from start, and delivery is built on link and
    // reads now through its clock.
    Clock::time_point now = start;
    // 100 is the id of the first message; the next one gets 101.
    LinkDelivery delivery{link, [this] { return now; }, 100};
    std::vector<std::string> datagrams;
    std::vector<MessageId> datagramIds;
    std::vector<std::pair<MessageId, DeliveryMark>> settled;
    std::vector<LinkMessage> shown;
};

} // namespace

TEST_F(DeliveryTest, OursGoOverTheLinkOnceEachAndTheOthersByDatagramInOrder)
{
    // A is listed twice but sent to once. B and X are not ours, so they come back in the plan in
    // the order given.
    const LinkDelivery::SendPlan plan = delivery.Send({"B", "A", "X", "A", "C"}, 255, Text);
    EXPECT_EQ(plan.id, 100u);
    EXPECT_THAT(plan.overDatagram, ElementsAre("B", "X"));
    EXPECT_TRUE(plan.overLink);
    // A and C have not answered yet, so there is no outcome to report.
    EXPECT_FALSE(plan.mark);
    EXPECT_THAT(link.sends, ElementsAre(FakePeerLink::SendCall{"A", {100, 255, Text}, 0},
                                        FakePeerLink::SendCall{"C", {100, 255, Text}, 0}));
    EXPECT_EQ(delivery.Send({"A"}, 0, Text).id, 101u);
}

TEST_F(DeliveryTest, AMessageToNoneOfOursHasNoMarkAndNothingToFollow)
{
    const LinkDelivery::SendPlan plan = delivery.Send({"B"}, 0, Text);
    EXPECT_FALSE(plan.overLink);
    EXPECT_FALSE(plan.mark);
    EXPECT_THAT(link.sends, IsEmpty());
    EXPECT_FALSE(delivery.NextDue());
}

// Fail reports Unreachable and FailKey reports KeyChanged. Before the write, the first leads to a
// datagram and the second does not.
enum class Act { None, Write, Fail, FailKey, Receipt };

struct Step {
    int atMs;
    Act act = Act::None;
    std::string member = {};
};

// What the link answers to a resend, at once.
enum class ResendAnswer { Nothing, Written, Unreachable, Restarted };

struct Scenario {
    const char *label;
    std::vector<Step> steps;
    ResendAnswer resendAnswer;
    // B never appears here: Send returns it in the plan and does not pass it to SendDatagram.
    std::vector<std::string> datagrams;
    std::vector<std::string> cancels;
    // Empty means the message must still be open at the end; DeliveryMark{} means it settled with
    // nobody unconfirmed.
    std::optional<DeliveryMark> mark;
    std::size_t resends;
};

std::ostream &operator<<(std::ostream &os, const Scenario &s)
{
    return os << s.label;
}

class DeliveryScenarioTest : public DeliveryTest, public ::testing::WithParamInterface<Scenario> {};

// Every step of a scenario lets the time pass (CheckDue), then the link answers.
TEST_P(DeliveryScenarioTest, EndsWithItsMarkDatagramsAndResends)
{
    const Scenario &scenario = GetParam();
    link.duringSend = [this, &scenario](const FakePeerLink::SendCall &call) {
        // First sendings get no answer here, so the steps alone decide what becomes of them.
        if (call.run == 0)
            return;
        switch (scenario.resendAnswer) {
        case ResendAnswer::Nothing:
            break;
        case ResendAnswer::Written:
            // The write names the run of the resend it answers.
            link.Write(call.member, call.message.id, call.run);
            break;
        case ResendAnswer::Unreachable:
            link.Fail(call.member, call.message.id, LinkFailure::Unreachable);
            break;
        case ResendAnswer::Restarted:
            link.Fail(call.member, call.message.id, LinkFailure::PeerRestarted);
            break;
        }
    };
    const MessageId id = delivery.Send({"A", "B", "C"}, 0, Text).id;
    for (const Step &step : scenario.steps) {
        // Time moves first, so a deadline that falls on this step acts before the step's own
        // answer arrives.
        At(step.atMs);
        switch (step.act) {
        case Act::None:
            break;
        case Act::Write:
            link.Write(step.member, id);
            break;
        case Act::Fail:
            link.Fail(step.member, id, LinkFailure::Unreachable);
            break;
        case Act::FailKey:
            link.Fail(step.member, id, LinkFailure::KeyChanged);
            break;
        case Act::Receipt:
            link.Receipt(step.member, id);
            break;
        }
    }
    EXPECT_EQ(datagrams, scenario.datagrams);
    std::vector<std::string> cancelled;
    for (const auto &[member, cancelledId] : link.cancels)
        cancelled.push_back(member);
    EXPECT_EQ(cancelled, scenario.cancels);
    if (scenario.mark) {
        // Exactly one settlement, even when answers come in later. It is an assertion because the
        // next lines index the vector.
        ASSERT_EQ(settled.size(), 1u);
        EXPECT_EQ(settled[0].first, id);
        EXPECT_EQ(settled[0].second, *scenario.mark);
        EXPECT_FALSE(delivery.NextDue());
    } else {
        EXPECT_THAT(settled, IsEmpty());
    }
    EXPECT_EQ(Resends(), scenario.resends);
    for (const FakePeerLink::SendCall &call : link.sends) {
        if (call.run != 0) {
            // The Write steps name no run, so 7 is the one the fake supplies.
            EXPECT_EQ(call.run, 7u) << "a resend goes to the run the message first reached";
        }
    }
}

// The steps, then a check every second from..to, then the last steps.
std::vector<Step> EverySecond(std::vector<Step> steps, int from, int to, const std::vector<Step> &last = {})
{
    // Both ends are included: 1000 to 21000 adds 21 checks. from must not lie before the last step
    // already in the list.
    for (int ms = from; ms <= to; ms += 1000)
        steps.push_back({ms});
    steps.insert(steps.end(), last.begin(), last.end());
    return steps;
}

// In "never confirmed", A is written at 10 and due again 3000 later, at 3010. Checks come on full
// seconds, so the first resend goes out at 4000. Each resend is written at once and starts a new
// wait, giving 7000, 10000, 13000, 16000 and 19000: six in all. By 21000 A is given up and
// cancelled, with no datagram because the message had already been written.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, DeliveryScenarioTest,
    ::testing::Values(
        Scenario{"both confirm",
                 {{10, Act::Write, "A"}, {10, Act::Write, "C"}, {50, Act::Receipt, "A"}, {60, Act::Receipt, "C"}},
                 ResendAnswer::Nothing, {}, {}, DeliveryMark{}, 0},
        Scenario{"one confirmed, the other still due", {{10, Act::Write, "A"}, {50, Act::Receipt, "A"}, {1999}},
                 ResendAnswer::Nothing, {}, {}, std::nullopt, 0},
        Scenario{"no session within two seconds",
                 {{10, Act::Write, "C"}, {20, Act::Receipt, "C"}, {1999}, {2000}},
                 ResendAnswer::Nothing, {"A"}, {"A"}, DeliveryMark{{"A"}}, 0},
        Scenario{"neither made in time", {{2000}}, ResendAnswer::Nothing, {"A", "C"}, {"A", "C"},
                 DeliveryMark{{"A", "C"}}, 0},
        Scenario{"session refused at once", {{5, Act::Fail, "A"}, {10, Act::Write, "C"}, {20, Act::Receipt, "C"}},
                 ResendAnswer::Nothing, {"A"}, {}, DeliveryMark{{"A"}}, 0},
        Scenario{"changed key: nothing is sent to it",
                 {{5, Act::FailKey, "A"}, {10, Act::Write, "C"}, {20, Act::Receipt, "C"}, {3000}},
                 ResendAnswer::Nothing, {}, {}, DeliveryMark{{"A"}}, 0},
        Scenario{"receipt lost, the resend confirmed",
                 {{10, Act::Write, "A"}, {10, Act::Write, "C"}, {20, Act::Receipt, "C"}, {3009}, {3010},
                  {3100, Act::Receipt, "A"}},
                 ResendAnswer::Written, {}, {}, DeliveryMark{}, 1},
        Scenario{"never confirmed: given up without a datagram",
                 EverySecond({{10, Act::Write, "A"}, {10, Act::Write, "C"}, {20, Act::Receipt, "C"}}, 1000, 21000),
                 ResendAnswer::Written, {}, {"A"}, DeliveryMark{{"A"}}, 6},
        Scenario{"a resend that gets no answer is not repeated",
                 EverySecond({{10, Act::Write, "A"}, {10, Act::Write, "C"}, {20, Act::Receipt, "C"}}, 1000, 19000),
                 ResendAnswer::Nothing, {}, {}, std::nullopt, 1},
        Scenario{"the member restarted: given up at once",
                 {{10, Act::Write, "A"}, {10, Act::Write, "C"}, {20, Act::Receipt, "C"}, {3010}},
                 ResendAnswer::Restarted, {}, {}, DeliveryMark{{"A"}}, 1},
        Scenario{"unreachable on resends, then confirmed",
                 EverySecond({{10, Act::Write, "A"}, {10, Act::Write, "C"}, {20, Act::Receipt, "C"}}, 1000, 9000,
                             {{9500, Act::Receipt, "A"}}),
                 ResendAnswer::Unreachable, {}, {}, DeliveryMark{}, 2},
        Scenario{"a receipt before the write is taken", {{10, Act::Receipt, "A"}, {10, Act::Receipt, "C"}},
                 ResendAnswer::Nothing, {}, {}, DeliveryMark{}, 0},
        Scenario{"late answers after the fallback change nothing",
                 {{2000}, {2100, Act::Write, "A"}, {2200, Act::Receipt, "A"}, {2300, Act::Fail, "C"}},
                 ResendAnswer::Nothing, {"A", "C"}, {"A", "C"}, DeliveryMark{{"A", "C"}}, 0}));

TEST_F(DeliveryTest, AnswersWithinSendComeWithThePlanNotAsALaterMark)
{
    // Answers arrive while Send is still running. A fails and C confirms, so the outcome is
    // complete on return and Settled must not report it a second time.
    link.duringSend = [this](const FakePeerLink::SendCall &call) {
        if (call.member == "A") {
            link.Fail("A", call.message.id, LinkFailure::Unreachable);
            return;
        }
        link.Write(call.member, call.message.id);
        link.Receipt(call.member, call.message.id);
    };
    const LinkDelivery::SendPlan plan = delivery.Send({"A", "C"}, 0, Text);
    ASSERT_TRUE(plan.mark);
    EXPECT_EQ(*plan.mark, DeliveryMark{{"A"}});
    EXPECT_THAT(datagrams, ElementsAre("A"));
    EXPECT_THAT(settled, IsEmpty());
}

TEST_F(DeliveryTest, TheOldestMessageIsSettledWhenTooManyAreFollowed)
{
    // Fills the list with ids from 100 up, so each further send pushes out the oldest.
    for (std::size_t i = 0; i < MaxFollowedMessages; ++i)
        delivery.Send({"A"}, 0, Text);
    // Only 101 has been written. When both are pushed out they settle as unconfirmed, but just 100
    // still needs a datagram.
    link.Write("A", 101);
    EXPECT_THAT(settled, IsEmpty());
    delivery.Send({"A"}, 0, Text);
    delivery.Send({"A"}, 0, Text);
    ASSERT_EQ(settled.size(), 2u);
    EXPECT_EQ(settled[0], (std::pair<MessageId, DeliveryMark>{100, {{"A"}}}));
    EXPECT_EQ(settled[1], (std::pair<MessageId, DeliveryMark>{101, {{"A"}}}));
    EXPECT_THAT(datagramIds, ElementsAre(100u)) << "only the one that never went over the link falls back";
}

TEST_F(DeliveryTest, NextDueIsTheEarliestFallbackResendOrGiveUp)
{
    EXPECT_FALSE(delivery.NextDue());
    delivery.Send({"A", "C"}, 0, Text);
    // Nothing is written yet, so the earliest deadline is the fallback, counted from the send at
    // start.
    EXPECT_EQ(delivery.NextDue(), start + LinkWait);
    At(100);
    link.Write("A", 100);
    link.Write("C", 100);
    // The write ends the fallback wait and starts the resend wait, counted from the write at 100
    // and not from the send.
    EXPECT_EQ(delivery.NextDue(), start + milliseconds(100) + ResendAfter);
    link.Receipt("A", 100);
    link.Receipt("C", 100);
    EXPECT_FALSE(delivery.NextDue());
}

class ReceiveTest : public DeliveryTest {
protected:
    // The name has to be PC1, because Text opens with it and a message in another name is refused.
    const LinkPeer pc1{"10.0.0.1", "PC1", std::string(64, 'a'), 5};
};

TEST_F(ReceiveTest, AMessageIsShownOnceAndConfirmedOnceKeptAndAgainWhenItComesAgain)
{
    const LinkMessage message{42, 255, Text};
    link.Receive(pc1, message);
    // The repeat arrives before Kept, so it is neither shown again nor confirmed.
    link.Receive(pc1, message);
    EXPECT_THAT(shown, ElementsAre(message));
    EXPECT_THAT(link.confirms, IsEmpty()) << "nothing is confirmed before its line is kept";

    delivery.Kept(pc1, 42);
    // A second Kept for the same id adds no confirm.
    delivery.Kept(pc1, 42);
    EXPECT_EQ(link.confirms.size(), 1u);
    // Once kept, a repeat is confirmed straight away without being shown, which answers a sender
    // whose first receipt got lost.
    link.Receive(pc1, message);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(link.confirms.size(), 2u);
    EXPECT_EQ(link.confirms.back(), (std::pair<LinkPeer, MessageId>{pc1, 42}));
}

TEST_F(ReceiveTest, TheSameIdFromAnotherRunOrAnotherPeerIsAnotherMessage)
{
    // Same peer and id with a new run: ids are remembered per run, so a restarted peer can reuse
    // them.
    LinkPeer restarted = pc1;
    restarted.run = 6;
    // Name and run equal those of pc1, so the name alone does not identify a peer.
    LinkPeer other{"10.0.0.9", "PC1", std::string(64, 'b'), 5};
    link.Receive(pc1, {1, 0, Text});
    link.Receive(restarted, {1, 0, Text});
    link.Receive(other, {1, 0, Text});
    EXPECT_EQ(shown.size(), 3u);
}

TEST_F(ReceiveTest, MemoryOfIdsIsBoundedPerPeerRun)
{
    // One id more than is remembered, which pushes out id 1.
    for (MessageId id = 1; id <= RememberedIdsPerPeer + 1; ++id)
        link.Receive(pc1, {id, 0, Text});
    // The newest id is still known, so the count stays at RememberedIdsPerPeer + 1; id 1 below is
    // shown as new and adds one.
    link.Receive(pc1, {RememberedIdsPerPeer + 1, 0, Text});
    EXPECT_EQ(shown.size(), RememberedIdsPerPeer + 1);
    link.Receive(pc1, {1, 0, Text});
    EXPECT_EQ(shown.size(), RememberedIdsPerPeer + 2) << "the oldest id was forgotten";
}

struct HeadCase {
    std::string text;
    bool named;
};

class SenderHeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(SenderHeadTest, AVerifiedPeerWritesOnlyInItsOwnName)
{
    EXPECT_EQ(NamesSender(GetParam().text, "PC1"), GetParam().named) << GetParam().text;
}

// The name is compared without regard to case and must be followed by one of the speaking forms.
// PC10 fails although it begins with PC1, and so do the bare name and the online notice, which
// starts with asterisks.
INSTANTIATE_TEST_SUITE_P(Texts, SenderHeadTest,
                         ::testing::Values(HeadCase{"PC1对大家说：hi", true}, HeadCase{"pc1对PC2悄悄地说：hi", true},
                                           HeadCase{"PC1自言自语道：hm", true}, HeadCase{"PC2对大家说：hi", false},
                                           HeadCase{"PC10对大家说：hi", false}, HeadCase{"PC1说：hi", false},
                                           HeadCase{"PC1", false}, HeadCase{"", false},
                                           HeadCase{"***PC1刚刚上线", false}));

TEST_F(ReceiveTest, AMessageInAnotherNameIsNeitherShownNorConfirmed)
{
    // The peer is PC1 but the text speaks as PC2, so it counts as refused.
    link.Receive(pc1, {1, 0, "PC2对大家说：I am PC2"});
    delivery.Kept(pc1, 1);
    EXPECT_THAT(shown, IsEmpty());
    EXPECT_EQ(delivery.RefusedCount(), 1u);
}

// An empty mark reads as delivered; otherwise the names are listed in order, joined by "、".
TEST(DeliveryMarkTest, TellsDeliveredOrNamesTheUnconfirmed)
{
    EXPECT_EQ(DeliveryMarkText({}), "（已送达）");
    EXPECT_EQ(DeliveryMarkText({{"PC2"}}), "（未确认：PC2）");
    EXPECT_EQ(DeliveryMarkText({{"PC2", "10.0.0.3"}}), "（未确认：PC2、10.0.0.3）");
}
