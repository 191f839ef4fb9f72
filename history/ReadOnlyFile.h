#pragma once

#include <cstddef>
#include <string>

// A regular file read at any offset without loading it whole; closed when
// it goes. Several threads may read it at once.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string &fileName);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    // False when it could not be opened or is no regular file.
    bool Readable() const { return m_readable; }
    std::size_t Size() const { return m_size; }
    // The count bytes at offset into bytes, whose storage is used again;
    // false when they cannot all be read.
    bool ReadExactly(std::size_t offset, std::size_t count, std::string &bytes) const;
    // The same, with fewer bytes at the end of the file.
    bool ReadUpTo(std::size_t offset, std::size_t count, std::string &bytes) const;

private:
    int m_fd;
    std::size_t m_size = 0;
    bool m_readable = false;
};
