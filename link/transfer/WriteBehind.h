#pragma once

#include "link/transfer/ReceivedFiles.h"
#include "link/transfer/TransferSession.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Appends received data to partial files and feeds their checksums on a
// thread of its own, so that receiving and decrypting the next bytes
// overlap writing these: the two take about the same processor time, and a
// disk that makes a write wait no longer holds up the network. A few
// buffers go round; the receiving thread fills a free one and hands it
// over, and the writes happen in the order handed over.
class WriteBehind {
public:
    static constexpr std::size_t Buffers = 4;

    explicit WriteBehind(TransferCounters &counters);
    // Writes what was handed over, then ends its thread.
    ~WriteBehind();
    WriteBehind(const WriteBehind &) = delete;
    WriteBehind &operator=(const WriteBehind &) = delete;

    // A buffer of MaxDataBytes to fill, once one is free.
    char *NextFree();
    // Hands over the buffer NextFree gave, holding size bytes for file.
    void Append(PartialFile &file, FileHasher &hasher, std::size_t size);
    // Waits until everything handed over is written.
    void Drain();
    // The first write's error (errno), or 0; once there is one, nothing
    // more is written.
    int Error() const;

private:
    struct Job {
        PartialFile *file;
        FileHasher *hasher;
        char *buffer;
        std::size_t size;
    };

    void Run();

    TransferCounters &m_counters;
    std::vector<std::unique_ptr<char[]>> m_storage;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<char *> m_free;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
    int m_error = 0;
    std::thread m_thread;
};
