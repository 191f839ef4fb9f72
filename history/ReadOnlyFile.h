#pragma once

#include <cstddef>
#include <optional>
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
    // The count bytes at offset; none when they cannot all be read.
    std::optional<std::string> Bytes(std::size_t offset, std::size_t count) const;

private:
    int m_fd;
    std::size_t m_size = 0;
    bool m_readable = false;
};

// A file walked from its end towards its start, one chunk held at a time, so
// that a walk over many records reads each byte once.
class BackwardReader {
public:
    explicit BackwardReader(const ReadOnlyFile &file)
        : m_file(file)
    {
    }

    // Where the last c before end is; none when there is none or the file
    // cannot be read.
    std::optional<std::size_t> LastBefore(char c, std::size_t end);
    // Where the whitespace (space, tab, CR, LF) that ends at end starts; none
    // when the file cannot be read.
    std::optional<std::size_t> SpaceStart(std::size_t end);

private:
    // Holds the chunk that ends with the byte before end.
    bool HoldBefore(std::size_t end);

    const ReadOnlyFile &m_file;
    std::string m_chunk;
    // Where m_chunk starts in the file.
    std::size_t m_begin = 0;
};

// A file walked from its start towards its end, one chunk held at a time.
class ForwardReader {
public:
    explicit ForwardReader(const ReadOnlyFile &file)
        : m_file(file)
    {
    }

    // Where the first c at or after from is; none when there is none or the
    // file cannot be read.
    std::optional<std::size_t> NextOf(char c, std::size_t from);

private:
    // Holds the chunk that starts with the byte at from.
    bool HoldFrom(std::size_t from);

    const ReadOnlyFile &m_file;
    std::string m_chunk;
    // Where m_chunk starts in the file.
    std::size_t m_begin = 0;
};
