#pragma once

#include "link/transfer/TransferSession.h"
#include "link/transfer/TransferTls.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// The two ends of a transfer's data connection on the link port. The
// receiver connects, says the mark that tells the sender's link this is no
// session, and pulls; the sender serves only the offers it made to the key
// the receiver's certificate holds. Both run on a transfer's thread.

// Nothing moves for this long: the connection is given up (and resumed later).
inline constexpr std::chrono::milliseconds DataIdle{std::chrono::seconds(30)};

// Receiver: connects to address:port, says mark and pulls offer into plan
// when the sender's key is pin.
TransferOutcome PullOffer(SSL_CTX *context, const std::string &address, std::uint16_t port, const std::string &mark,
                          const KeyFingerprint &pin, const FileOffer &offer, const SavePlan &plan,
                          const CancelSignal &cancel, TransferCounters &counters);

// The offered files of an id, when they were offered to the peer of this key.
using PeerOfferLookup = std::function<const OfferedFiles *(const OfferId &, const KeyFingerprint &peer)>;

// Sender: on an accepted connection whose mark was read; closes socket.
TransferOutcome ServeConnection(SSL_CTX *context, int socket, const PeerOfferLookup &lookup,
                                const CancelSignal &cancel, TransferCounters &counters);
