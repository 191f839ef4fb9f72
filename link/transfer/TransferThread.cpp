/*
 * Runs one session and its finished callback on a thread that destruction cancels and joins.
 */
#include "link/transfer/TransferThread.h"

TransferThread::TransferThread(Session session, Finished finished)
    : m_thread([this, session = std::move(session), finished = std::move(finished)] {
          // m_thread is declared last, so the signal and the counters exist before this runs.
          finished(session(m_cancel, m_counters));
      })
{
}

TransferThread::~TransferThread()
{
    m_cancel.Raise();
    m_thread.join();
}
