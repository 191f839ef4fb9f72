#pragma once

#include <chrono>
#include <cstddef>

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
class PendingLogKeeper {
public:
    static constexpr std::size_t StoreAboveLines = 1000;
    static constexpr std::chrono::minutes LongestWait {5};

    PendingLogKeeper(THistoryFile &history, TPendingLog &pendingLog, StoreTimer &timer);

    // Stores the pending log as today's newest block and drops the lines
    // stored. False when the store failed; the lines then stay.
    bool StorePendingLog();
    // Lines were added to the pending log.
    void PendingLogGrew();
    // LongestWait is over.
    void StoreTimerFired();

private:
    THistoryFile &m_history;
    TPendingLog &m_pendingLog;
    StoreTimer &m_timer;
};
