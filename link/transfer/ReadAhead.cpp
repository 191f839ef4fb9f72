/*
 * Reads and hashes a file on a second thread while the caller sends. Buffers travel from m_free
 * through the reader to m_read, and back through Done or Abandon, with one mutex and one condition
 * variable for all changes. The caller runs Start, then Next and Done in pairs, then Abandon
 * before it closes the file.
 */
#include "link/transfer/ReadAhead.h"

#include "link/transfer/DataFrames.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

ReadAhead::ReadAhead()
{
    for (std::size_t i = 0; i < Buffers; ++i) {
        m_storage.push_back(std::make_unique<char[]>(FrameHeaderBytes + MaxDataBytes));
        m_free.push_back(m_storage.back().get());
    }
    m_thread = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead()
{
    Abandon();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ReadAhead::Start(int file, std::uint64_t from, std::uint64_t to, FileHasher &hasher)
{
    {
        std::lock_guard lock(m_mutex);
        m_file = file;
        m_at = from;
        m_to = to;
        m_hasher = &hasher;
        m_failed = false;
    }
    m_changed.notify_all();
}

ReadAhead::Chunk ReadAhead::Next()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_read.empty(); });
    // The chunk stays at the front until Done, so calling Next twice gives the same one.
    return m_read.front();
}

void ReadAhead::Done()
{
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(m_read.front().frame);
        m_read.pop_front();
    }
    m_changed.notify_all();
}

void ReadAhead::Abandon()
{
    std::unique_lock lock(m_mutex);
    m_file = -1;
    // A read in progress must end first, as it still uses the file and hasher. Run then sees the
    // changed m_file and returns its buffer itself.
    m_changed.wait(lock, [this] { return !m_busy; });
    for (const Chunk &chunk : m_read)
        m_free.push_back(chunk.frame);
    m_read.clear();
}

void ReadAhead::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // With all four buffers waiting to be sent, reading pauses here until Done frees one.
        m_changed.wait(lock, [this] { return m_stopping || (Reading() && !m_free.empty()); });
        if (m_stopping)
            return;
        char *const frame = m_free.front();
        m_free.pop_front();
        const int file = m_file;
        const std::uint64_t at = m_at;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(MaxDataBytes, m_to - at));
        FileHasher *const hasher = m_hasher;
        m_busy = true;
        lock.unlock();
        ssize_t got;
        do
            got = pread(file, frame + FrameHeaderBytes, want, static_cast<off_t>(at));
        while (got < 0 && errno == EINTR);
        const int error = got < 0 ? errno : 0;
        // Hashed before the chunk is queued, so once the last chunk is taken the digest is
        // complete.
        if (got > 0)
            hasher->Update(frame + FrameHeaderBytes, static_cast<std::size_t>(got));
        lock.lock();
        m_busy = false;
        if (m_file != file) { // abandoned meanwhile
            m_free.push_back(frame);
        } else {
            // An end or error is queued as a chunk of size 0. Without it Next would wait forever,
            // since m_failed stops further reads.
            m_read.push_back({frame, static_cast<std::size_t>(std::max<ssize_t>(got, 0)), error});
            m_at += static_cast<std::uint64_t>(std::max<ssize_t>(got, 0));
            m_failed = got <= 0;
        }
        m_changed.notify_all();
    }
}
