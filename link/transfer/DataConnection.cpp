/*
 * Runs the two ends of one transfer's connection. PullOffer connects, sends the mark in the clear,
 * shakes hands over TLS, checks the sender's key and only then receives; ServeConnection starts
 * from an accepted socket, shakes hands and serves. The mark has to go before any TLS byte. When
 * connecting or the handshake fails, the cancel signal is asked to tell a cancelled transfer from
 * an unreachable peer.
 */
#include "link/transfer/DataConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cerrno>

namespace {

constexpr int ConnectTimeoutMs = 10'000;

const TransferOutcome Unreachable{TransferOutcome::End::Interrupted, "无法连接对方以传输文件，稍后会再试。"};
const TransferOutcome NotPinned{TransferOutcome::End::Interrupted, "对方的身份与记住的不同，没有传输文件。"};

// A connected socket to address:port, or invalid when it cannot be had
// within the time or the cancel came first.
UniqueFd Connect(const std::string &address, std::uint16_t port, const CancelSignal &cancel)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    // Takes only a dotted IPv4 address; a host name gives an invalid socket, which PullOffer
    // reports as Unreachable.
    if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1)
        return {};
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid())
        return {};
    if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0)
        return socket;
    // A non-blocking connect normally ends here with EINPROGRESS and is finished by the poll
    // below.
    if (errno != EINPROGRESS)
        return {};
    // The cancel's eventfd is polled beside the socket, so that a raise ends the wait at once
    // instead of after up to ten seconds.
    pollfd waits[2] = {{socket.get(), POLLOUT, 0}, {cancel.fd(), POLLIN, 0}};
    if (::poll(waits, 2, ConnectTimeoutMs) <= 0 || waits[1].revents != 0 || cancel.Raised())
        return {};
    // A failed connect makes the socket writable too; only SO_ERROR tells it from a good one.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return {};
    return socket;
}

bool SendMark(int socket, const std::string &mark)
{
    // A fresh connection's send buffer takes four bytes at once.
    return ::send(socket, mark.data(), mark.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(mark.size());
}

KeyFingerprint PeerKey(SSL *ssl)
{
    // get0 lends the certificate without adding a reference, so it must not be freed here.
    X509 *certificate = SSL_get0_peer_certificate(ssl);
    return certificate ? FingerprintOf(certificate) : KeyFingerprint{};
}

} // namespace

TransferOutcome PullOffer(SSL_CTX *context, const std::string &address, std::uint16_t port, const std::string &mark,
                          const KeyFingerprint &pin, const FileOffer &offer, const SavePlan &plan,
                          const CancelSignal &cancel, TransferCounters &counters)
{
    const UniqueFd socket = Connect(address, port, cancel);
    // Asked before the socket is judged: Connect returns an invalid one for a cancel as well,
    // which would otherwise be told as Unreachable.
    if (cancel.Raised())
        return {TransferOutcome::End::Cancelled, {}};
    if (!socket.valid() || !SendMark(socket.get(), mark))
        return Unreachable;
    const SslPtr ssl = MakeTransferSession(context, socket.get(), false);
    if (!ssl)
        return Unreachable;
    TlsStream stream(ssl.get(), socket.get(), cancel, DataIdle);
    if (stream.Handshake() != TlsStream::Status::Ok)
        return cancel.Raised() ? TransferOutcome{TransferOutcome::End::Cancelled, {}} : Unreachable;
    if (!PeerIsPinned(ssl.get(), pin))
        return NotPinned;
    const TransferOutcome outcome = ReceiveOffer(stream, offer, plan, counters);
    ::shutdown(socket.get(), SHUT_RDWR);
    return outcome;
}

TransferOutcome ServeConnection(SSL_CTX *context, int socket, const PeerOfferLookup &lookup,
                                const CancelSignal &cancel, TransferCounters &counters)
{
    // Takes the socket over before anything can fail, so that the early returns close it too;
    // declared first, it is destroyed after the TLS session that uses it.
    const UniqueFd owned(socket);
    const SslPtr ssl = MakeTransferSession(context, socket, true);
    if (!ssl)
        return Unreachable;
    TlsStream stream(ssl.get(), socket, cancel, DataIdle);
    if (stream.Handshake() != TlsStream::Status::Ok)
        return cancel.Raised() ? TransferOutcome{TransferOutcome::End::Cancelled, {}} : Unreachable;
    const KeyFingerprint peer = PeerKey(ssl.get());
    // Binds the key from this handshake to each lookup, so an id is looked up together with the
    // key of the peer that asks for it.
    const TransferOutcome outcome = ServeOffer(stream, [&](const OfferId &id) { return lookup(id, peer); }, counters);
    ::shutdown(socket, SHUT_RDWR);
    return outcome;
}
