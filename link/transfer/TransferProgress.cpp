/*
 * Turns two running byte counts into a progress fraction, a speed and a time left, and words the
 * last two for display. Sample is the sole writer: it keeps the done count and a short queue of
 * timed moved counts, and the other methods compute from those on each call. Until enough samples
 * are in, speed and time left are empty, and so are their texts.
 */
#include "link/transfer/TransferProgress.h"

#include "link/transfer/SavePlan.h"

#include <cmath>

namespace {

constexpr std::chrono::seconds Window{5};
constexpr std::chrono::seconds Least{1};

} // namespace

void TransferProgress::Sample(Clock::time_point now, std::uint64_t bytesDone, std::uint64_t bytesMoved)
{
    // The cap keeps Permille at 1000 or below and stops m_total - m_done in TimeLeft from
    // wrapping.
    m_done = std::min(bytesDone, m_total);
    m_sampled = true;
    m_points.push_back({now, bytesMoved});
    // The front goes only when its successor already covers the window. With samples at 0 to 6
    // seconds, the one at 0 is dropped and the one at 1 stays, a span of exactly 5.
    while (m_points.size() > 2 && now - m_points[1].at >= Window)
        m_points.pop_front();
}

int TransferProgress::Permille() const
{
    if (m_total == 0)
        return m_sampled ? 1000 : 0;
    // In 64-bit integers the product by 1000 would overflow for very large totals.
    return static_cast<int>(static_cast<long double>(m_done) * 1000 / m_total);
}

std::optional<double> TransferProgress::BytesPerSecond() const
{
    if (m_points.size() < 2)
        return std::nullopt;
    const auto span = m_points.back().at - m_points.front().at;
    if (span < Least)
        return std::nullopt;
    return static_cast<double>(m_points.back().moved - m_points.front().moved)
        / std::chrono::duration<double>(span).count();
}

std::optional<std::chrono::seconds> TransferProgress::TimeLeft() const
{
    const std::optional<double> speed = BytesPerSecond();
    // Stops a division by zero, and a near-zero speed from giving a count too large for the cast.
    if (!speed || *speed < 1)
        return std::nullopt;
    return std::chrono::seconds(static_cast<std::int64_t>(std::ceil(static_cast<double>(m_total - m_done) / *speed)));
}

std::string TransferProgress::SpeedText() const
{
    const std::optional<double> speed = BytesPerSecond();
    if (!speed)
        return {};
    return SizeText(static_cast<std::uint64_t>(*speed)) + "/s";
}

std::string TransferProgress::TimeLeftText() const
{
    const std::optional<std::chrono::seconds> left = TimeLeft();
    if (!left)
        return {};
    const std::int64_t seconds = left->count();
    if (seconds < 60)
        return "还剩 " + std::to_string(seconds) + " 秒";
    if (seconds < 3600)
        return "还剩 " + std::to_string(seconds / 60) + " 分 " + std::to_string(seconds % 60) + " 秒";
    // Seconds are dropped from an hour on: 3700 gives 1 hour and 1 minute.
    return "还剩 " + std::to_string(seconds / 3600) + " 小时 " + std::to_string(seconds % 3600 / 60) + " 分";
}
