/*
 * Checks how chat lines become desktop notifications: the split into summary and body, the form of
 * the body for different servers, and the pace at which they appear. The pacing tests drive the
 * notifier with a hand-moved clock and read what reached the fake service. The first message shows
 * at once; those that follow within a second are held and end up as one notification with the
 * newest text and a count of the others. The count starts again when the window is shown or the
 * server reports the notification closed.
 */
#include "desktop_fakes.h"
#include "settings/ChatNotifier.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

using namespace std::chrono_literals;

// gtest finds PrintTo through the namespace of the argument's type, so this one has to stay
// outside the unnamed namespace below.
void PrintTo(const NotificationText &text, std::ostream *out)
{
    *out << '"' << text.summary << "\" / \"" << text.body << '"';
}

namespace {

// The number is how many other messages stand behind the newest one; with 0 the body gets no count
// line.
struct SplitCase {
    std::string line;
    int more;
    NotificationText expected;
};

void PrintTo(const SplitCase &c, std::ostream *out)
{
    *out << '"' << c.line << "\" +" << c.more;
}

class NotificationSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(NotificationSplit, SummaryIsTheSenderBothPlainText)
{
    EXPECT_EQ(ComposeNotification(GetParam().line, GetParam().more), GetParam().expected);
}

// The summary runs up to and including the first 说： or 道：, and a line with neither gets the fixed
// summary 新消息. In the last case each control character of the summary turns into □, while the body
// changes the NUL and the bell but keeps tab and line ends. Its explicit length of 25 keeps the
// string from stopping at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, NotificationSplit,
    testing::Values(SplitCase{"PCX对大家说：hi", 0, {"PCX对大家说：", "hi"}},
                    SplitCase{"PCX自言自语道：嗯", 0, {"PCX自言自语道：", "嗯"}},
                    SplitCase{"A&B对PCA悄悄地说：a<b>&c", 0, {"A&B对PCA悄悄地说：", "a<b>&c"}},
                    // The first mark ends the sender, whatever the body says.
                    SplitCase{"P<1>说：他说：好", 0, {"P<1>说：", "他说：好"}},
                    SplitCase{"A道：B说：c", 0, {"A道：", "B说：c"}},
                    SplitCase{"no sender here", 0, {"新消息", "no sender here"}},
                    SplitCase{"", 0, {"新消息", ""}},
                    SplitCase{"PCX对大家说：", 0, {"PCX对大家说：", ""}},
                    SplitCase{"PCX对大家说：last", 999, {"PCX对大家说：", "last\n还有 999 条新消息"}},
                    SplitCase{"&amp;", 1, {"新消息", "&amp;\n还有 1 条新消息"}},
                    // The summary is one line; the body keeps its lines.
                    SplitCase{std::string("P\x01\t\n说：nul\0bell\x07\tend\r\n", 25), 0,
                              {"P□□□说：", "nul□bell□\tend\r\n"}}));

struct BodyCase {
    const char *name;
    BodyMarkup markup;
    std::string expected;
};

class BodyForServers : public testing::TestWithParam<BodyCase> {};

// Whatever the server does with it, it shows what arrived.
TEST_P(BodyForServers, ShowsAsSent)
{
    EXPECT_EQ(BodyForServer("a<b>&amp;c\n还有 2 条新消息", GetParam().markup), GetParam().expected);
}

// For a server that renders markup the ampersand is escaped too, so "&amp;" becomes "&amp;amp;"
// and is rendered back as it was sent. While the server's ability is unknown, full-width
// look-alikes are used, which read the same whether or not markup is parsed.
INSTANTIATE_TEST_SUITE_P(
    Servers, BodyForServers,
    testing::Values(BodyCase{"RenderingMarkup", BodyMarkup::Rendered, "a&lt;b&gt;&amp;amp;c\n还有 2 条新消息"},
                    BodyCase{"PlainText", BodyMarkup::Plain, "a<b>&amp;c\n还有 2 条新消息"},
                    BodyCase{"NotToldYet", BodyMarkup::Unknown, "a＜b＞＆amp;c\n还有 2 条新消息"}),
    [](const auto &p) { return std::string(p.param.name); });

// Time stands still except in Advance. There is room for one wait: a new CallAfter replaces the
// one before it.
class FakeClock final : public NotifierClock {
public:
    std::chrono::milliseconds Now() const override { return now; }
    void CallAfter(std::chrono::milliseconds delay) override { due = now + delay; }
    void Cancel() override { due.reset(); }

    // Moves the clock on, calling back when the wait ends on the way.
    void Advance(std::chrono::milliseconds by, ChatNotifier &notifier)
    {
        const std::chrono::milliseconds until = now + by;
        // The clock is set to the exact moment the wait ends and the wait is cleared before the
        // call, so Due reads the right time and may start a new wait. At most one wait fires per
        // Advance.
        if (due && *due <= until) {
            now = *due;
            due.reset();
            notifier.Due();
        }
        now = until;
    }

    std::chrono::milliseconds now{50000};
    std::optional<std::chrono::milliseconds> due;
};

class ChatNotifierTest : public testing::Test {
protected:
    // Declared before the notifier, which is built on references to both and must be destroyed
    // first.
    FakeNotifications service;
    FakeClock clock;
    ChatNotifier notifier{service, clock};
};

TEST_F(ChatNotifierTest, FirstMessageShowsAtOnce)
{
    notifier.MessageArrived("PCX对大家说：hi");
    EXPECT_EQ(service.shown, (std::vector<NotificationText>{{"PCX对大家说：", "hi"}}));
    EXPECT_FALSE(clock.due);
}

TEST_F(ChatNotifierTest, AThousandMessagesInASecondGiveTwoNotifications)
{
    // Message 1 shows at once and starts the second. Message 1000 arrives 999 ms later, and the
    // next millisecond ends the wait, so the second notification carries m1000 and counts the 999
    // before it. The further second brings nothing new.
    for (int i = 1; i <= 1000; ++i) {
        notifier.MessageArrived("PCX对大家说：m" + std::to_string(i));
        clock.Advance(1ms, notifier);
    }
    clock.Advance(1s, notifier);
    const std::vector<NotificationText> expected{{"PCX对大家说：", "m1"},
                                                 {"PCX对大家说：", "m1000\n还有 999 条新消息"}};
    EXPECT_EQ(service.shown, expected);
}

TEST_F(ChatNotifierTest, HeldMessageGoesOutOneSecondAfterThePrevious)
{
    notifier.MessageArrived("A说：1");
    clock.Advance(300ms, notifier);
    notifier.MessageArrived("B说：2");
    ASSERT_TRUE(clock.due);
    // The wait is what is left of the second: 1000 - 300 = 700 ms.
    EXPECT_EQ(*clock.due, clock.now + 700ms);
    clock.Advance(699ms, notifier);
    EXPECT_EQ(service.shown.size(), 1U);
    clock.Advance(1ms, notifier);
    EXPECT_EQ(service.shown.back(), (NotificationText{"B说：", "2\n还有 1 条新消息"}));
}

TEST_F(ChatNotifierTest, MessagesSecondsApartEachShowAtOnce)
{
    notifier.MessageArrived("A说：1");
    clock.Advance(5s, notifier);
    notifier.MessageArrived("A说：2");
    // Enough time has passed to show it without a wait, but the first message still counts, as
    // nobody has closed or seen it.
    EXPECT_EQ(service.shown.back(), (NotificationText{"A说：", "2\n还有 1 条新消息"}));
    EXPECT_FALSE(clock.due);
}

TEST_F(ChatNotifierTest, WindowShownClosesAndCountsAnew)
{
    notifier.MessageArrived("A说：1");
    notifier.MessageArrived("A说：2");
    // Drops the held message as well as the notification on screen, so the two seconds that follow
    // show nothing and the third message comes without a count.
    notifier.WindowShown();
    EXPECT_EQ(service.closed, 1);
    EXPECT_FALSE(clock.due);
    clock.Advance(2s, notifier);
    EXPECT_EQ(service.shown.size(), 1U);
    notifier.MessageArrived("A说：3");
    EXPECT_EQ(service.shown.back(), (NotificationText{"A说：", "3"}));
}

TEST_F(ChatNotifierTest, WindowShownWithoutNotificationClosesNothing)
{
    notifier.WindowShown();
    EXPECT_EQ(service.closed, 0);
}

TEST_F(ChatNotifierTest, ClosedByTheServerCountsAnew)
{
    notifier.MessageArrived("A说：1");
    notifier.Closed();
    clock.Advance(2s, notifier);
    notifier.MessageArrived("A说：2");
    EXPECT_EQ(service.shown.back(), (NotificationText{"A说：", "2"}));
}

TEST_F(ChatNotifierTest, ClosedWhileHeldShowsTheNewestAlone)
{
    notifier.MessageArrived("A说：1");
    notifier.MessageArrived("A说：2");
    notifier.MessageArrived("A说：3");
    // The wait goes on after a close. When it ends, the newest held message shows, but the earlier
    // ones are no longer counted.
    notifier.Closed();
    clock.Advance(1s, notifier);
    EXPECT_EQ(service.shown.back(), (NotificationText{"A说：", "3"}));
}

} // namespace
