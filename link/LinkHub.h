#pragma once

#include "link/Frames.h"
#include "link/Hello.h"
#include "link/KnownPeers.h"
#include "link/LinkIdentity.h"
#include "link/LinkSession.h"

#include <QHostAddress>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

class QTcpServer;

// The first bytes of a transfer's data connection on the link port, before
// its TLS: a session's first byte is always 0x16 (a TLS handshake record).
inline constexpr std::string_view DataConnectionMark = "MRLT";

// The TLS sessions of this copy on the link port, both ways: listens, makes
// sessions when asked and keeps them for reuse until they end, and holds
// every session to the limits (how many in all and per address, handshake
// and idle time, frame size). Blacklisted addresses are cut before any TLS.
class LinkHub final : public QObject {
    Q_OBJECT
public:
    // own: this copy's greeting (name, capabilities, this run).
    LinkHub(const LinkIdentity &identity, KnownPeers &knownPeers, const Greeting &own, LinkLimits limits,
            QObject *parent = nullptr);
    ~LinkHub() override;

    // Listens on address:port (0 for any free port); false with the reason
    // in ListenProblem(), also when the own greeting cannot be sent (a
    // computer name that is no link name): then no session is made.
    bool Listen(const QHostAddress &address, quint16 port);
    quint16 Port() const;
    QString ListenProblem() const;

    // Addresses whose sessions are cut at once, both ways.
    std::function<bool(const std::string &address)> IsRefused;

    // A session to the copy a hello told of: a ready or starting one that
    // fits, else a new one; nothing when the limits allow none. A ready
    // session fits when it holds the key the hello told; expectedName: the
    // name the peer must greet with, or empty for any.
    LinkSession *SessionTo(const LinkPeerInfo &peer, const std::string &expectedName);
    // A ready session with this run of this peer (any run for 0), if any.
    LinkSession *ReadySessionWith(const Fingerprint &fingerprint, std::uint64_t run) const;
    // Sessions, and connections that have not yet told what they are.
    std::size_t SessionCount() const { return m_sessions.size() + m_sniffing.size(); }
    const LinkLimits &limits() const { return m_setup.limits; }
    const Fingerprint &fingerprint() const { return m_fingerprint; }

    // A session was made (either way).
    std::function<void(LinkSession &session)> SessionReady;
    // A session ended; it is deleted after this returns.
    std::function<void(LinkSession &session, LinkEnd end)> SessionEnded;
    std::function<void(LinkSession &session, const Frame &frame)> FrameReceived;
    // A pinned name greeted with another key.
    std::function<void(const std::string &name, const std::string &address, const Fingerprint &pinned,
                       const Fingerprint &presented)>
        KeyRefused;
    // A connection that opened with DataConnectionMark: a transfer's data,
    // the mark read; the descriptor is the handler's to close. Unset: closed.
    std::function<void(int descriptor, const std::string &address)> DataConnection;

private:
    class Server;
    class Sniffer;

    void Incoming(qintptr descriptor);
    // The first bytes told what the connection is.
    void Sniffed(qintptr descriptor, const std::string &address, bool data);
    void SniffEnded(const std::string &address);
    // Whether a session with address may be added.
    bool Admits(const std::string &address) const;
    LinkSession *Keep(std::unique_ptr<LinkSession> session);
    // Handshakes cost the processor a millisecond or so each: a few at a
    // time, so that a group of hundreds never holds up the event loop.
    void BeginInTurn(LinkSession *session);
    void BeginWaiting();
    std::size_t Handshaking() const;
    std::size_t SessionsWith(const std::string &address) const;
    PinCheck CheckPin(const std::string &name, const Fingerprint &presented);
    void Ended(LinkSession *session, LinkEnd end);

    KnownPeers &m_knownPeers;
    Fingerprint m_fingerprint;
    LinkSession::Setup m_setup;
    std::unique_ptr<Server> m_server;
    std::vector<LinkSession *> m_sessions; // children of this hub
    std::vector<std::string> m_sniffing;   // the addresses of connections not yet told apart
    std::deque<LinkSession *> m_waiting;   // kept, their handshake not begun
};
