#include "history/PendingLogKeeper.h"

#include "history/Unit_History.h"
#include "messaging/Transcript.h"

PendingLogKeeper::PendingLogKeeper(THistoryFile &history, TPendingLog &pendingLog, StoreTimer &timer)
    : m_history(history)
    , m_pendingLog(pendingLog)
    , m_timer(timer)
{
}

bool PendingLogKeeper::StorePendingLog()
{
    const std::size_t stored = m_pendingLog.Lines().size();
    if (!m_history.AppendDayRecord(m_pendingLog.Text()))
        return false;
    m_pendingLog.DropOldest(stored);
    if (m_pendingLog.Lines().empty())
        m_timer.Stop();
    return true;
}

void PendingLogKeeper::PendingLogGrew()
{
    if (m_pendingLog.Lines().size() > StoreAboveLines && StorePendingLog())
        return;
    if (!m_pendingLog.Lines().empty() && !m_timer.IsActive())
        m_timer.Start(LongestWait);
}

void PendingLogKeeper::StoreTimerFired()
{
    StorePendingLog();
}
