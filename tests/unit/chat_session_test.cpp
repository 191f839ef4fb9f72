/*
 * Exercises the chat session from both ends: a typed text goes through the refusals, the choice of
 * recipients and the encoding to the fake channel, and received bytes go through decoding and
 * sorting to lines, boxes, sounds and answers in the fake view. The fixture holds a small friends
 * list and helpers to type, receive and queue. Single arrivals are put in the channel and
 * announced to the session, while batches wait in the channel until the session is told to take
 * them. Several tests use the fakes' hooks to let events in while a box or a look-up is open.
 */
#include "chat_fakes.h"

#include "messaging/Protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

namespace {

using testing::ElementsAre;

const std::string Me = "PC2";

// Makes the name field of a case the suffix of its test. gtest accepts only letters, digits and
// underscores there, and each name once per suite.
const auto CaseName = [](const auto &param) { return std::string(param.param.name); };

// Starts with everyone selected. Of the four entries, number 0 stands for everyone and one is the
// own name, so a group send reaches two hosts.
class ChatSessionTest : public testing::Test {
protected:
    ChatSessionTest()
        : session(channel, view, Me, [this](const std::string &ip) { return ip == blacklisted; })
    {
        view.friends = {"大家", "10.0.0.1", Me, "10.0.0.3"};
        view.selected = 0;
    }

    void Type(const std::string &text)
    {
        view.input = text;
        session.SendButtonClick();
    }

    std::vector<std::string> Hosts() const
    {
        std::vector<std::string> hosts;
        for (const auto &s : channel.sent)
            hosts.push_back(s.host);
        return hosts;
    }

    void Receive(const std::string &text, const std::string &from = "10.0.0.1")
    {
        // The bytes have to be in the channel before the session is told of them, because the call
        // itself carries only the size, the address and the port.
        channel.incoming = EncodePayload(text);
        session.NMUDP1DataReceived(static_cast<int>(channel.incoming.size()), from, 80);
    }

    // A datagram carrying text, waiting in the channel.
    void Queue(const std::string &text, const std::string &from = "10.0.0.1")
    {
        const std::string payload = EncodePayload(text);
        // The size is that of the encoded payload, not of the text. Each queued datagram has its
        // own payload, so many can wait, whereas incoming holds a single one.
        channel.waiting.push_back({static_cast<int>(payload.size()), from, 80, payload});
    }

    FakeChannel channel;
    FakeView view;
    std::string blacklisted = "192.168.0.12";
    ChatSession session;
};

// --- sending ---------------------------------------------------------------

struct Refusal {
    const char *name;
    int selected;
    std::string input;
    std::string message;
    // What is left in the input box: a refused text stays for the user to change, but blanks are
    // cleared.
    std::string inputAfter;
};

class SendRefusals : public ChatSessionTest, public testing::WithParamInterface<Refusal> {};

TEST_P(SendRefusals, ShowTheirBoxAndSendNothing)
{
    view.selected = GetParam().selected;
    Type(GetParam().input);
    EXPECT_TRUE(channel.sent.empty());
    EXPECT_TRUE(view.lines.empty());
    EXPECT_THAT(view.infos, ElementsAre(GetParam().message));
    EXPECT_EQ(view.input, GetParam().inputAfter);
    EXPECT_EQ(view.focusCount, 1);
    // refusals before the flood check leave it alone
    EXPECT_EQ(session.LastSentText, "");
}

// Six lines are one too many; the line breaks are counted by the fake view, and five of them make
// six lines. The blanks case shows that tab, space and line ends all count as nothing to say.
INSTANTIATE_TEST_SUITE_P(
    Chat, SendRefusals,
    testing::Values(Refusal{"NoTarget", -1, "hi", "拜托，请先选个聊天对象！", "hi"},
                    Refusal{"Blanks", 0, " \t\r\n ", "拜托，你也太惜字如金了吧！", ""},
                    Refusal{"SixLines", 0, "1\r\n2\r\n3\r\n4\r\n5\r\n6", "对不起，你灌太多行水了！",
                            "1\r\n2\r\n3\r\n4\r\n5\r\n6"}),
    CaseName);

TEST_F(ChatSessionTest, TrimsControlBytesButKeepsTheFullWidthSpace)
{
    // The plain space and the control byte go at the end and the line break at the front. The
    // full-width space is three bytes outside ASCII in UTF-8, so trimming leaves it.
    Type("\r\n　hi \x01");
    ASSERT_EQ(view.lines.size(), 1u);
    EXPECT_EQ(view.lines[0].text, "PC2对大家说：　hi");
    EXPECT_EQ(view.input, "");
}

TEST_F(ChatSessionTest, FiveLinesAreStillSent)
{
    Type("1\r\n2\r\n3\r\n4\r\n5");
    // One datagram for each of the two hosts, not one for each line.
    EXPECT_EQ(channel.sent.size(), 2u);
}

TEST_F(ChatSessionTest, TheSameTextGoesOutTwiceInARow)
{
    Type("hello");
    Type("hello");
    Type("hello");
    // Two accepted sends to two hosts make four datagrams. The third attempt sends nothing and
    // leaves the text in the box.
    EXPECT_EQ(channel.sent.size(), 4u);
    EXPECT_THAT(view.infos, ElementsAre("你已经灌了三桶一样的水了"));
    EXPECT_EQ(view.input, "hello");
    // refused attempts count too
    Type("hello");
    EXPECT_EQ(session.RepeatCount, 4);
    // A different text ends the run, so hello is accepted again afterwards: 4 + 2 + 2 = 8.
    Type("other");
    Type("hello");
    EXPECT_EQ(channel.sent.size(), 8u);
}

TEST_F(ChatSessionTest, GroupSendSkipsEntryZeroAndTheOwnName)
{
    // A is listed twice and gets the message twice; the session does not remove duplicates.
    view.friends = {"大家", "A", Me, "B", "A"};
    view.fontColor = 255;
    Type("hi");
    EXPECT_THAT(Hosts(), ElementsAre("A", "B", "A"));
    for (const auto &sent : channel.sent) {
        EXPECT_EQ(sent.port, 80);
        EXPECT_EQ(sent.payload, EncodePayload("255/PC2对大家说：hi"));
    }
    EXPECT_THAT(view.lines, ElementsAre(FakeView::Line{"PC2对大家说：hi", 255, 0}));
}

struct RecipientCase {
    const char *name;
    bool privateMode;
    int selected;
    std::vector<std::string> hosts;
    std::string line;
};

// Crosses private mode with the chosen target, and checks the recipients and the wording of the
// own line separately.
class Recipients : public ChatSessionTest, public testing::WithParamInterface<RecipientCase> {};

TEST_P(Recipients, FollowPrivateModeAndTarget)
{
    view.privateMode = GetParam().privateMode;
    view.selected = GetParam().selected;
    Type("hi");
    EXPECT_EQ(Hosts(), GetParam().hosts);
    ASSERT_EQ(view.lines.size(), 1u);
    EXPECT_EQ(view.lines[0].text, GetParam().line);
}

// The target decides the wording, private mode decides who gets a datagram. In the open, a text to
// one friend still goes to the whole list; privately it goes to that friend alone, and to oneself
// it goes nowhere but still shows.
INSTANTIATE_TEST_SUITE_P(
    Chat, Recipients,
    testing::Values(
        RecipientCase{"PrivateToEveryone", true, 0, {"10.0.0.1", "10.0.0.3"}, "PC2对大家悄悄地说：hi"},
        RecipientCase{"PrivateToOne", true, 1, {"10.0.0.1"}, "PC2对10.0.0.1悄悄地说：hi"},
        RecipientCase{"PrivateToSelf", true, 2, {}, "PC2自言自语道：hi"},
        RecipientCase{"SelfInTheOpen", false, 2, {"10.0.0.1", "10.0.0.3"}, "PC2自言自语道：hi"},
        RecipientCase{"OneInTheOpen", false, 3, {"10.0.0.1", "10.0.0.3"}, "PC2对10.0.0.3说：hi"}),
    CaseName);

TEST_F(ChatSessionTest, AGroupOfOnlyEveryoneSendsNothingButShowsTheLine)
{
    // Entry 0 is never a host, so nobody is left to send to, and that is not an error.
    view.friends = {"大家"};
    Type("hi");
    EXPECT_TRUE(channel.sent.empty());
    EXPECT_EQ(view.lines.size(), 1u);
}

struct UnreachedCase {
    const char *name;
    std::set<std::string> failing;
    std::vector<std::string> reached;
    std::vector<std::string> infos;
    std::string line;
};

class Unreached : public ChatSessionTest, public testing::WithParamInterface<UnreachedCase> {};

TEST_P(Unreached, AreNamedInTheBoxAndOnTheOwnLine)
{
    view.friends = {"大家", "A", "B", "C"};
    channel.failingHosts = GetParam().failing;
    Type("hi");
    // One failing host does not stop the loop; those after it in the list are still sent to.
    EXPECT_EQ(Hosts(), GetParam().reached);
    EXPECT_EQ(view.infos, GetParam().infos);
    ASSERT_EQ(view.lines.size(), 1u);
    EXPECT_EQ(view.lines[0].text, GetParam().line);
    EXPECT_EQ(view.input, "");
    // a failed send still counts for the flood check
    EXPECT_EQ(session.LastSentText, "hi");
}

// The unreached names are joined by 、 in the order of the friends list, the same way in the box
// and on the line.
INSTANTIATE_TEST_SUITE_P(
    Chat, Unreached,
    testing::Values(UnreachedCase{"AllReached", {}, {"A", "B", "C"}, {}, "PC2对大家说：hi"},
                    UnreachedCase{"OneName", {"B"}, {"A", "C"}, {"请确定你的好友存在于局域网中\n找不到：B"},
                                  "PC2对大家说：hi（未送达：B）"},
                    UnreachedCase{"TwoNames", {"A", "C"}, {"B"}, {"请确定你的好友存在于局域网中\n找不到：A、C"},
                                  "PC2对大家说：hi（未送达：A、C）"}),
    CaseName);

TEST_F(ChatSessionTest, ThePipeAndCharactersEndingInItGoOutWhole)
{
    view.fontColor = 0;
    Type("a|b亅");
    ASSERT_FALSE(channel.sent.empty());
    // On the wire each byte stands between separators, as itself or as two hex digits. The
    // separator is the pipe, so a pipe in the text travels as 7C.
    const std::string &payload = channel.sent[0].payload;
    // 亅 is 81 7C; no "|" byte goes bare
    EXPECT_TRUE(payload.ends_with("|a|7C|b|81|7C|")) << payload;
    EXPECT_EQ(payload.find("||"), std::string::npos) << payload;
    EXPECT_EQ(view.lines[0].text, "PC2对大家说：a|b亅");
}

TEST_F(ChatSessionTest, ABarePipeFromAnOlderSenderArrives)
{
    // Right after a separator a pipe is read as data. So a is followed by a separator, a bare pipe
    // and a separator, and then 81 with a second bare pipe makes the two bytes of 亅.
    channel.incoming = "|2|5|5|/|a|||81|||";
    session.NMUDP1DataReceived(static_cast<int>(channel.incoming.size()), "10.0.0.1", 80);
    ASSERT_EQ(view.lines.size(), 1u);
    EXPECT_EQ(view.lines[0].text, "a|亅");
}

TEST_F(ChatSessionTest, ASendDuringALookupIsNotStarted)
{
    view.friends = {"大家", "pc-by-name", "B"};
    int nested = 0;
    // Clicks send again while the first send is between two hosts. If that were started, hosts
    // would get the text twice and a second line would appear. Only the first pass clicks, so such
    // a session would fail the checks below and not recurse without end.
    channel.duringSend = [&](const std::string &host) {
        if (host == "pc-by-name" && nested++ == 0)
            session.SendButtonClick();
    };
    Type("hi");
    EXPECT_THAT(Hosts(), ElementsAre("pc-by-name", "B"));
    EXPECT_EQ(view.lines.size(), 1u);
}

TEST_F(ChatSessionTest, SendToGroupNamesTheUnreachedInOneBox)
{
    view.friends = {"大家", "A", "B", "C", "D"};
    channel.failingHosts = {"B", "C"};
    // Unlike a typed text, this goes out without a colour in front and leaves no line in the
    // transcript. The unreached names are collected over the whole loop and told once.
    session.SendToGroup(ArrivalText(Me));
    EXPECT_THAT(Hosts(), ElementsAre("A", "D"));
    EXPECT_EQ(channel.sent[0].payload, EncodePayload("SysCmd:gonline-PC2"));
    EXPECT_THAT(view.infos, ElementsAre("名单中有好友不在你的局域网中,请将其名字改为IP地址试试\n找不到：B、C"));
    EXPECT_TRUE(view.lines.empty());
}

TEST_F(ChatSessionTest, TheOwnLineKeepsTheTimeItWasSentNotWhenItsBoxClosed)
{
    view.friends = {"大家", "A", "B"};
    channel.failingHosts = {"B"};
    // Half a minute passes while the box is open. The line is added after it closes, so its stamp
    // has to be taken before the box opens.
    view.whileInfoOpen = [this] { view.now = "10:00:30"; };
    Type("hi");
    ASSERT_EQ(view.infos.size(), 1u);
    EXPECT_THAT(view.stamps, ElementsAre("10:00:00"));
}

// --- the arrival and the departure -----------------------------------------

class Announcements : public ChatSessionTest, public testing::WithParamInterface<bool> {
protected:
    // Mixes addresses with names: addresses can be sent to at once, names need a look-up first.
    // The look-ups are only collected, so each test answers them when and how it wants.
    Announcements()
    {
        view.friends = {"大家", "10.0.0.1", "pc-by-name", Me, "nosuchhost", "10.0.0.3"};
        session.LookUpName = [this](const std::string &name, std::function<void(const std::string &)> answer) {
            lookups.emplace_back(name, std::move(answer));
        };
    }

    // The name asked for and the callback that delivers its address, in the order of the requests.
    std::vector<std::pair<std::string, std::function<void(const std::string &)>>> lookups;
};

// Nothing waits for a look-up and no box shows; a name not found is told in
// the transcript at the arrival only.
TEST_P(Announcements, GoToAddressesAtOnceAndToNamesOnceFound)
{
    const bool arrival = GetParam();
    const std::string text = arrival ? ArrivalText(Me) : DepartureText(Me);
    session.Announce(text, arrival);
    EXPECT_THAT(Hosts(), ElementsAre("10.0.0.1", "10.0.0.3"));
    ASSERT_EQ(lookups.size(), 2u);
    // Stays pending until both names have been answered, found or not.
    EXPECT_TRUE(session.AnnouncementPending());

    // The requests follow the friends list: first pc-by-name, then nosuchhost, whose empty answer
    // means not found.
    lookups[0].second("10.0.0.2");
    lookups[1].second("");
    // The datagram goes to the address found, not to the name, and comes after those sent at once.
    EXPECT_THAT(Hosts(), ElementsAre("10.0.0.1", "10.0.0.3", "10.0.0.2"));
    for (const FakeChannel::Sent &sent : channel.sent)
        EXPECT_EQ(sent.payload, EncodePayload(text));
    EXPECT_FALSE(session.AnnouncementPending());
    EXPECT_TRUE(view.infos.empty());
    if (arrival) {
        ASSERT_EQ(view.lines.size(), 1u);
        EXPECT_NE(view.lines[0].text.find("nosuchhost"), std::string::npos) << view.lines[0].text;
        EXPECT_EQ(view.lines[0].colour, NoticeColour);
    } else {
        EXPECT_TRUE(view.lines.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Chat, Announcements, testing::Bool(),
                         [](const auto &p) { return std::string(p.param ? "Arrival" : "Departure"); });

TEST_F(Announcements, AnAddressAlreadyFoundIsUsedAndANameNotFoundIsMarked)
{
    // The clock stands still, so the address resolved below cannot age during the test.
    Presence presence([] { return Presence::Clock::time_point(); });
    presence.Track(view.friends);
    presence.Resolved("pc-by-name", "10.0.0.2");
    session.WatchPresence(presence);
    session.Announce(ArrivalText(Me), true);
    // The name already resolved is sent to in its place in the list, not after the addresses, and
    // only nosuchhost is asked for.
    EXPECT_THAT(Hosts(), ElementsAre("10.0.0.1", "10.0.0.2", "10.0.0.3"));
    ASSERT_EQ(lookups.size(), 1u);
    // Nothing is known while the look-up is under way; the empty answer then turns this into a
    // known failure, which is stored as an empty string.
    EXPECT_EQ(presence.LookedUp("nosuchhost"), std::nullopt);
    lookups[0].second("");
    EXPECT_EQ(presence.LookedUp("nosuchhost"), "");
    EXPECT_EQ(presence.LookedUp("pc-by-name"), "10.0.0.2");
}

TEST_F(ChatSessionTest, TheProbeGoesToTheGroup)
{
    session.N_testClick();
    EXPECT_THAT(Hosts(), ElementsAre("10.0.0.1", "10.0.0.3"));
    // The command is sent bare, without a colour number, and each of its characters travels as
    // itself.
    EXPECT_EQ(channel.sent[0].payload, "|S|y|s|C|m|d|:|i|s|o|n|l|i|n|e|");
}

struct ProbeCase {
    const char *name;
    std::vector<std::string> arrivals; // texts received after the probe
    bool secondProbe;
    std::vector<std::string> lines;
};

class ProbeWait : public ChatSessionTest, public testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeWait, TellsWhenNobodyAnsweredInThreeSeconds)
{
    session.N_testClick();
    for (const std::string &text : GetParam().arrivals)
        Receive(text);
    // The answers so far belong to the first probe and must not count for this one.
    if (GetParam().secondProbe)
        session.N_testClick();
    ASSERT_FALSE(view.later.empty());
    EXPECT_EQ(view.later.front().first, 3000);
    // Stands for the three seconds passing. Whatever was received has come before that.
    view.RunLater();
    std::vector<std::string> texts;
    for (const auto &line : view.lines)
        texts.push_back(line.text);
    EXPECT_EQ(texts, GetParam().lines);
}

const std::string NoAnswer = "***测试在线好友：3秒内没有好友回答";

// Only an online text answers a probe; an arrival shows its own line but does not stop the notice.
// An answer before the second probe silences the first wait only, so one notice follows and not
// two.
INSTANTIATE_TEST_SUITE_P(
    Chat, ProbeWait,
    testing::Values(ProbeCase{"Nobody", {}, false, {NoAnswer}},
                    ProbeCase{"AnAnswer", {"SysCmd:online-PC5"}, false, {"***PC5现在在线"}},
                    ProbeCase{"OnlyAnArrival", {"SysCmd:gonline-PC5"}, false, {"***PC5刚刚上线", NoAnswer}},
                    ProbeCase{"AnsweredThenProbedAgain", {"SysCmd:online-PC5"}, true, {"***PC5现在在线", NoAnswer}}),
    CaseName);

// --- receiving -------------------------------------------------------------

struct Datagram {
    const char *name;
    // The text before encoding: either a colour number, a slash and the message, or a command.
    std::string text;
    std::vector<FakeView::Line> lines;
    std::vector<std::string> errors;
    int sounds;
};

class Receiving : public ChatSessionTest, public testing::WithParamInterface<Datagram> {};

TEST_P(Receiving, GivesLinesBoxesAndSounds)
{
    Receive(GetParam().text);
    EXPECT_EQ(view.lines, GetParam().lines);
    EXPECT_EQ(view.errors, GetParam().errors);
    EXPECT_EQ(view.sounds, GetParam().sounds);
    // No case here is the probe, the one text that calls for an answer.
    EXPECT_TRUE(channel.sent.empty());
}

const std::vector<std::string> NoBox = {};
constexpr unsigned Notice = StyleBold | StyleUnderline;

// A chat text is cut at its first slash, and the part before it must be a number that fits 32
// signed bits: -2147483648 is taken, 2147483648 is not. Text that fails this gives neither line,
// box nor sound. An unknown command shows nothing but does sound, and an empty name still makes a
// notice.
INSTANTIATE_TEST_SUITE_P(
    Chat, Receiving,
    testing::Values(Datagram{"Red", "255/PC1对大家说：hi", {{"PC1对大家说：hi", 255, 0}}, {}, 1},
                    Datagram{"LaterSlashesBelongToTheText", "16711680/a/b", {{"a/b", 16711680, 0}}, {}, 1},
                    Datagram{"NegativeColour", "-2147483648/x", {{"x", INT32_MIN, 0}}, {}, 1},
                    Datagram{"EmptyMessage", "0/", {{"", 0, 0}}, {}, 1},
                    Datagram{"Pipes", "0/|a|亅|", {{"|a|亅|", 0, 0}}, {}, 1},
                    Datagram{"NoSlash", "abc", {}, NoBox, 0},
                    Datagram{"NoNumber", "x/hi", {}, NoBox, 0},
                    Datagram{"NumberTooLarge", "2147483648/hi", {}, NoBox, 0},
                    Datagram{"Empty", "", {}, NoBox, 0},
                    Datagram{"Markup", "0/<b>&amp;<img src=x>", {{"<b>&amp;<img src=x>", 0, 0}}, {}, 1},
                    Datagram{"Arrival", "SysCmd:gonline-PC5", {{"***PC5刚刚上线", 255, Notice}}, {}, 1},
                    Datagram{"Answer", "SysCmd:online-PC5", {{"***PC5现在在线", 255, Notice}}, {}, 1},
                    Datagram{"Departure", "SysCmd:notonline-PC5", {{"***PC5已经下线了", 255, Notice}}, {}, 1},
                    Datagram{"EmptyName", "SysCmd:gonline-", {{"***刚刚上线", 255, Notice}}, {}, 1},
                    Datagram{"UnknownCommand", "SysCmd:hello", {}, {}, 1}),
    CaseName);

TEST_F(ChatSessionTest, TheProbeIsAnsweredToPort80OfTheSender)
{
    // Leaves the channel pointing at another port, so the answer reaches 80 only if the session
    // sets the port itself.
    channel.RemotePort = 4242;
    Receive("SysCmd:isonline", "10.9.8.7");
    EXPECT_THAT(channel.sent, ElementsAre(FakeChannel::Sent{"10.9.8.7", 80, EncodePayload("SysCmd:online-PC2")}));
    EXPECT_TRUE(view.lines.empty());
    EXPECT_EQ(view.sounds, 0);
}

TEST_F(ChatSessionTest, AFailedAnswerShowsItsBox)
{
    channel.failingHosts = {"10.9.8.7"};
    Receive("SysCmd:isonline", "10.9.8.7");
    // A failed answer is told as an error, whereas unreached friends of a typed text are told in
    // an information box.
    EXPECT_THAT(view.errors, ElementsAre("系统报错:DealSysCmd"));
    EXPECT_EQ(view.sounds, 0);
}

TEST_F(ChatSessionTest, FailedReceivesAndBlacklistedSendersAreDropped)
{
    // The payload itself is a good message, so the result of -1 and then the address are what drop
    // it.
    channel.incoming = EncodePayload("255/hi");
    session.NMUDP1DataReceived(-1, "", 0);
    session.NMUDP1DataReceived(7, "192.168.0.12", 80);
    EXPECT_TRUE(view.lines.empty());
    EXPECT_EQ(view.sounds, 0);
}

TEST_F(ChatSessionTest, OnlyTheExactBlacklistedAddressIsDropped)
{
    // One is the blacklisted address without its last digit, the other without its first.
    // Comparing only a part of the address would drop them too.
    for (const char *neighbour : {"192.168.0.1", "92.168.0.12"})
        Receive("255/hi", neighbour);
    EXPECT_EQ(view.lines.size(), 2u);
}

struct HiddenCase {
    const char *name;
    std::string text;
    bool blinks;
};

class WhileHidden : public ChatSessionTest, public testing::WithParamInterface<HiddenCase> {};

TEST_P(WhileHidden, MessagesAndNoticesStartTheBlinking)
{
    view.showing = false;
    Receive(GetParam().text);
    EXPECT_EQ(view.trayEnabled, GetParam().blinks);
}

// The tray blinks for what leaves a line in the transcript. An unknown command makes a sound, as
// the table above shows, yet does not blink.
INSTANTIATE_TEST_SUITE_P(Chat, WhileHidden,
                         testing::Values(HiddenCase{"Chat", "255/hi", true}, HiddenCase{"BadChat", "abc", false},
                                         HiddenCase{"Notice", "SysCmd:gonline-X", true},
                                         HiddenCase{"Probe", "SysCmd:isonline", false},
                                         HiddenCase{"Unknown", "SysCmd:hello", false}),
                         CaseName);

struct DesktopCase {
    const char *name;
    std::string text;
    std::vector<std::string> received;
};

// What the desktop gets here is the source of its notifications, so notices, probes and unreadable
// texts must not arrive there.
class ToTheDesktop : public ChatSessionTest, public testing::WithParamInterface<DesktopCase> {};

TEST_P(ToTheDesktop, OnlyChatMessagesReachTheDesktop)
{
    Receive(GetParam().text);
    EXPECT_EQ(view.received, GetParam().received);
}

// The colour and its slash are gone by then, and characters that look like markup are passed on
// unchanged.
INSTANTIATE_TEST_SUITE_P(Chat, ToTheDesktop,
                         testing::Values(DesktopCase{"Chat", "255/PCX对大家说：a<b>&c", {"PCX对大家说：a<b>&c"}},
                                         DesktopCase{"BadChat", "abc", {}},
                                         DesktopCase{"Notice", "SysCmd:gonline-X", {}},
                                         DesktopCase{"Probe", "SysCmd:isonline", {}}),
                         CaseName);

TEST_F(ChatSessionTest, NothingBlinksWhileTheWindowShows)
{
    Receive("255/hi");
    EXPECT_FALSE(view.trayEnabled);
}

TEST_F(ChatSessionTest, MessengerModeShowsTheBoxBeforeTheLine)
{
    view.messengerMode = true;
    Receive("255/one");
    // The line waits for the box to be closed, so both events come from one call to Receive.
    EXPECT_THAT(view.events, ElementsAre("box:one", "line:one"));
}

TEST_F(ChatSessionTest, AMessengerLineKeepsTheTimeItArrived)
{
    view.messengerMode = true;
    // The clock moves on while the first box is open. Its line still has the earlier stamp, and
    // the second message, which arrives after that, has the later one.
    view.whileBoxOpen = [&] { view.now = "10:07:00"; };
    Receive("255/one");
    Receive("255/two");
    EXPECT_THAT(view.stamps, ElementsAre("10:00:00", "10:07:00"));
}

TEST_F(ChatSessionTest, MessengerBoxesComeOneAfterTheOtherInArrivalOrder)
{
    view.messengerMode = true;
    int arrivals = 0;
    view.whileBoxOpen = [&] {
        // two more messages arrive while the first box is open
        if (arrivals++ == 0) {
            Receive("255/two");
            Receive("255/three");
        }
    };
    Receive("255/one");
    EXPECT_THAT(view.events,
                ElementsAre("box:one", "line:one", "box:two", "line:two", "box:three", "line:three"));
    EXPECT_EQ(view.sounds, 3);
}

TEST_F(ChatSessionTest, DatagramsThatAreNoMessageAreCountedWithoutABox)
{
    // No slash, nothing at all, and no number before the slash. Each is counted, and the good
    // message after them is handled as usual.
    for (const char *text : {"bad", "", "x/hi"})
        Receive(text);
    Receive("255/still handled");
    EXPECT_TRUE(view.errors.empty());
    EXPECT_EQ(session.DroppedCount(), 3u);
    EXPECT_THAT(view.lines, ElementsAre(FakeView::Line{"still handled", 255, 0}));
    EXPECT_EQ(view.sounds, 1);
}

struct DropTelling {
    const char *name;
    // The gap before each datagram, so the times are the running sums: 0, 999, 1 means 0, 999 and
    // 1000 ms.
    std::vector<int> millisecondsApart;
    std::vector<bool> told;
};

class DropCounts : public testing::TestWithParam<DropTelling> {};

TEST_P(DropCounts, AreToldAtMostOnceASecond)
{
    DroppedDatagrams dropped;
    // Begins at the clock's epoch, so the first drop must be told even when its time is zero.
    DroppedDatagrams::Clock::time_point now{};
    std::vector<bool> told;
    for (const int apart : GetParam().millisecondsApart) {
        now += std::chrono::milliseconds(apart);
        told.push_back(dropped.Count(now));
    }
    EXPECT_EQ(told, GetParam().told);
    // Drops that were not told are still in the total.
    EXPECT_EQ(dropped.Total(), GetParam().told.size());
}

// The second is measured from the last drop that was told: at 999 ms it is not yet over, at 1000
// ms it is. The untold drops of a burst do not prolong it.
INSTANTIATE_TEST_SUITE_P(Chat, DropCounts,
                         testing::Values(DropTelling{"First", {0}, {true}},
                                         DropTelling{"Burst", {0, 1, 1, 500}, {true, false, false, false}},
                                         DropTelling{"ASecondLater", {0, 999, 1}, {true, false, true}},
                                         DropTelling{"Sparse", {0, 5000, 5000}, {true, true, true}}),
                         CaseName);

TEST_F(ChatSessionTest, ReceivedBytesOfAnyKindAreShownLiterallyOrRefused)
{
    using namespace std::string_literals;
    // Goes round the encoder, so bytes can arrive that it would not produce.
    const auto feed = [&](const std::string &payload) {
        channel.incoming = payload;
        session.NMUDP1DataReceived(static_cast<int>(payload.size()), "10.0.0.1", 80);
    };
    // Nothing but separators makes no chat message, so it is dropped and counted without a box.
    feed(std::string(2048, '|'));
    EXPECT_TRUE(view.errors.empty());
    EXPECT_EQ(session.DroppedCount(), 1u);
    // invalid GB18030, a NUL and control characters after a valid colour
    feed("|2|5|5|/|FF|FF|\0|\x01|a|"s);
    ASSERT_EQ(view.lines.size(), 1u);
    // Each of the two bytes FF becomes one replacement character, while the NUL and the control
    // byte stay. The literal is split before the a, since a is a hex digit and would be read as
    // part of the escape.
    EXPECT_EQ(view.lines[0].text, "\xEF\xBF\xBD\xEF\xBF\xBD\0\x01" "a"s);
}

// --- receiving in batches --------------------------------------------------

TEST_F(ChatSessionTest, ABatchAddsItsLinesTogetherAndRestartsTheSoundOnce)
{
    Queue("255/one");
    Queue("SysCmd:gonline-PC5");
    Queue("SysCmd:hello");
    Queue("SysCmd:isonline", "10.9.8.7");
    Queue("255/two");

    // Five datagrams leave three lines: the unknown command shows nothing, and the probe is
    // answered to its sender.
    session.ReceiveWaiting();

    EXPECT_THAT(view.lines, ElementsAre(FakeView::Line{"one", 255, 0}, FakeView::Line{"***PC5刚刚上线", 255, Notice},
                                        FakeView::Line{"two", 255, 0}));
    // One call with three entries, so the view is updated once and not for each line.
    EXPECT_THAT(view.appendedTogether, ElementsAre(3u));
    EXPECT_EQ(view.sounds, 1);
    EXPECT_THAT(Hosts(), ElementsAre("10.9.8.7"));
    EXPECT_TRUE(channel.waiting.empty());
}

TEST_F(ChatSessionTest, ABatchWithNothingAcceptedMakesNoSound)
{
    // A failed receive can sit in the queue like any datagram. With it come the two other kinds
    // that must stay silent: a blacklisted sender and an unreadable text.
    channel.waiting.push_back({-1, "", 0, ""});
    Queue("255/from the blacklist", blacklisted);
    Queue("abc");

    session.ReceiveWaiting();

    EXPECT_TRUE(view.lines.empty());
    EXPECT_TRUE(view.errors.empty());
    EXPECT_EQ(view.sounds, 0);
}

TEST_F(ChatSessionTest, LinesOfABatchShowBeforeABoxOpens)
{
    std::vector<std::size_t> linesWhenTheBoxOpened;
    // Notes how many lines are visible at the moment the box opens.
    view.whileErrorOpen = [&] { linesWhenTheBoxOpened.push_back(view.lines.size()); };
    channel.failingHosts = {"10.9.8.7"};
    Queue("255/one");
    Queue("SysCmd:isonline", "10.9.8.7");
    Queue("255/two");

    session.ReceiveWaiting();

    // The line gathered so far is added before the box, which may stay open for long; the second
    // one follows after it. The batch still makes a single sound.
    EXPECT_THAT(linesWhenTheBoxOpened, ElementsAre(1u));
    EXPECT_THAT(view.events, ElementsAre("line:one", "line:two"));
    EXPECT_EQ(view.sounds, 1);
}

TEST_F(ChatSessionTest, InABatchMessengerBoxesStillComeBeforeTheirLines)
{
    view.messengerMode = true;
    Queue("SysCmd:gonline-PC5");
    Queue("255/one");
    Queue("255/two");

    session.ReceiveWaiting();

    // The notice has no box of its own. Its line is gathered first and must be added before the
    // first box opens, or it would show out of order.
    EXPECT_THAT(view.events, ElementsAre("line:***PC5刚刚上线", "box:one", "line:one", "box:two", "line:two"));
}

TEST_F(ChatSessionTest, OneBatchTakesABoundedShareOfAFlood)
{
    // More than one call may take, so that a flood cannot keep the session in a single call and
    // the rest has to stay in the channel.
    for (int i = 0; i < 5000; ++i)
        Queue("255/flood");

    session.ReceiveWaiting();
    const std::size_t first = view.lines.size();
    session.ReceiveWaiting();

    EXPECT_GT(first, 0u);
    EXPECT_LE(first, 2048u);
    EXPECT_GT(view.lines.size(), first);
    // Shown and still waiting together make up the whole, so nothing is lost between two batches.
    EXPECT_EQ(view.lines.size() + channel.waiting.size(), 5000u);
    // One for each batch, however many lines it adds.
    EXPECT_EQ(view.sounds, 2);
}

TEST_F(ChatSessionTest, AtMostAThousandPopUpsWaitTheRestGoStraightToTheTranscript)
{
    view.messengerMode = true;
    bool first = true;
    // 1,500 more arrive while the first box is open.
    view.whileBoxOpen = [&] {
        // True only on the first run, so later boxes add nothing more.
        if (!std::exchange(first, false))
            return;
        for (int i = 0; i < 1500; ++i)
            Receive("255/m" + std::to_string(i));
    };

    Receive("255/one");

    const auto boxes = std::count_if(view.events.begin(), view.events.end(),
                                     [](const std::string &event) { return event.starts_with("box:"); });
    // The first message and the thousand that waited, m0 to m999.
    EXPECT_EQ(boxes, 1001);
    // The 500 beyond the limit take places 0 to 499. The first message follows when its box
    // closes, at 500, and the queue after it, so m0 is at 501 and m999 at 1500.
    ASSERT_EQ(view.lines.size(), 1501u);
    // The messages beyond the thousand waiting showed while the first box was open.
    EXPECT_EQ(view.lines[0].text, "m1000");
    EXPECT_EQ(view.lines[499].text, "m1499");
    EXPECT_EQ(view.lines[500].text, "one");
    EXPECT_EQ(view.lines[501].text, "m0");
    EXPECT_EQ(view.lines[1500].text, "m999");
}

struct ArrivalCase {
    const char *name;
    int numberBytes; // 0: the payload's size
    std::string from;
    std::string payload;
    Arrival arrival;
};

// Checks the verdict given to a datagram before it is handled: drop it, queue it, or put it ahead
// of the others.
class Arrivals : public ChatSessionTest, public testing::WithParamInterface<ArrivalCase> {};

TEST_P(Arrivals, AreSortedAsTheyComeOffTheSocket)
{
    const ArrivalCase &row = GetParam();
    // A row gives the size itself only to stand for a failed receive; otherwise it follows from
    // the payload.
    const int size = row.numberBytes != 0 ? row.numberBytes : static_cast<int>(row.payload.size());
    EXPECT_EQ(session.SortArrival({size, row.from, 80, row.payload}), row.arrival);
}

// The sender is judged before the content, so a blacklisted probe gets no precedence. A probe is
// put first when it comes in the usual encoding; with its S written as the code 53 it decodes to
// the same text but waits its turn. An empty payload is still queued here, since whether a text is
// a message is decided later.
INSTANTIATE_TEST_SUITE_P(
    Chat, Arrivals,
    testing::Values(ArrivalCase{"FailedReceive", -1, "", "", Arrival::Drop},
                    ArrivalCase{"Blacklisted", 0, "192.168.0.12", EncodePayload("255/hi"), Arrival::Drop},
                    ArrivalCase{"BlacklistedProbe", 0, "192.168.0.12", EncodePayload("SysCmd:isonline"),
                                Arrival::Drop},
                    ArrivalCase{"Probe", 0, "10.0.0.1", EncodePayload("SysCmd:isonline"), Arrival::QueueFirst},
                    // Still answered, in its turn.
                    ArrivalCase{"ProbeInCodes", 0, "10.0.0.1", "|53|y|s|C|m|d|:|i|s|o|n|l|i|n|e|", Arrival::Queue},
                    ArrivalCase{"Chat", 0, "10.0.0.1", EncodePayload("255/hi"), Arrival::Queue},
                    ArrivalCase{"Empty", 0, "10.0.0.1", "", Arrival::Queue}),
    CaseName);

} // namespace
