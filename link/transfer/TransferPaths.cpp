/*
 * Wraps the two data paths so that a caller needs only the identity's PEM texts: each call makes
 * its own TLS context, then hands on its other arguments.
 */
#include "link/transfer/TransferModule.h"

#include <unistd.h>

namespace {

TransferOutcome WithoutIdentity()
{
    return {TransferOutcome::End::Failed, "无法使用本机的身份传输文件。"};
}

TransferOutcome Pull(const TransferIdentity &identity, const std::string &address, std::uint16_t port,
                     const std::string &mark, const KeyFingerprint &pin, const FileOffer &offer, const SavePlan &plan,
                     const CancelSignal &cancel, TransferCounters &counters)
{
    // Held until PullOffer returns, which works with the bare pointer.
    const SslContextPtr context = MakeTransferContext(identity.certificatePem, identity.privateKeyPem);
    if (!context)
        return WithoutIdentity();
    return PullOffer(context.get(), address, port, mark, pin, offer, plan, cancel, counters);
}

TransferOutcome Serve(const TransferIdentity &identity, int socket, const PeerOfferLookup &lookup,
                      const CancelSignal &cancel, TransferCounters &counters)
{
    const SslContextPtr context = MakeTransferContext(identity.certificatePem, identity.privateKeyPem);
    // ServeConnection is not reached on this path, so the socket that serve promises to close is
    // closed here.
    if (!context) {
        ::close(socket);
        return WithoutIdentity();
    }
    return ServeConnection(context.get(), socket, lookup, cancel, counters);
}

} // namespace

const TransferPaths &DataPaths()
{
    // Static, so the reference stays valid after the return.
    static constexpr TransferPaths Paths{&Pull, &Serve};
    return Paths;
}
