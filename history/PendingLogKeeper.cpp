/*
 * Moves lines from the pending log to the history file, on the calling thread or through the
 * background store, and sets the timer for the next try. Both ways note the number of lines, tell
 * the journal if there is one, hand over a snapshot, and on success drop just that number, so
 * lines added meanwhile stay. m_backgroundLines and m_storingHere keep a second store from
 * starting while one runs. StoreDone and StoreFailed then decide when the next periodic one may
 * begin.
 */
#include "history/PendingLogKeeper.h"

#include "history/Unit_History.h"
#include "messaging/Transcript.h"

#include <utility>

PendingLogKeeper::PendingLogKeeper(THistoryFile &history, TPendingLog &pendingLog, StoreTimer &timer,
                                   BackgroundStore &background, std::function<Clock::time_point()> now)
    : m_history(history)
    , m_pendingLog(pendingLog)
    , m_timer(timer)
    , m_background(background)
    , m_now(std::move(now))
{
}

bool PendingLogKeeper::StorePendingLog()
{
    // Its lines must be gone from the log before the snapshot, or they would be stored twice. If
    // it failed, they are still there and go with this store.
    FinishBackgroundStore();
    if (m_storingHere)
        return false;
    const std::size_t count = m_pendingLog.Lines().size();
    const Clock::time_point started = m_now();
    m_storingHere = true;
    const unsigned journalStore = BeginJournalStore();
    const bool stored = m_history.AppendDayRecord(m_pendingLog.Snapshot(), JournalReplacing(journalStore));
    m_storingHere = false;
    if (!stored) {
        StoreFailed();
        return false;
    }
    JournalStored(journalStore);
    StoreDone(started, count);
    return true;
}

bool PendingLogKeeper::FinishBackgroundStore()
{
    // The caller stores what came meanwhile itself.
    m_storeAgain = false;
    if (!m_backgroundLines)
        return true;
    const bool ok = m_background.Wait();
    // Settles the store here; a later notice of the same end finds m_backgroundLines empty and
    // does nothing.
    BackgroundStoreFinished(ok);
    return ok;
}

void PendingLogKeeper::StoreSoon()
{
    if (m_backgroundLines)
        m_storeAgain = true;
    else if (MayStartStore())
        StartBackgroundStore();
}

void PendingLogKeeper::PendingLogGrew()
{
    if (!MayStartStore())
        return;
    const Clock::time_point now = m_now();
    if (m_pendingLog.Lines().size() > StoreAboveLines) {
        if (now < m_restUntil)
            WakeBy(now, m_restUntil);
        else
            StartBackgroundStore();
        return;
    }
    // A running timer is left alone, so further lines do not put off the store of the first.
    if (!m_timer.IsActive())
        WakeBy(now, now + LongestWait);
}

void PendingLogKeeper::StoreTimerFired()
{
    if (MayStartStore())
        StartBackgroundStore();
}

void PendingLogKeeper::BackgroundStoreFinished(bool ok)
{
    if (!m_backgroundLines)
        return;
    const std::size_t count = *m_backgroundLines;
    // Cleared before anything below, since MayStartStore refuses while it is set.
    m_backgroundLines.reset();
    const bool again = std::exchange(m_storeAgain, false);
    if (!ok) {
        StoreFailed();
        return;
    }
    JournalStored(m_backgroundJournalStore);
    StoreDone(m_backgroundStarted, count);
    if (again && MayStartStore())
        StartBackgroundStore();
}

bool PendingLogKeeper::MayStartStore() const
{
    return !m_storingHere && !m_backgroundLines && !m_pendingLog.Lines().empty();
}

void PendingLogKeeper::StoreFailed()
{
    const Clock::time_point now = m_now();
    m_restUntil = now + RetryAfterFailure;
    // WakeBy keeps an earlier deadline, so a timer left running could bring the retry too soon.
    m_timer.Stop();
    WakeBy(now, m_restUntil);
}

void PendingLogKeeper::StartBackgroundStore()
{
    m_backgroundLines = m_pendingLog.Lines().size();
    m_backgroundStarted = m_now();
    m_backgroundJournalStore = BeginJournalStore();
    m_background.Start(m_pendingLog.Snapshot(), JournalReplacing(m_backgroundJournalStore));
}

unsigned PendingLogKeeper::BeginJournalStore()
{
    return m_journal ? m_journal->BeginStore() : 0;
}

BeforeReplace PendingLogKeeper::JournalReplacing(unsigned store)
{
    if (!m_journal)
        return {};
    // Holds the journal and the number, not the keeper, since it may be called on another thread.
    return [journal = m_journal, store](int fd) { return journal->Replacing(store, fd); };
}

void PendingLogKeeper::JournalStored(unsigned store)
{
    if (m_journal)
        m_journal->Stored(store);
}

void PendingLogKeeper::StoreDone(Clock::time_point started, std::size_t count)
{
    const Clock::time_point finished = m_now();
    const Clock::duration took = finished - started;
    // A store of 200 ms is followed by a rest of 1800 ms; one of 50 ms or less by none.
    m_restUntil = took > QuickStore ? finished + RestPerStore * took : finished;
    m_pendingLog.DropOldest(count);
    PlanNextStore(finished);
}

void PendingLogKeeper::PlanNextStore(Clock::time_point now)
{
    if (m_pendingLog.Lines().empty())
        m_timer.Stop();
    else if (m_pendingLog.Lines().size() > StoreAboveLines)
        WakeBy(now, std::max(now, m_restUntil));
    else if (!m_timer.IsActive())
        WakeBy(now, now + LongestWait);
}

void PendingLogKeeper::WakeBy(Clock::time_point now, Clock::time_point deadline)
{
    if (m_timer.IsActive() && m_timerDeadline <= deadline)
        return;
    m_timerDeadline = deadline;
    // Rounded up, so 1.2 ms becomes 2 ms: StoreTimerFired does not check the rest, and an early
    // timer would cut it short. A deadline already past gives 0.
    m_timer.Start(std::chrono::ceil<std::chrono::milliseconds>(std::max(deadline - now, Clock::duration::zero())));
}
