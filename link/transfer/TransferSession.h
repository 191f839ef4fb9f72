#pragma once

#include "link/transfer/FileOffer.h"
#include "link/transfer/SavePlan.h"
#include "link/transfer/TlsStream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// What a running transfer has done: written by its thread, read by the
// window's whenever it likes.
struct TransferCounters {
    std::atomic<std::uint64_t> bytesDone{0};  // of the offer's total, resumed bytes and finished files included
    std::atomic<std::uint64_t> bytesMoved{0}; // over this connection: what speed is made of
    std::atomic<std::uint32_t> filesDone{0};
};

// How a transfer's connection ended.
struct TransferOutcome {
    enum class End {
        Completed,       // every file arrived whole and checked
        Cancelled,       // on this side: partial files removed on the receiver
        CancelledByPeer, // likewise, on the other side
        Interrupted,     // the connection ended: partial files kept for a resume
        Failed,          // a file changed, did not check, or could not be read or written
    };
    End end = End::Completed;
    std::string line; // for the window; empty when completed
};
std::ostream &operator<<(std::ostream &out, TransferOutcome::End end);

// The files of an offer this side made: the offer, and per entry the path
// it is read from (empty for a folder).
struct OfferedFiles {
    FileOffer offer;
    std::vector<std::string> paths;
};

// The offered files of an offer id, or null when this side offers none
// under it (any more), or not to the peer on this connection. Called on the
// transfer's thread; what it gives must stay while the session runs.
using OfferLookup = std::function<const OfferedFiles *(const OfferId &)>;

// Serves the pulls of one offer on the sender's side until the receiver
// has all it asked for, or either side ends it.
TransferOutcome ServeOffer(TlsStream &stream, const OfferLookup &lookup, TransferCounters &counters);

// Pulls every file of an accepted offer not already saved, into the places
// its plan gives; resumes each file from what its partial holds once the
// sender confirms those bytes are its own.
TransferOutcome ReceiveOffer(TlsStream &stream, const FileOffer &offer, const SavePlan &plan,
                             TransferCounters &counters);
