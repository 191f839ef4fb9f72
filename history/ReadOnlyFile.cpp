/*
 * Reads a regular file by offset and searches it in either direction through chunks of up to 1
 * MiB. Both readers keep one chunk and its file offset; each search step first makes the chunk
 * cover the position it needs, then scans memory and moves to the adjoining chunk. The size is
 * taken once, at opening, and bounds the forward walk.
 */
#include "history/ReadOnlyFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ReadOnlyFile::ReadOnlyFile(const std::string &fileName)
    : m_fd(open(fileName.c_str(), O_RDONLY | O_CLOEXEC))
{
    struct stat st {};
    // Opening a directory read-only can succeed, so the type is checked too; the size then stays
    // 0.
    if (m_fd >= 0 && fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) {
        m_size = static_cast<std::size_t>(st.st_size);
        m_readable = true;
    }
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool ReadOnlyFile::ReadExactly(std::size_t offset, std::size_t count, std::string &bytes) const
{
    bytes.resize(count);
    std::size_t done = 0;
    while (done < count) {
        // pread takes its own offset and leaves the descriptor's position alone, so concurrent
        // reads don't disturb each other.
        const ssize_t n = pread(m_fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the file ended early; going on would loop forever.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadOnlyFile::ReadUpTo(std::size_t offset, std::size_t count, std::string &bytes) const
{
    // Comparing first keeps the unsigned subtraction from wrapping: with size 100, offset 90 and
    // count 20 read 10 bytes, offset 120 reads none.
    return ReadExactly(offset, std::min(count, m_size > offset ? m_size - offset : 0), bytes);
}

std::optional<std::string> ReadOnlyFile::Bytes(std::size_t offset, std::size_t count) const
{
    std::string bytes;
    if (!ReadExactly(offset, count, bytes))
        return std::nullopt;
    return bytes;
}

namespace {

constexpr std::size_t ChunkSize = std::size_t {1} << 20;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

bool BackwardReader::HoldBefore(std::size_t end)
{
    // end is exclusive: a chunk over 100..199 serves ends 101 to 200.
    if (end > m_begin && end <= m_begin + m_chunk.size())
        return true;
    m_chunk.clear();
    m_begin = end > ChunkSize ? end - ChunkSize : 0;
    if (m_file.ReadExactly(m_begin, end - m_begin, m_chunk))
        return true;
    // A failed read leaves the chunk at full size, which the check above would take for held
    // bytes.
    m_chunk.clear();
    return false;
}

std::optional<std::size_t> BackwardReader::LastBefore(char c, std::size_t end)
{
    while (end > 0) {
        if (!HoldBefore(end))
            return std::nullopt;
        if (const void *at = memrchr(m_chunk.data(), c, end - m_begin))
            return m_begin + static_cast<std::size_t>(static_cast<const char *>(at) - m_chunk.data());
        end = m_begin;
    }
    return std::nullopt;
}

std::optional<std::size_t> BackwardReader::SpaceStart(std::size_t end)
{
    while (end > 0) {
        if (!HoldBefore(end))
            return std::nullopt;
        if (!IsSpace(m_chunk[end - 1 - m_begin]))
            return end;
        --end;
    }
    return end;
}

bool ForwardReader::HoldFrom(std::size_t from)
{
    if (from >= m_begin && from < m_begin + m_chunk.size())
        return true;
    m_begin = from;
    // An empty read counts as failure, or NextOf would never advance.
    if (m_file.ReadUpTo(from, ChunkSize, m_chunk) && !m_chunk.empty())
        return true;
    m_chunk.clear();
    return false;
}

std::optional<std::size_t> ForwardReader::NextOf(char c, std::size_t from)
{
    while (from < m_file.Size()) {
        if (!HoldFrom(from))
            return std::nullopt;
        const std::size_t offset = from - m_begin;
        if (const void *at = std::memchr(m_chunk.data() + offset, c, m_chunk.size() - offset))
            return m_begin + static_cast<std::size_t>(static_cast<const char *>(at) - m_chunk.data());
        from = m_begin + m_chunk.size();
    }
    return std::nullopt;
}
