/*
 * Feeds TransferProgress made-up sample times and byte counts and checks the share done, speed,
 * time left and their texts. Each sample carries two totals: bytes done, which drive the share and
 * the remainder, and bytes moved, which drive the speed. Times are offsets from a fixed start, so
 * no test has to wait.
 */
#include "link/transfer/TransferProgress.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = TransferProgress::Clock;

const Clock::time_point Start{};

TEST(TransferProgress, NothingIsKnownBeforeASecondOfSamples)
{
    TransferProgress progress(1000);
    EXPECT_EQ(progress.Permille(), 0);
    progress.Sample(Start, 100, 100);
    progress.Sample(Start + 500ms, 200, 200);
    EXPECT_EQ(progress.Permille(), 200);
    EXPECT_FALSE(progress.BytesPerSecond());
    EXPECT_EQ(progress.SpeedText(), "");
    EXPECT_EQ(progress.TimeLeftText(), "");
}

TEST(TransferProgress, SpeedAndTimeLeftFollowWhatMoved)
{
    TransferProgress progress(100'000'000);
    // After 4 seconds 40 of 100 million bytes are done; the other 60 million at 10 million a
    // second take 6 seconds.
    for (int second = 0; second <= 4; ++second)
        progress.Sample(Start + second * 1s, second * 10'000'000ULL, second * 10'000'000ULL);
    ASSERT_TRUE(progress.BytesPerSecond());
    EXPECT_DOUBLE_EQ(*progress.BytesPerSecond(), 10'000'000);
    EXPECT_EQ(progress.TimeLeft(), 6s);
    EXPECT_EQ(progress.SpeedText(), "10.0 MB/s");
    EXPECT_EQ(progress.TimeLeftText(), "还剩 6 秒");
    EXPECT_EQ(progress.Permille(), 400);
}

// A resumed file's bytes count as done at once, never as speed.
TEST(TransferProgress, BytesAlreadyHeldAreNoSpeed)
{
    TransferProgress progress(10'000'000);
    progress.Sample(Start, 0, 0);
    // Done jumps by 8,000,000 while moved grows by 100,000. The remaining 1,900,000 bytes at
    // 100,000 a second give 19 seconds.
    progress.Sample(Start + 1s, 8'000'000, 100'000);
    progress.Sample(Start + 2s, 8'100'000, 200'000);
    EXPECT_DOUBLE_EQ(*progress.BytesPerSecond(), 100'000);
    EXPECT_EQ(progress.TimeLeft(), 19s);
    EXPECT_EQ(progress.Permille(), 810);
}

// Speed is that of the last seconds: a stall shows, and time left is then unknown.
TEST(TransferProgress, StallShowsWithinTheWindow)
{
    TransferProgress progress(1'000'000'000);
    for (int second = 0; second <= 10; ++second)
        progress.Sample(Start + second * 1s, second * 1'000'000ULL, second * 1'000'000ULL);
    // An average over all 20 seconds would be 500,000 bytes a second. Zero is expected because the
    // samples from second 10 on no longer grow.
    for (int second = 11; second <= 20; ++second)
        progress.Sample(Start + second * 1s, 10'000'000, 10'000'000);
    EXPECT_DOUBLE_EQ(*progress.BytesPerSecond(), 0);
    EXPECT_FALSE(progress.TimeLeft());
    EXPECT_EQ(progress.SpeedText(), "0 字节/s");
}

struct LeftCase {
    std::uint64_t remaining; // at 1,000 bytes a second
    const char *text;
};

class TimeLeftText : public testing::TestWithParam<LeftCase> {};

TEST_P(TimeLeftText, InSecondsMinutesOrHours)
{
    // The 1000 bytes sampled below are added to the total, so exactly remaining bytes are left.
    TransferProgress progress(GetParam().remaining + 1000);
    progress.Sample(Start, 0, 0);
    progress.Sample(Start + 1s, 1000, 1000);
    EXPECT_EQ(progress.TimeLeftText(), GetParam().text);
}

// Part seconds round up: 58.1 becomes 59. From an hour on seconds are cut, and hours do not turn
// into days: 90,061 seconds are 25 hours, 1 minute and 1 second.
INSTANTIATE_TEST_SUITE_P(Texts, TimeLeftText,
                         testing::Values(LeftCase{0, "还剩 0 秒"}, LeftCase{58'100, "还剩 59 秒"},
                                         LeftCase{60'000, "还剩 1 分 0 秒"}, LeftCase{100'000, "还剩 1 分 40 秒"},
                                         LeftCase{3'600'000, "还剩 1 小时 0 分"},
                                         LeftCase{90'061'000, "还剩 25 小时 1 分"}));

TEST(TransferProgress, EmptyOfferIsWholeOnceSampled)
{
    TransferProgress progress(0);
    // With a total of zero there is nothing to divide by, so the share depends on whether a sample
    // has come.
    EXPECT_EQ(progress.Permille(), 0);
    progress.Sample(Start, 0, 0);
    EXPECT_EQ(progress.Permille(), 1000);
}

} // namespace
