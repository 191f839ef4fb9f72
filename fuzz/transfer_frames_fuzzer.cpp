// A transfer connection's bytes from a peer: frames split as the two ends
// split them, each typed payload parsed as they parse it. What parses is the
// one form its encoding gives back.

#include "fuzz/FuzzSupport.h"
#include "link/transfer/DataFrames.h"

namespace {

// The frame whose header and payload are given, encoded again; the payload
// as it was when it does not parse (nothing to compare).
std::string Reencoded(FrameType type, std::string_view payload)
{
    switch (type) {
    case FrameType::Open:
        if (const auto id = ParseOpen(payload))
            return OpenFrame(*id);
        break;
    case FrameType::Pull:
        if (const auto pull = ParsePull(payload))
            return EncodeFrame(*pull);
        break;
    case FrameType::File:
        if (const auto file = ParseFile(payload))
            return EncodeFrame(*file);
        break;
    case FrameType::End:
        if (const auto end = ParseEnd(payload))
            return EncodeFrame(*end);
        break;
    case FrameType::Stop:
        if (const auto stop = ParseStop(payload))
            return EncodeFrame(*stop);
        break;
    case FrameType::Done:
    case FrameType::Cancel:
    case FrameType::Wait:
        return EmptyFrame(type);
    case FrameType::Data:
        break;
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view bytes = AsText(data, size);
    while (bytes.size() >= FrameHeaderBytes) {
        const std::optional<FrameHeader> header = ParseFrameHeader(bytes.data());
        if (!header)
            return 0;
        Require(header->type != FrameType::Data || (header->length > 0 && header->length <= MaxDataBytes),
                "data frames are bounded");
        if (bytes.size() < FrameHeaderBytes + header->length)
            return 0;
        const std::string_view frame = bytes.substr(0, FrameHeaderBytes + header->length);
        const std::string again = Reencoded(header->type, frame.substr(FrameHeaderBytes));
        Require(again.empty() || again == frame, "a frame has one form");
        bytes.remove_prefix(frame.size());
    }
    return 0;
}
