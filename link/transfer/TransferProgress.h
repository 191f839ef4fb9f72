#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

// Progress, speed and time left of one transfer, from the counters its
// thread keeps, sampled by the window's timer. Speed is what moved over the
// last few seconds, so that a stall shows at once and a resumed file's bytes
// already held do not count as speed.
class TransferProgress {
public:
    using Clock = std::chrono::steady_clock;

    explicit TransferProgress(std::uint64_t total) : m_total(total) {}

    void Sample(Clock::time_point now, std::uint64_t bytesDone, std::uint64_t bytesMoved);

    std::uint64_t Total() const { return m_total; }
    std::uint64_t Done() const { return m_done; }
    // 0 to 1000, for a progress bar; 1000 for an empty offer once sampled.
    int Permille() const;
    // Bytes a second over the window; nothing before a second of samples.
    std::optional<double> BytesPerSecond() const;
    std::optional<std::chrono::seconds> TimeLeft() const;

    // "12.5 MB/s"; empty while unknown.
    std::string SpeedText() const;
    // "还剩 1 分 20 秒"; empty while unknown.
    std::string TimeLeftText() const;

private:
    struct Point {
        Clock::time_point at;
        std::uint64_t moved;
    };

    std::uint64_t m_total;
    std::uint64_t m_done = 0;
    bool m_sampled = false;
    std::deque<Point> m_points;
};
