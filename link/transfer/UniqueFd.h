/*
 * Moving a descriptor leaves -1 in its source, whose destructor then closes nothing.
 */
#pragma once

#include <unistd.h>

#include <utility>

// A file descriptor, closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        // Moved onto itself, it would otherwise close its descriptor and keep -1.
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void Reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // A later Reset or the destructor must not close this number again: it may be reused by
        // then.
        m_fd = -1;
    }

private:
    int m_fd = -1;
};
