// Bytes of a TLS session of the link, from a peer that may send anything:
// the frame reader, given them in pieces, and the parsers of the payloads.
//
// Input: one byte, the size of the pieces the bytes come in (1 to 256);
// the rest is the stream.

#include "fuzz/FuzzSupport.h"
#include "link/Frames.h"
#include "link/LinkText.h"

namespace {

// A payload its parser refuses passes without complaint, since a peer may send anything. One it
// accepts must encode back to the very same bytes, so no two payloads can read as the same
// message.
void CheckPayload(const Frame &frame)
{
    switch (frame.type) {
    case FrameType::Greeting:
        if (const std::optional<Greeting> greeting = ParseGreeting(frame.payload)) {
            Require(IsLinkName(greeting->name) && greeting->run != 0, "a greeting names a computer and a run");
            Require(EncodeGreeting(*greeting) == frame.payload, "a greeting is read only in its one form");
        }
        break;
    case FrameType::Chat:
        if (const std::optional<ChatFrame> chat = ParseChat(frame.payload)) {
            Require(IsUtf8(chat->text) && !chat->text.empty() && chat->text.size() <= MaxChatTextBytes,
                    "a chat's text is UTF-8 within the limit");
            Require(EncodeChat(*chat) == frame.payload, "a chat is read only in its one form");
        }
        break;
    case FrameType::Receipt:
        if (const std::optional<std::uint64_t> id = ParseReceipt(frame.payload))
            Require(EncodeReceipt(*id) == frame.payload, "a receipt is read only in its one form");
        break;
    // Types without a case above get no payload check here; the reader must still have handed out
    // only types it knows.
    default:
        Require(IsKnownFrameType(static_cast<std::uint8_t>(frame.type)), "only known types are read");
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // A byte of 0 gives pieces of 1 and 255 gives 256; the size is never zero, so the loop below
    // always advances.
    const std::size_t pieceSize = std::size_t{data[0]} + 1;
    const std::string_view stream = AsText(data + 1, size - 1);

    FrameReader reader;
    std::string readAgain;
    bool faulted = false;
    for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
        reader.Feed(stream.substr(at, pieceSize));
        // One piece may complete several small frames, so the reader is drained before the next
        // piece; the bound on pending bytes below counts on this.
        while (std::optional<Frame> frame = reader.Next()) {
            // The flag dates from the end of the previous piece, so whole frames ahead of a fault
            // in the same piece still count.
            Require(!faulted, "nothing is read after a fault");
            Require(frame->payload.size() <= MaxFramePayloadBytes, "a frame is no larger than the limit");
            CheckPayload(*frame);
            readAgain += *EncodeFrame(frame->type, frame->payload);
        }
        faulted = reader.fault() != FrameReader::Fault::None;
        Require(reader.pending() < pieceSize + FrameHeaderBytes + MaxFramePayloadBytes,
                "the reader holds no more than a frame and a piece");
    }
    Require(stream.starts_with(readAgain), "the frames are the stream's bytes, in order");
    // Frames read plus bytes pending must add up to the stream, so a cut last frame stays pending;
    // after a fault the sum may fall short.
    Require(faulted || readAgain.size() + reader.pending() == stream.size(), "without a fault every byte is kept");
    return 0;
}
