#pragma once

#include "link/transfer/UniqueFd.h"

#include <atomic>

// Raised from any thread to end a transfer; wakes its thread at once, even
// when it waits for the network.
class CancelSignal {
public:
    CancelSignal();
    CancelSignal(const CancelSignal &) = delete;
    CancelSignal &operator=(const CancelSignal &) = delete;

    void Raise();
    // Raises it for the program's end: the transfer stops without being
    // cancelled, partial files kept, to go on at the next start.
    void RaiseToStop();
    // Whether the raise, if any, is a cancel for good.
    bool ForGood() const { return !m_stopping.load(); }
    // Cheap enough to ask for every record: no system call.
    bool Raised() const { return m_raised.load(std::memory_order_relaxed); }
    int fd() const { return m_event.get(); }

private:
    UniqueFd m_event;
    std::atomic<bool> m_raised{false};
    std::atomic<bool> m_stopping{false};
};
