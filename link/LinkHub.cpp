/*
 * Owns the link's listening server and its sessions, and decides which connections may exist. An
 * accepted connection passes Incoming, waits in a Sniffer for its first bytes, and comes back
 * through Sniffed either as a data connection or as a session. Outgoing sessions start in
 * SessionTo. Both kinds of session go through Keep, which wires their callbacks, and then
 * BeginInTurn, which limits simultaneous handshakes. Ended takes a session off the lists and makes
 * room for the next one waiting.
 */
#include "link/LinkHub.h"

#include "link/LinkText.h"
#include "link/LinkTls.h"

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

// Hands each accepted connection to the hub before any TLS is spoken.
class LinkHub::Server final : public QTcpServer {
public:
    explicit Server(LinkHub &hub)
        : m_hub(hub)
    {
    }

protected:
    // Replaces QTcpServer's own handling, which would wrap the descriptor in a socket. The raw
    // descriptor now belongs to the hub, which must close it or pass it on.
    void incomingConnection(qintptr descriptor) override { m_hub.Incoming(descriptor); }

private:
    LinkHub &m_hub;
};

namespace {

std::string PeerAddressOf(qintptr descriptor)
{
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    // The empty result makes Incoming close the connection, as when the peer has already gone.
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr *>(&peer), &size) != 0)
        return {};
    return AddressText(QHostAddress(reinterpret_cast<const sockaddr *>(&peer)));
}

} // namespace

// Waits, on the event loop, for a new connection's first bytes: a data
// connection's mark, or anything else for a session. Gone after the
// handshake time with the connection closed.
class LinkHub::Sniffer final : public QObject {
public:
    Sniffer(LinkHub &hub, qintptr descriptor, std::string address)
        : QObject(&hub)
        , m_hub(hub)
        , m_descriptor(descriptor)
        , m_address(std::move(address))
        , m_notifier(descriptor, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &Sniffer::Peek);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Sniffer::Drop);
        m_timer.start(hub.limits().handshake);
    }
    ~Sniffer() override
    {
        // Still open here when the hub is destroyed during the wait; -1 means it was handed over
        // or closed.
        if (m_descriptor >= 0)
            ::close(static_cast<int>(m_descriptor));
    }

private:
    void Peek()
    {
        char bytes[DataConnectionMark.size()];
        // Peeking leaves the bytes in the socket, because a TLS session has to read them again
        // from the start.
        const ssize_t got = ::recv(static_cast<int>(m_descriptor), bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
        if (got <= 0) {
            // Zero means the peer closed its side. EAGAIN and EINTR are no failure: the notifier
            // fires again when there is something to read.
            if (got == 0 || (errno != EAGAIN && errno != EINTR))
                Drop();
            return;
        }
        const auto size = static_cast<std::size_t>(got);
        // Compares just the bytes that have come. A first byte that differs from the mark settles
        // it as a session at once, while a matching part of the mark decides nothing yet.
        if (std::memcmp(bytes, DataConnectionMark.data(), size) != 0) {
            Hand(false);
            return;
        }
        if (size < DataConnectionMark.size()) {
            // The rest of the mark comes in a moment; the notifier would
            // fire at once again for the bytes already there.
            m_notifier.setEnabled(false);
            QTimer::singleShot(10, this, [this] { m_notifier.setEnabled(true); });
            return;
        }
        // Now takes the mark out of the socket, so the receiver of the data connection starts with
        // the byte after it.
        if (::recv(static_cast<int>(m_descriptor), bytes, sizeof bytes, MSG_DONTWAIT) != got) {
            Drop();
            return;
        }
        Hand(true);
    }

    void Hand(bool data)
    {
        // The notifier must stop watching before the descriptor gets another owner. Deletion is
        // deferred because this runs inside the notifier's own signal.
        m_notifier.setEnabled(false);
        m_timer.stop();
        deleteLater();
        // Leaves -1 behind, so the destructor does not close a descriptor that now belongs to
        // someone else.
        m_hub.Sniffed(std::exchange(m_descriptor, -1), m_address, data);
    }

    void Drop()
    {
        // Gives back the place this connection held in its address's count.
        m_hub.SniffEnded(m_address);
        m_notifier.setEnabled(false);
        m_timer.stop();
        ::close(static_cast<int>(std::exchange(m_descriptor, -1)));
        deleteLater();
    }

    LinkHub &m_hub;
    qintptr m_descriptor;
    std::string m_address;
    QSocketNotifier m_notifier;
    QTimer m_timer;
};

LinkHub::LinkHub(const LinkIdentity &identity, KnownPeers &knownPeers, const Greeting &own, LinkLimits limits,
                 QObject *parent)
    : QObject(parent)
    , m_knownPeers(knownPeers)
    , m_fingerprint(identity.fingerprint)
    , m_server(std::make_unique<Server>(*this))
{
    m_setup.tls = LinkTlsConfiguration(identity);
    const std::optional<std::string> greeting = EncodeGreeting(own);
    // An empty frame marks a greeting that could not be encoded; Listen and SessionTo then refuse
    // to work.
    m_setup.greetingFrame = greeting ? EncodeFrame(FrameType::Greeting, *greeting).value_or(std::string()) : std::string();
    m_setup.limits = limits;
    m_setup.checkPin = [this](const std::string &name, const Fingerprint &presented) {
        return CheckPin(name, presented);
    };
}

// The sessions go with the hub as its children, telling nobody.
LinkHub::~LinkHub() = default;

bool LinkHub::Listen(const QHostAddress &address, quint16 port)
{
    return !m_setup.greetingFrame.empty() && m_server->listen(address, port);
}

quint16 LinkHub::Port() const
{
    return m_server->serverPort();
}

QString LinkHub::ListenProblem() const
{
    if (m_setup.greetingFrame.empty())
        return QStringLiteral("计算机名不能用于加密连接");
    return m_server->errorString();
}

// Connections still being sniffed count as well, so silent ones cannot get round the limit per
// address. With a limit of 2, one session and one waiting connection leave no room for a third.
std::size_t LinkHub::SessionsWith(const std::string &address) const
{
    return static_cast<std::size_t>(std::count_if(m_sessions.begin(), m_sessions.end(),
                                                  [&](const LinkSession *s) { return s->address() == address; }))
        + static_cast<std::size_t>(std::count(m_sniffing.begin(), m_sniffing.end(), address));
}

bool LinkHub::Admits(const std::string &address) const
{
    return !(IsRefused && IsRefused(address)) && SessionCount() < m_setup.limits.connections
        && SessionsWith(address) < m_setup.limits.connectionsPerAddress;
}

void LinkHub::Incoming(qintptr descriptor)
{
    // A connection that is refused is closed before any byte of TLS.
    const std::string address = PeerAddressOf(descriptor);
    if (address.empty() || !Admits(address)) {
        ::close(static_cast<int>(descriptor));
        return;
    }
    // One entry per waiting connection, so an address can be listed several times; SniffEnded
    // removes one of them.
    m_sniffing.push_back(address);
    new Sniffer(*this, descriptor, address);
}

void LinkHub::SniffEnded(const std::string &address)
{
    if (const auto found = std::find(m_sniffing.begin(), m_sniffing.end(), address); found != m_sniffing.end())
        m_sniffing.erase(found);
}

void LinkHub::Sniffed(qintptr descriptor, const std::string &address, bool data)
{
    // Must come before Admits below, or the connection would count against itself: with a limit of
    // 1 per address, none would get through.
    SniffEnded(address);
    if (data) {
        // Asked again, since the address may have been refused while the first bytes were awaited.
        if (DataConnection && !(IsRefused && IsRefused(address)))
            DataConnection(static_cast<int>(descriptor), address);
        else
            ::close(static_cast<int>(descriptor));
        return;
    }
    auto session = std::make_unique<LinkSession>(m_setup, nullptr);
    // The limits are checked anew because other sessions may have started during the wait.
    if (session->Take(descriptor) && Admits(session->address()))
        BeginInTurn(Keep(std::move(session)));
}

// Reuses a fitting session or starts one; null means that neither was possible. The session
// returned may still be waiting for its handshake, so callers have to check whether it is ready.
LinkSession *LinkHub::SessionTo(const LinkPeerInfo &peer, const std::string &expectedName)
{
    const std::string &address = peer.address;
    const auto fits = [&](const LinkSession *session) {
        if (session->address() != address || (session->IsOutgoing() && session->port() != peer.port))
            return false;
        // Before it is ready a session has no confirmed peer. An outgoing one is matched by the
        // name it was started for, and an incoming one is not reused.
        if (!session->IsReady())
            return session->IsOutgoing() && session->expectedName() == expectedName;
        // The key must be the one from the peer's last hello, so a session with an earlier key at
        // the same address does not fit.
        return session->peerFingerprint() == peer.fingerprint
            && (expectedName.empty() || NameKey(session->peer().name) == NameKey(expectedName));
    };
    if (const auto found = std::find_if(m_sessions.begin(), m_sessions.end(), fits); found != m_sessions.end())
        return *found;
    const QHostAddress host(QString::fromStdString(address));
    if (m_setup.greetingFrame.empty() || host.isNull() || !Admits(address))
        return nullptr;
    LinkSession *session = Keep(std::make_unique<LinkSession>(m_setup, nullptr));
    session->Connect(host, peer.port, expectedName);
    BeginInTurn(session);
    return session;
}

// A run of 0 accepts whichever run the peer is in; another value leaves out sessions from before
// or after a restart.
LinkSession *LinkHub::ReadySessionWith(const Fingerprint &fingerprint, std::uint64_t run) const
{
    const auto found = std::find_if(m_sessions.begin(), m_sessions.end(), [&](const LinkSession *s) {
        return s->IsReady() && s->peerFingerprint() == fingerprint && (run == 0 || s->peer().run == run);
    });
    return found == m_sessions.end() ? nullptr : *found;
}

LinkSession *LinkHub::Keep(std::unique_ptr<LinkSession> owned)
{
    // Ownership passes from the unique_ptr to the hub as QObject parent. From here Ended has to
    // dispose of the session.
    LinkSession *session = owned.release();
    session->setParent(this);
    m_sessions.push_back(session);
    session->OnReady = [this, session] {
        // A finished handshake frees a place, so the next session in line starts before the owner
        // is told.
        BeginWaiting();
        if (SessionReady)
            SessionReady(*session);
    };
    session->OnFrame = [this, session](const Frame &frame) {
        if (FrameReceived)
            FrameReceived(*session, frame);
    };
    session->OnEnded = [this, session](LinkEnd end) { Ended(session, end); };
    session->OnKeyRefused = [this, session](const std::string &name, const Fingerprint &presented) {
        // Reported with both keys, and just when a pin exists to compare with.
        if (const std::optional<Fingerprint> pinned = m_knownPeers.PinnedFor(name); pinned && KeyRefused)
            KeyRefused(name, session->address(), *pinned, presented);
    };
    return session;
}

void LinkHub::BeginInTurn(LinkSession *session)
{
    m_waiting.push_back(session);
    BeginWaiting();
}

void LinkHub::BeginWaiting()
{
    while (!m_waiting.empty() && Handshaking() < m_setup.limits.handshakesAtOnce) {
        LinkSession *next = m_waiting.front();
        // Taken off the queue before Begin, so that a callback leading back here cannot start the
        // same session twice.
        m_waiting.pop_front();
        next->Begin();
    }
}

// Counted from the sessions each time, so there is no separate counter to keep in step when one
// fails or ends.
std::size_t LinkHub::Handshaking() const
{
    return static_cast<std::size_t>(
        std::count_if(m_sessions.begin(), m_sessions.end(), [](const LinkSession *s) { return s->IsHandshaking(); }));
}

PinCheck LinkHub::CheckPin(const std::string &name, const Fingerprint &presented)
{
    switch (m_knownPeers.Admit(name, presented).kind) {
    case KnownPeers::Verdict::Kind::Pinned:
        // The second value marks a first use, which sets it apart from Matches; neither carries a
        // reason to end.
        return {std::nullopt, true};
    case KnownPeers::Verdict::Kind::Matches:
        return {};
    case KnownPeers::Verdict::Kind::Changed:
        return {LinkEnd::KeyChanged};
    case KnownPeers::Verdict::Kind::Full:
    case KnownPeers::Verdict::Kind::Unavailable:
        break;
    }
    return {LinkEnd::NotPinned};
}

void LinkHub::Ended(LinkSession *session, LinkEnd end)
{
    // A session no longer listed has already been dealt with, so a second report does nothing.
    const auto found = std::find(m_sessions.begin(), m_sessions.end(), session);
    if (found == m_sessions.end())
        return;
    m_sessions.erase(found);
    // A session can end while still in line; its pointer must not stay there after the deletion
    // below.
    std::erase(m_waiting, session);
    BeginWaiting();
    if (SessionEnded)
        SessionEnded(*session, end);
    // Deferred because this is called from the session's own OnEnded, and the SessionEnded handler
    // above still needs the object.
    session->deleteLater();
}
