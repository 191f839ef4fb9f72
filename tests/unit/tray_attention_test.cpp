#include "desktop_fakes.h"
#include "settings/TrayAttention.h"

#include <gtest/gtest.h>

namespace {

using Icon = TrayService::Icon;
using State = FakeTray::State;

const State Normal{Icon::Application, "Mirelo Chat"};
const State BlinkApplication{Icon::Application, "有人Call 你"};
const State BlinkBlank{Icon::Blank, "有人Call 你"};

class TrayAttentionTest : public testing::Test {
protected:
    FakeTray tray;
    FakeTimer timer;
    TrayAttention attention{tray, timer};
};

TEST_F(TrayAttentionTest, IconFromStartToExitWithTheTitle)
{
    attention.AddTrayIcon();
    EXPECT_TRUE(tray.shown);
    EXPECT_EQ(tray.Current(), Normal);
    EXPECT_FALSE(timer.active);
    attention.RemoveTrayIcon();
    EXPECT_FALSE(tray.shown);
}

// The first tick after start keeps the application icon and changes only the
// tip; the blank icon comes on the second tick.
TEST_F(TrayAttentionTest, FirstBlinkingStartsWithTheApplicationIcon)
{
    attention.AddTrayIcon();
    EXPECT_TRUE(attention.StartBlinking());
    EXPECT_TRUE(timer.active);
    const std::vector<State> ticks{BlinkApplication, BlinkBlank, BlinkApplication, BlinkBlank};
    for (const State &expected : ticks) {
        attention.BlinkTrayIcon();
        EXPECT_EQ(tray.Current(), expected);
    }
    EXPECT_EQ(attention.TrayBlinkPhase, 0);
}

TEST_F(TrayAttentionTest, ShowingStopsTheTimerAndRestoresIconAndTip)
{
    attention.AddTrayIcon();
    attention.StartBlinking();
    attention.BlinkTrayIcon();
    attention.BlinkTrayIcon();
    EXPECT_EQ(tray.Current(), BlinkBlank);
    attention.StopBlinking();
    EXPECT_FALSE(timer.active);
    EXPECT_EQ(tray.Current(), Normal);
}

TEST_F(TrayAttentionTest, AProblemIsInTheTipUntilItIsOver)
{
    const State WithProblem{Icon::Application, "Mirelo Chat：UDP 端口 80 被其他程序占用"};
    attention.AddTrayIcon();
    attention.SetProblem("UDP 端口 80 被其他程序占用");
    EXPECT_EQ(tray.Current(), WithProblem);
    // blinking tells of news; the problem comes back with the quiet icon
    attention.StartBlinking();
    attention.BlinkTrayIcon();
    attention.SetProblem("UDP 端口 80 被其他程序占用");
    EXPECT_EQ(tray.Current(), BlinkApplication);
    attention.StopBlinking();
    EXPECT_EQ(tray.Current(), WithProblem);
    attention.SetProblem("");
    EXPECT_EQ(tray.Current(), Normal);
}

// The phase is never reset: the next blinking goes on where this one stopped.
TEST_F(TrayAttentionTest, LaterBlinkingGoesOnFromThePhase)
{
    attention.StartBlinking();
    attention.BlinkTrayIcon(); // application, phase 1
    attention.StopBlinking();
    attention.StartBlinking();
    attention.BlinkTrayIcon();
    EXPECT_EQ(tray.Current(), BlinkBlank);
}

TEST_F(TrayAttentionTest, NewsWhileBlinkingKeepsTheRunningTimer)
{
    attention.StartBlinking();
    attention.StartBlinking();
    EXPECT_EQ(timer.starts, 1);
}

TEST_F(TrayAttentionTest, ShowingWhileNothingBlinksOnlyRestores)
{
    attention.AddTrayIcon();
    attention.StopBlinking();
    EXPECT_FALSE(timer.active);
    EXPECT_EQ(timer.starts, 0);
    EXPECT_EQ(tray.Current(), Normal);
}

// Without a notification area nothing could blink: no timer, and the window
// asks for attention itself; it must not hide either.
TEST_F(TrayAttentionTest, WithoutTrayHostNoTimerAndNoHiding)
{
    tray.available = false;
    attention.AddTrayIcon();
    EXPECT_FALSE(attention.StartBlinking());
    EXPECT_FALSE(timer.active);
    EXPECT_FALSE(attention.CanHide());
    tray.available = true;
    EXPECT_TRUE(attention.CanHide());
}

} // namespace
