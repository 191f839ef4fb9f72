/*
 * Packs integers and byte runs into a string, and unpacks them from the front of a view. No widths
 * or lengths are written along, so the reader must ask for the same fields in the same order as
 * they were put in. The reader copies nothing: the source bytes must outlive it and the runs it
 * hands out.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Big-endian integers and byte runs, as the transfer's payloads carry them.
class WireWriter {
public:
    void U8(std::uint8_t value) { m_bytes += static_cast<char>(value); }
    void U16(std::uint16_t value) { Put(value, 2); }
    void U32(std::uint32_t value) { Put(value, 4); }
    void U64(std::uint64_t value) { Put(value, 8); }
    void Bytes(std::string_view bytes) { m_bytes += bytes; }
    // Moves the buffer out, so this is the writer's last call.
    std::string Take() { return std::move(m_bytes); }

private:
    void Put(std::uint64_t value, int bytes)
    {
        // Highest byte first: 0x1234 in 2 bytes is shifted by 8, then by 0, giving 0x12, 0x34.
        for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
            m_bytes += static_cast<char>((value >> shift) & 0xFF);
    }

    std::string m_bytes;
};

// Reads from the front; every read fails, taking nothing, when too few bytes are left.
class WireReader {
public:
    explicit WireReader(std::string_view bytes) : m_bytes(bytes) {}

    bool U8(std::uint8_t &value) { return Get(value, 1); }
    bool U16(std::uint16_t &value) { return Get(value, 2); }
    bool U32(std::uint32_t &value) { return Get(value, 4); }
    bool U64(std::uint64_t &value) { return Get(value, 8); }
    bool Bytes(std::size_t count, std::string_view &bytes)
    {
        if (m_bytes.size() < count)
            return false;
        bytes = m_bytes.substr(0, count);
        m_bytes.remove_prefix(count);
        return true;
    }
    std::size_t Left() const { return m_bytes.size(); }

private:
    template <typename T> bool Get(T &value, std::size_t bytes)
    {
        if (m_bytes.size() < bytes)
            return false;
        std::uint64_t read = 0;
        // The cast to an unsigned byte matters where char is signed: 0x80 and above would
        // otherwise extend into the higher bits and spoil the value.
        for (std::size_t i = 0; i < bytes; ++i)
            read = (read << 8) | static_cast<std::uint8_t>(m_bytes[i]);
        m_bytes.remove_prefix(bytes);
        value = static_cast<T>(read);
        return true;
    }

    std::string_view m_bytes;
};
