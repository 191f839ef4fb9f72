#pragma once

#include "link/transfer/DataConnection.h"

#include <cstdint>
#include <string>

// The data path links OpenSSL's TLS and libxxhash, which the program does
// not: they would cost every start milliseconds before main(). The module
// mirelo-transfer, beside the program, holds it; the program loads it when
// its first transfer begins, on that transfer's thread. Tests and tools
// link mirelo_transfer_data instead.
inline constexpr const char *TransferModuleName = "mirelo-transfer";
inline constexpr const char *TransferModuleEntry = "MireloTransferPaths";

// This copy's identity, as the link keeps it.
struct TransferIdentity {
    const std::string &certificatePem;
    const std::string &privateKeyPem;
};

// PullOffer and ServeConnection with a TLS context made from identity.
struct TransferPaths {
    TransferOutcome (*pull)(const TransferIdentity &identity, const std::string &address, std::uint16_t port,
                            const std::string &mark, const KeyFingerprint &pin, const FileOffer &offer,
                            const SavePlan &plan, const CancelSignal &cancel, TransferCounters &counters);
    // Closes socket.
    TransferOutcome (*serve)(const TransferIdentity &identity, int socket, const PeerOfferLookup &lookup,
                             const CancelSignal &cancel, TransferCounters &counters);
};
using TransferModuleFunction = const TransferPaths *(*)();

// What the module's entry gives: the paths above, made of this build's data path.
const TransferPaths &DataPaths();
