#pragma once

#include "link/LinkLimits.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The frames inside a TLS session: a 4-byte big-endian payload length, a
// 1-byte type, the payload. Version 1 of the session.
inline constexpr std::uint16_t FrameVersion = 1;
inline constexpr std::size_t FrameHeaderBytes = 5;

enum class FrameType : std::uint8_t {
    Greeting = 1, // first frame each way: version, capabilities, run, name
    Chat = 2,     // a chat message
    Receipt = 3,  // a chat message is kept
    Ping = 4,     // asks for a pong: is the peer still there
    Pong = 5,
    Accepted = 6, // the connecting side took the other's greeting
    // File offers (FileFrames.h), to a peer whose greeting tells it takes
    // files. Data and Done stay reserved: the data has a connection of its own.
    FileOffer = 16,
    FileAccept = 17,
    FileDecline = 18,
    FileCancel = 19,
    FileData = 20,
    FileDone = 21,
};

// Whether a frame of this type is understood by this version.
bool IsKnownFrameType(std::uint8_t type);
// Whether frames of this type carry a payload; the others are empty.
bool IsMessageFrame(FrameType type);

struct Frame {
    FrameType type;
    std::string payload;
    bool operator==(const Frame &) const = default;
};

// A frame's bytes; nothing when the payload is larger than a frame takes.
std::optional<std::string> EncodeFrame(FrameType type, std::string_view payload);

// Takes the bytes of a session as they come and gives back whole frames.
// Holds at most one frame's bytes besides what it was given and not yet
// taken. The first fault ends the reading: nothing is read after it.
class FrameReader {
public:
    enum class Fault {
        None,
        TooLarge,    // a declared length beyond MaxFramePayloadBytes
        UnknownType, // a type this version does not accept
    };

    void Feed(std::string_view bytes);
    // The next whole frame, if there is one and no fault.
    std::optional<Frame> Next();
    Fault fault() const { return m_fault; }
    // Bytes given and not yet taken as frames.
    std::size_t pending() const { return m_buffer.size() - m_start; }

private:
    std::optional<Frame> Fail(Fault fault);

    std::string m_buffer;
    std::size_t m_start = 0;
    Fault m_fault = Fault::None;
};

// The greeting: who speaks on this session.
struct Greeting {
    std::uint16_t version = FrameVersion;
    std::uint16_t capabilities = 0;
    // This run of the program: a peer that restarted has another.
    std::uint64_t run = 0;
    std::string name;
    bool operator==(const Greeting &) const = default;
};

// A chat message as the port-80 text carries it after decoding: the colour
// value and the display text.
struct ChatFrame {
    std::uint64_t id = 0;
    std::int32_t colour = 0;
    std::string text;
    bool operator==(const ChatFrame &) const = default;
};

// The payloads; encoding gives nothing for values the parser would refuse,
// parsing gives nothing for anything but exactly one well-formed payload.
std::optional<std::string> EncodeGreeting(const Greeting &greeting);
std::optional<Greeting> ParseGreeting(std::string_view payload);
std::optional<std::string> EncodeChat(const ChatFrame &chat);
std::optional<ChatFrame> ParseChat(std::string_view payload);
std::string EncodeReceipt(std::uint64_t id);
std::optional<std::uint64_t> ParseReceipt(std::string_view payload);
