#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

class THistoryFile;
class TPendingLog;

// The timer of the periodic store, as the keeper sees it: one shot.
class StoreTimer {
public:
    virtual ~StoreTimer() = default;
    virtual void Start(std::chrono::milliseconds interval) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
};

// Keeps the pending log from growing without bound or dying with the
// program: besides the stores its callers ask for (exit, viewer), it is
// stored as soon as it passes StoreAboveLines lines, and at the latest
// LongestWait after a line came into an empty log. No timer runs while the
// log is empty.
//
// Every store rewrites the whole file, which takes long once the file is
// large; under a flood the stores past the limit could then leave no time
// for anything else. So after a store that took longer than QuickStore the
// keeper rests RestPerStore times as long as the store took before the next
// store past the limit: slow stores take at most a tenth of the time.
class PendingLogKeeper {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t StoreAboveLines = 1000;
    static constexpr std::chrono::minutes LongestWait {5};
    static constexpr std::chrono::milliseconds QuickStore {50};
    static constexpr int RestPerStore = 9;

    // now: the clock the stores are timed with.
    PendingLogKeeper(THistoryFile &history, TPendingLog &pendingLog, StoreTimer &timer,
                     std::function<Clock::time_point()> now = &Clock::now);

    // Stores the pending log as today's newest block and drops the lines
    // stored. False when the store failed; the lines then stay.
    bool StorePendingLog();
    // Lines were added to the pending log.
    void PendingLogGrew();
    // The timer ran out: LongestWait or a rest is over.
    void StoreTimerFired();

private:
    // Makes sure the timer runs out no later than deadline.
    void WakeBy(Clock::time_point now, Clock::time_point deadline);

    THistoryFile &m_history;
    TPendingLog &m_pendingLog;
    StoreTimer &m_timer;
    std::function<Clock::time_point()> m_now;
    // Before then, a log past the limit waits.
    Clock::time_point m_restUntil;
    // When the running timer runs out.
    Clock::time_point m_timerDeadline;
};
