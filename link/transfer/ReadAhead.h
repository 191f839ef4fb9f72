#pragma once

#include "link/transfer/FileHash.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Reads a file's next megabytes and feeds its checksum on a thread of its
// own, so that reading and hashing overlap encrypting and sending: the
// sender's thread then only frames, encrypts and writes. A few buffers go
// round, each with room for a frame header before its data; chunks come
// in the file's order.
class ReadAhead {
public:
    static constexpr std::size_t Buffers = 4;

    ReadAhead();
    // Lets go of any file, then ends its thread.
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // Starts reading file from offset from up to to, feeding hasher, which
    // is not to be touched until the last chunk has been taken.
    void Start(int file, std::uint64_t from, std::uint64_t to, FileHasher &hasher);

    struct Chunk {
        char *frame = nullptr;  // FrameHeaderBytes of room, then the data
        std::size_t size = 0;   // 0: the file could not be read that far
        int error = 0;          // with size 0: errno, or 0 when the file ended early
    };
    // The next chunk, once read. Done gives its buffer back.
    Chunk Next();
    void Done();
    // Stops reading; once it returns, the file is no longer touched.
    void Abandon();

private:
    void Run();
    bool Reading() const { return m_file >= 0 && m_at < m_to && !m_failed; }

    std::vector<std::unique_ptr<char[]>> m_storage;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<char *> m_free;
    std::deque<Chunk> m_read;
    int m_file = -1;
    std::uint64_t m_at = 0;
    std::uint64_t m_to = 0;
    FileHasher *m_hasher = nullptr;
    bool m_failed = false;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};
