/*
 * Builds and parses the frames of a transfer's data connection, each a type byte and a u32 length
 * followed by the payload. ParseFrameHeader settles the type and checks the length against it, so
 * that a reader knows how much to take before any payload comes; the parser of that type then
 * takes the payload apart and refuses one that is short or has bytes left over. Data has neither
 * encoder nor parser here, as its payload has no fields, but PutFrameHeader can write its header
 * into a caller's buffer.
 */
#include "link/transfer/DataFrames.h"

#include "link/transfer/WireBytes.h"

#include <algorithm>

namespace {

constexpr std::size_t IdBytes = 16;
constexpr std::size_t DigestBytes = 16;

// The payload length each type has; Data's is a range.
std::optional<std::uint32_t> FixedLength(FrameType type)
{
    switch (type) {
    case FrameType::Open:
        return IdBytes;
    case FrameType::Pull:
        // Entry, offset and digest: 4 + 8 + 16 = 28 bytes. A field added to a frame must be added
        // here, in its encoder and in its parser.
        return 4 + 8 + DigestBytes;
    case FrameType::File:
        return 4 + 8;
    case FrameType::End:
        return 4 + DigestBytes;
    case FrameType::Done:
    case FrameType::Cancel:
    case FrameType::Wait:
        return 0;
    case FrameType::Stop:
        return 1 + 4;
    case FrameType::Data:
        break;
    }
    // Reached for Data, and for a value that is no FrameType.
    return std::nullopt;
}

std::string Frame(FrameType type, std::string payload)
{
    std::string frame(FrameHeaderBytes, '\0');
    PutFrameHeader(frame.data(), type, static_cast<std::uint32_t>(payload.size()));
    return frame + payload;
}

std::string_view AsBytes(const std::array<std::uint8_t, 16> &bytes)
{
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

bool ReadArray(WireReader &in, std::array<std::uint8_t, 16> &bytes)
{
    std::string_view read;
    if (!in.Bytes(bytes.size(), read))
        return false;
    std::copy(read.begin(), read.end(), bytes.begin());
    return true;
}

} // namespace

// header must point to at least FrameHeaderBytes readable bytes; there is no length to check it
// by.
std::optional<FrameHeader> ParseFrameHeader(const char *header)
{
    WireReader in(std::string_view(header, FrameHeaderBytes));
    std::uint8_t type = 0;
    std::uint32_t length = 0;
    in.U8(type);
    in.U32(length);
    // Relies on Open being the lowest type and Wait the highest; a new type outside them would be
    // refused here.
    if (type < static_cast<std::uint8_t>(FrameType::Open) || type > static_cast<std::uint8_t>(FrameType::Wait))
        return std::nullopt;
    const auto frameType = static_cast<FrameType>(type);
    if (frameType == FrameType::Data) {
        // Data must carry at least one byte, and the upper limit bounds what a reader has to hold
        // for one frame.
        if (length == 0 || length > MaxDataBytes)
            return std::nullopt;
    } else if (length != FixedLength(frameType)) {
        // An empty optional equals no length, so a type without a fixed one is refused as well. A
        // File header must say 12; 11 or 13 gives nothing.
        return std::nullopt;
    }
    return FrameHeader{frameType, length};
}

// header needs room for the five bytes written, one for the type and four for the length.
void PutFrameHeader(char *header, FrameType type, std::uint32_t length)
{
    WireWriter out;
    out.U8(static_cast<std::uint8_t>(type));
    out.U32(length);
    const std::string bytes = out.Take();
    std::copy(bytes.begin(), bytes.end(), header);
}

std::string OpenFrame(const OfferId &id)
{
    return Frame(FrameType::Open, std::string(AsBytes(id)));
}

std::string EncodeFrame(const PullFrame &pull)
{
    WireWriter out;
    out.U32(pull.entry);
    out.U64(pull.offset);
    out.Bytes(AsBytes(pull.heldDigest));
    return Frame(FrameType::Pull, out.Take());
}

std::string EncodeFrame(const FileFrame &file)
{
    WireWriter out;
    out.U32(file.entry);
    out.U64(file.offset);
    return Frame(FrameType::File, out.Take());
}

std::string EncodeFrame(const EndFrame &end)
{
    WireWriter out;
    out.U32(end.entry);
    out.Bytes(AsBytes(end.digest));
    return Frame(FrameType::End, out.Take());
}

std::string EncodeFrame(const StopFrame &stop)
{
    WireWriter out;
    out.U8(static_cast<std::uint8_t>(stop.reason));
    out.U32(stop.entry);
    return Frame(FrameType::Stop, out.Take());
}

// Meant for Done, Cancel and Wait, whose fixed length is 0; with another type, ParseFrameHeader
// would refuse the frame.
std::string EmptyFrame(FrameType type)
{
    return Frame(type, {});
}

std::optional<OfferId> ParseOpen(std::string_view payload)
{
    WireReader in(payload);
    OfferId id;
    if (!ReadArray(in, id) || in.Left() != 0)
        return std::nullopt;
    return id;
}

std::optional<PullFrame> ParsePull(std::string_view payload)
{
    WireReader in(payload);
    PullFrame pull;
    if (!in.U32(pull.entry) || !in.U64(pull.offset) || !ReadArray(in, pull.heldDigest) || in.Left() != 0)
        return std::nullopt;
    return pull;
}

std::optional<FileFrame> ParseFile(std::string_view payload)
{
    WireReader in(payload);
    FileFrame file;
    if (!in.U32(file.entry) || !in.U64(file.offset) || in.Left() != 0)
        return std::nullopt;
    return file;
}

std::optional<EndFrame> ParseEnd(std::string_view payload)
{
    WireReader in(payload);
    EndFrame end;
    if (!in.U32(end.entry) || !ReadArray(in, end.digest) || in.Left() != 0)
        return std::nullopt;
    return end;
}

std::optional<StopFrame> ParseStop(std::string_view payload)
{
    WireReader in(payload);
    std::uint8_t reason = 0;
    StopFrame stop;
    if (!in.U8(reason) || !in.U32(stop.entry) || in.Left() != 0)
        return std::nullopt;
    // Checked before the cast, so that stop.reason holds nothing below Protocol or above Leaving;
    // a reason added outside that range needs these bounds moved.
    if (reason < static_cast<std::uint8_t>(StopReason::Protocol)
        || reason > static_cast<std::uint8_t>(StopReason::Leaving))
        return std::nullopt;
    stop.reason = static_cast<StopReason>(reason);
    return stop;
}
