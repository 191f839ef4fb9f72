#pragma once

#include "link/transfer/FileHash.h"
#include "link/transfer/FileOffer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The frames of a transfer's own TLS connection, on which the receiver
// pulls the files of one offer. Each frame is a type (u8), the payload's
// length (u32, big-endian) and the payload. The receiver opens with OPEN,
// then asks for each file with PULL, several ahead; the sender answers each
// in order with FILE, DATA frames up to the file's end, and END with the
// file's checksum. DONE ends a finished transfer; CANCEL ends it for good on
// both sides; STOP ends this connection only, the transfer to be resumed.
// WAIT says, every few seconds, that a side is still reading the bytes
// before a resume offset, so that the other's wait does not look idle.
//
//   OPEN   r→s  offer id (16)
//   PULL   r→s  entry (u32), offset (u64), XXH3-128 of the bytes before offset (16)
//   FILE   s→r  entry (u32), offset the data starts from (u64): the one asked
//               for, or 0 when the bytes before it are not the sender's
//   DATA   s→r  1 to MaxDataBytes bytes of the file
//   END    s→r  entry (u32), XXH3-128 of the whole file (16)
//   DONE   r→s  empty
//   CANCEL both empty
//   STOP   both reason (u8), entry (u32)
//   WAIT   both empty
enum class FrameType : std::uint8_t {
    Open = 1,
    Pull = 2,
    File = 3,
    Data = 4,
    End = 5,
    Done = 6,
    Cancel = 7,
    Stop = 8,
    Wait = 9,
};

inline constexpr std::size_t FrameHeaderBytes = 5;
// Large enough that the header costs nothing, small enough that a CANCEL
// waits little behind the data.
inline constexpr std::size_t MaxDataBytes = 1 << 20;

// How often WAIT goes while the bytes before a resume are read: well within
// the shortest idle time of a connection.
inline constexpr std::chrono::seconds WaitEvery{2};

// Calls say at most once every WaitEvery, from the first Due() on.
class WaitNotice {
public:
    // False when saying it failed.
    template <typename Say>
    bool Due(Say say)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now < m_next)
            return true;
        m_next = now + WaitEvery;
        return say();
    }

private:
    std::chrono::steady_clock::time_point m_next = std::chrono::steady_clock::now() + WaitEvery;
};

struct FrameHeader {
    FrameType type;
    std::uint32_t length;
};

// The header of header bytes (FrameHeaderBytes of them); nothing for an
// unknown type or a length that type never has.
std::optional<FrameHeader> ParseFrameHeader(const char *header);
void PutFrameHeader(char *header, FrameType type, std::uint32_t length);

// Why a side stops the connection without ending the transfer.
enum class StopReason : std::uint8_t {
    Protocol = 1,      // a frame out of place
    UnknownOffer = 2,  // the sender no longer offers it
    SourceChanged = 3, // the file changed or went while sent
    SourceUnreadable = 4,
    WriteFailed = 5,   // the receiver could not write (a full disk)
    Mismatch = 6,      // a file arrived whole but its checksum is not the sender's
    Leaving = 7,       // the program ends: the transfer goes on at its next start
};

struct PullFrame {
    std::uint32_t entry = 0;
    std::uint64_t offset = 0;
    FileDigest heldDigest{};
    friend bool operator==(const PullFrame &, const PullFrame &) = default;
};
struct FileFrame {
    std::uint32_t entry = 0;
    std::uint64_t offset = 0;
    friend bool operator==(const FileFrame &, const FileFrame &) = default;
};
struct EndFrame {
    std::uint32_t entry = 0;
    FileDigest digest{};
    friend bool operator==(const EndFrame &, const EndFrame &) = default;
};
struct StopFrame {
    StopReason reason = StopReason::Protocol;
    std::uint32_t entry = 0;
    friend bool operator==(const StopFrame &, const StopFrame &) = default;
};

// Whole frames, header included.
std::string OpenFrame(const OfferId &id);
std::string EncodeFrame(const PullFrame &pull);
std::string EncodeFrame(const FileFrame &file);
std::string EncodeFrame(const EndFrame &end);
std::string EncodeFrame(const StopFrame &stop);
std::string EmptyFrame(FrameType type);

// Payloads (without the header) of frames whose header parsed; nothing when
// a field is out of its range.
std::optional<OfferId> ParseOpen(std::string_view payload);
std::optional<PullFrame> ParsePull(std::string_view payload);
std::optional<FileFrame> ParseFile(std::string_view payload);
std::optional<EndFrame> ParseEnd(std::string_view payload);
std::optional<StopFrame> ParseStop(std::string_view payload);
