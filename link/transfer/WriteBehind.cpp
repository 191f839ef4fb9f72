/*
 * Passes a fixed set of buffers between a free list and a job queue, which one worker thread
 * empties in order, hashing and writing each block. The receiving thread calls NextFree, fills the
 * buffer, then calls Append; when writing falls behind, NextFree blocks and so slows the
 * receiving. One mutex guards the lists and flags. Files and hashers are borrowed and must live
 * until their jobs are done, which Drain waits for.
 */
#include "link/transfer/WriteBehind.h"

#include "link/transfer/DataFrames.h"

WriteBehind::WriteBehind(TransferCounters &counters) : m_counters(counters)
{
    for (std::size_t i = 0; i < Buffers; ++i) {
        m_storage.push_back(std::make_unique<char[]>(MaxDataBytes));
        m_free.push_back(m_storage.back().get());
    }
    // Started last, once the buffers are in place.
    m_thread = std::thread([this] { Run(); });
}

WriteBehind::~WriteBehind()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

char *WriteBehind::NextFree()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_free.empty(); });
    // The buffer stays at the front until Append takes it, so a second call without an Append
    // gives the same one. This relies on a single receiving thread, and on Run returning buffers
    // at the back.
    return m_free.front();
}

void WriteBehind::Append(PartialFile &file, FileHasher &hasher, std::size_t size)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({&file, &hasher, m_free.front(), size});
        m_free.pop_front();
    }
    // The worker, NextFree and Drain wait on the same condition, so waking just one might wake the
    // wrong one.
    m_changed.notify_all();
}

void WriteBehind::Drain()
{
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough: the job being written has already left it.
    m_changed.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
}

int WriteBehind::Error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void WriteBehind::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
        // Tested by the queue, not by m_stopping, so jobs still waiting at destruction are handled
        // first.
        if (m_jobs.empty())
            return;
        const Job job = m_jobs.front();
        m_jobs.pop_front();
        m_busy = true;
        const bool failed = m_error != 0;
        // Hashing and writing run unlocked so that the receiving thread can go on handing over. It
        // must Drain before it touches the file or hasher itself.
        lock.unlock();
        int error = 0;
        // After an error, jobs are skipped but their buffers still go back, or NextFree would wait
        // forever.
        if (!failed) {
            job.hasher->Update(job.buffer, job.size);
            error = job.file->Append(job.buffer, job.size);
            if (error == 0) {
                m_counters.bytesDone += job.size;
                m_counters.bytesMoved += job.size;
            }
        }
        lock.lock();
        if (error != 0 && m_error == 0)
            m_error = error;
        m_free.push_back(job.buffer);
        m_busy = false;
        m_changed.notify_all();
    }
}
