#pragma once

#include "link/transfer/CancelSignal.h"
#include "link/transfer/TransferSession.h"

#include <functional>
#include <thread>

// One transfer on a thread of its own, so that the window never waits for
// the disk or the network: the session makes or takes its connection, does
// the handshake and moves the files there. The window reads the counters
// when it likes and may cancel at any time; finished is called on the
// transfer's thread, for the window to hand over to its own.
class TransferThread {
public:
    using Session = std::function<TransferOutcome(const CancelSignal &, TransferCounters &)>;
    using Finished = std::function<void(const TransferOutcome &)>;

    TransferThread(Session session, Finished finished);
    // Cancels a transfer still running and waits for its thread, which
    // returns within a moment: every wait of a session ends on the signal.
    ~TransferThread();
    TransferThread(const TransferThread &) = delete;
    TransferThread &operator=(const TransferThread &) = delete;

    void Cancel() { m_cancel.Raise(); }
    // For the program's end: stops without cancelling (see CancelSignal::RaiseToStop).
    void Stop() { m_cancel.RaiseToStop(); }
    const TransferCounters &Counters() const { return m_counters; }

private:
    CancelSignal m_cancel;
    TransferCounters m_counters;
    std::thread m_thread;
};
