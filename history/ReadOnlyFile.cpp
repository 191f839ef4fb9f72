#include "history/ReadOnlyFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ReadOnlyFile::ReadOnlyFile(const std::string &fileName)
    : m_fd(open(fileName.c_str(), O_RDONLY | O_CLOEXEC))
{
    struct stat st {};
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
        const ssize_t n = pread(m_fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadOnlyFile::ReadUpTo(std::size_t offset, std::size_t count, std::string &bytes) const
{
    return ReadExactly(offset, std::min(count, m_size > offset ? m_size - offset : 0), bytes);
}
