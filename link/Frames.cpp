/*
 * Writes and reads the frames of a byte stream: a payload length of four bytes, a type byte, then
 * the payload, with numbers high byte first. FrameReader collects bytes through Feed in whatever
 * portions they come, and Next takes out one whole frame per call. A length or type it does not
 * accept stops the reader for good. The Encode and Parse functions turn payloads into greetings,
 * chat lines and receipts and back.
 */
#include "link/Frames.h"

#include "link/LinkText.h"

namespace {

constexpr std::size_t GreetingFixedBytes = 2 + 2 + 8 + 1;
constexpr std::size_t ChatFixedBytes = 8 + 4;
constexpr std::size_t ReceiptBytes = 8;

// Writes the lowest size bytes of value and drops what lies above them: 258 in two bytes is 1, 2.
void PutUint(std::string &bytes, std::uint64_t value, int size)
{
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        bytes += static_cast<char>((value >> shift) & 0xFF);
}

// Does not check the range: callers test the length of bytes first.
std::uint64_t UintAt(std::string_view bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

} // namespace

bool IsKnownFrameType(std::uint8_t type)
{
    switch (static_cast<FrameType>(type)) {
    case FrameType::Greeting:
    case FrameType::Chat:
    case FrameType::Receipt:
    case FrameType::Ping:
    case FrameType::Pong:
    case FrameType::Accepted:
    case FrameType::FileOffer:
    case FrameType::FileAccept:
    case FrameType::FileDecline:
    case FrameType::FileCancel:
        return true;
    default:
        return false;
    }
}

// Names the exceptions, so a type added later counts as a message frame unless it is listed here.
bool IsMessageFrame(FrameType type)
{
    return type != FrameType::Ping && type != FrameType::Pong && type != FrameType::Accepted;
}

std::optional<std::string> EncodeFrame(FrameType type, std::string_view payload)
{
    if (payload.size() > MaxFramePayloadBytes)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(FrameHeaderBytes + payload.size());
    PutUint(bytes, payload.size(), 4);
    bytes += static_cast<char>(type);
    bytes += payload;
    return bytes;
}

void FrameReader::Feed(std::string_view bytes)
{
    // After a fault new bytes are dropped, so the buffer does not grow with data that will not be
    // read.
    if (m_fault != Fault::None)
        return;
    // Bytes already read are cut off only once they are at least half of the buffer, which saves
    // moving the rest at every call. With 100 bytes held, 40 read ones stay and 50 are removed.
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    m_buffer += bytes;
}

// Gives nothing both when more bytes are needed and after a fault. Length and type are judged from
// the header alone, so an oversized frame is refused without waiting for its payload.
std::optional<Frame> FrameReader::Next()
{
    if (m_fault != Fault::None || pending() < FrameHeaderBytes)
        return std::nullopt;
    const std::string_view rest = std::string_view(m_buffer).substr(m_start);
    const std::uint64_t length = UintAt(rest, 0, 4);
    const auto type = static_cast<std::uint8_t>(rest[4]);
    if (length > MaxFramePayloadBytes)
        return Fail(Fault::TooLarge);
    if (!IsKnownFrameType(type))
        return Fail(Fault::UnknownType);
    // m_start has not moved, so the next call reads the same header again.
    if (rest.size() < FrameHeaderBytes + length)
        return std::nullopt;
    Frame frame{static_cast<FrameType>(type), std::string(rest.substr(FrameHeaderBytes, length))};
    m_start += FrameHeaderBytes + length;
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    }
    return frame;
}

// The bytes still held are dropped: without a header to rely on, the start of the next frame
// cannot be found.
std::optional<Frame> FrameReader::Fail(Fault fault)
{
    m_fault = fault;
    m_buffer.clear();
    m_start = 0;
    return std::nullopt;
}

std::optional<std::string> EncodeGreeting(const Greeting &greeting)
{
    if (greeting.version < 1 || greeting.run == 0 || !IsLinkName(greeting.name))
        return std::nullopt;
    std::string bytes;
    PutUint(bytes, greeting.version, 2);
    PutUint(bytes, greeting.capabilities, 2);
    PutUint(bytes, greeting.run, 8);
    PutUint(bytes, greeting.name.size(), 1);
    bytes += greeting.name;
    return bytes;
}

std::optional<Greeting> ParseGreeting(std::string_view payload)
{
    // The name's length is the byte at 2 + 2 + 8 = 12, read only once the fixed part is known to
    // be there. The size must match exactly: a name of 3 bytes needs a payload of 13 + 3 = 16.
    if (payload.size() < GreetingFixedBytes || payload.size() != GreetingFixedBytes + UintAt(payload, 12, 1))
        return std::nullopt;
    Greeting greeting;
    greeting.version = static_cast<std::uint16_t>(UintAt(payload, 0, 2));
    greeting.capabilities = static_cast<std::uint16_t>(UintAt(payload, 2, 2));
    greeting.run = UintAt(payload, 4, 8);
    greeting.name = std::string(payload.substr(GreetingFixedBytes));
    if (greeting.version < 1 || greeting.run == 0 || !IsLinkName(greeting.name))
        return std::nullopt;
    return greeting;
}

std::optional<std::string> EncodeChat(const ChatFrame &chat)
{
    if (chat.text.empty() || chat.text.size() > MaxChatTextBytes || !IsUtf8(chat.text))
        return std::nullopt;
    std::string bytes;
    PutUint(bytes, chat.id, 8);
    PutUint(bytes, static_cast<std::uint32_t>(chat.colour), 4);
    bytes += chat.text;
    return bytes;
}

std::optional<ChatFrame> ParseChat(std::string_view payload)
{
    // A payload of the fixed bytes alone is refused, just as EncodeChat refuses an empty text.
    if (payload.size() <= ChatFixedBytes || payload.size() > ChatFixedBytes + MaxChatTextBytes)
        return std::nullopt;
    ChatFrame chat;
    chat.id = UintAt(payload, 0, 8);
    // Goes back through the unsigned type it was sent as, so that a negative colour survives: -1
    // travels as four FF bytes and is -1 again here.
    chat.colour = static_cast<std::int32_t>(static_cast<std::uint32_t>(UintAt(payload, 8, 4)));
    chat.text = std::string(payload.substr(ChatFixedBytes));
    if (!IsUtf8(chat.text))
        return std::nullopt;
    return chat;
}

std::string EncodeReceipt(std::uint64_t id)
{
    std::string bytes;
    PutUint(bytes, id, 8);
    return bytes;
}

std::optional<std::uint64_t> ParseReceipt(std::string_view payload)
{
    if (payload.size() != ReceiptBytes)
        return std::nullopt;
    return UintAt(payload, 0, 8);
}
