#pragma once

#include "link/Fingerprint.h"
#include "link/Frames.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The frames of file offers inside a session. An offer's bytes (up to 8 MiB)
// travel as slices that each fit a frame; Accept, Decline and Cancel carry
// the offer's id alone. The data itself goes over a connection of its own.
using OfferKey = std::array<std::uint8_t, 16>;

// Largest offer, all slices together; the same as the offer codec's bound.
inline constexpr std::size_t MaxOfferBytes = 8 * 1024 * 1024;
// Bytes of one slice's head: id, slice number, slice count.
inline constexpr std::size_t OfferSliceHeadBytes = 16 + 2 + 2;
inline constexpr std::size_t OfferSliceBytes = MaxFramePayloadBytes - OfferSliceHeadBytes;
// Offers whose slices are still coming, per session.
inline constexpr std::size_t MaxOffersAssembling = 4;

// The Offer frames' payloads for an offer's bytes; none when they are
// empty or larger than an offer may be.
std::vector<std::string> SliceOffer(const OfferKey &id, std::string_view offer);
std::string EncodeOfferKey(const OfferKey &id);
std::optional<OfferKey> ParseOfferKey(std::string_view payload);

// Who a file frame came from, on which session.
struct FilePeer {
    std::string address;
    std::string name;
    Fingerprint fingerprint; // proved by the session
    std::uint64_t run = 0;
    // Where its data connections go: the port its hello told.
    std::uint16_t dataPort = LinkPort;
    // Its key was pinned before this session, not by it: a peer met before.
    bool pinnedBefore = false;
};

// How sending a member file frames went.
enum class FileSend {
    Sent,    // written, or waiting for the session being made
    NotOurs, // no hello heard from the member
    NoFiles, // a copy of ours that takes no files
    Busy,    // no session allowed now
};

// Puts the slices of one session's offers together. Slices come in order;
// a slice out of order, of another count than its first, or past the
// bounds is a fault and ends the session.
class OfferAssembler {
public:
    struct Whole {
        OfferKey id{};
        std::string bytes;
    };
    enum class Step {
        More,  // the offer is not whole yet
        Whole, // the offer is whole: in whole
        Fault,
    };
    Step Take(std::string_view payload, Whole &whole);

private:
    struct Partial {
        std::uint16_t count = 0;
        std::uint16_t next = 0;
        std::string bytes;
    };
    std::map<OfferKey, Partial> m_partials;
};
