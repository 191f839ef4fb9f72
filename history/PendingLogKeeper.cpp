#include "history/PendingLogKeeper.h"

#include "history/Unit_History.h"
#include "messaging/Transcript.h"

PendingLogKeeper::PendingLogKeeper(THistoryFile &history, TPendingLog &pendingLog, StoreTimer &timer,
                                   std::function<Clock::time_point()> now)
    : m_history(history)
    , m_pendingLog(pendingLog)
    , m_timer(timer)
    , m_now(std::move(now))
{
}

bool PendingLogKeeper::StorePendingLog()
{
    const std::size_t stored = m_pendingLog.Lines().size();
    const Clock::time_point started = m_now();
    if (!m_history.AppendDayRecord(m_pendingLog.Text()))
        return false;
    const Clock::time_point finished = m_now();
    const Clock::duration took = finished - started;
    m_restUntil = took > QuickStore ? finished + RestPerStore * took : finished;
    m_pendingLog.DropOldest(stored);
    if (m_pendingLog.Lines().empty())
        m_timer.Stop();
    else if (!m_timer.IsActive())
        WakeBy(finished, finished + LongestWait);
    return true;
}

void PendingLogKeeper::PendingLogGrew()
{
    if (m_pendingLog.Lines().empty())
        return;
    const Clock::time_point now = m_now();
    if (m_pendingLog.Lines().size() > StoreAboveLines) {
        if (now < m_restUntil) {
            WakeBy(now, m_restUntil);
            return;
        }
        if (StorePendingLog())
            return;
    }
    if (!m_timer.IsActive())
        WakeBy(now, now + LongestWait);
}

void PendingLogKeeper::StoreTimerFired()
{
    StorePendingLog();
}

void PendingLogKeeper::WakeBy(Clock::time_point now, Clock::time_point deadline)
{
    if (m_timer.IsActive() && m_timerDeadline <= deadline)
        return;
    m_timerDeadline = deadline;
    m_timer.Start(std::chrono::ceil<std::chrono::milliseconds>(std::max(deadline - now, Clock::duration::zero())));
}
