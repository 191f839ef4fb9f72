/*
 * Runs one TLS connection from the handshake to its end, driven by socket signals and two timers.
 * Received bytes become frames in ReadFrames, and Handle judges each by the stage that m_greeted
 * and m_ready mark. The connecting side sends its greeting, takes the peer's, sends Accepted and
 * is ready; the other side takes a greeting, sends its own and is ready on Accepted. Failures meet
 * in End, which acts once. A write can itself end the session, so code that goes on after one
 * checks its result or m_ended.
 */
#include "link/LinkSession.h"

#include "link/LinkText.h"
#include "link/LinkTls.h"

#include <QSslSocket>

namespace {

// Decrypted bytes a session holds before the peer has to wait: a few of the
// largest frames.
constexpr qint64 ReadBufferBytes = 4 * (FrameHeaderBytes + MaxFramePayloadBytes);
// Large input is taken in turns: 40 KiB waiting are read as 16, 16 and 8 KiB, with the frames of
// each piece handled before the next is read.
constexpr qint64 ReadPieceBytes = 16 * 1024;

} // namespace

std::string AddressText(const QHostAddress &address)
{
    bool isV4 = false;
    // The flag is also set for an IPv4 address mapped into IPv6, so a peer has one text whichever
    // way its address arrived.
    const quint32 v4 = address.toIPv4Address(&isV4);
    return (isV4 ? QHostAddress(v4) : address).toString().toStdString();
}

LinkSession::LinkSession(Setup setup, QObject *parent)
    : QObject(parent)
    , m_socket(new QSslSocket(this))
    , m_setup(std::move(setup))
{
    m_socket->setSslConfiguration(m_setup.tls);
    m_socket->setReadBufferSize(ReadBufferBytes);
    m_timer.setSingleShot(true);
    // One timer serves two limits, and m_ready tells which ran out when it fires.
    connect(&m_timer, &QTimer::timeout, this, [this] { End(m_ready ? LinkEnd::Closed : LinkEnd::HandshakeTimedOut); });
    m_answerTimer.setSingleShot(true);
    connect(&m_answerTimer, &QTimer::timeout, this, &LinkSession::AnswerMissed);
    connect(m_socket, &QAbstractSocket::connected, this, [this] { m_connected = true; });
    connect(m_socket, &QSslSocket::encrypted, this, &LinkSession::Encrypted);
    // Qt goes on with the handshake only if the errors are ignored during this signal. With an
    // error of another kind nothing is ignored, and the socket fails into SocketFailed.
    connect(m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        if (OnlyUnpinnedTrustErrors(errors))
            m_socket->ignoreSslErrors();
    });
    connect(m_socket, &QSslSocket::readyRead, this, &LinkSession::ReadFrames);
    // Bytes that have left make room for more, so the queue moves on from here without a timer.
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &LinkSession::SendQueued);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &LinkSession::SocketFailed);
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] { End(LinkEnd::Closed); });
}

LinkSession::~LinkSession()
{
    // Signals are cut first; otherwise abort could lead to End and call OnEnded from a session
    // being destroyed.
    m_socket->disconnect(this);
    m_socket->abort();
}

void LinkSession::Connect(const QHostAddress &address, quint16 port, std::string expectedName)
{
    m_outgoing = true;
    m_host = address;
    m_address = AddressText(address);
    m_port = port;
    m_expectedName = std::move(expectedName);
}

bool LinkSession::Take(qintptr descriptor)
{
    if (!m_socket->setSocketDescriptor(descriptor))
        return false;
    m_address = AddressText(m_socket->peerAddress());
    m_port = m_socket->peerPort();
    return true;
}

void LinkSession::Begin()
{
    if (m_begun || m_ended)
        return;
    m_begun = true;
    // Started before connecting, so the limit covers the TCP connection, TLS and both greetings
    // together. It is not restarted until BecomeReady.
    m_timer.start(m_setup.limits.handshake);
    if (m_outgoing)
        m_socket->connectToHostEncrypted(m_host.toString(), m_port);
    else
        m_socket->startServerEncryption();
}

// A running answer timer is left alone by later chats. With a limit of 10 s and chats at 0 s and 5
// s, the ping goes at 10 s, not at 15 s.
bool LinkSession::Send(FrameType type, std::string_view payload)
{
    const std::optional<std::string> frame = m_ready ? EncodeFrame(type, payload) : std::nullopt;
    if (!frame || !Write(*frame))
        return false;
    // A chat is answered by its receipt: a peer that went away without a
    // word is found out before its session is used again.
    if (type == FrameType::Chat && !m_answerTimer.isActive())
        m_answerTimer.start(m_setup.limits.answer);
    return true;
}

void LinkSession::AnswerMissed()
{
    // Reached a second time without a frame in between. With a limit of 10 s, a silent peer is
    // pinged 10 s after the chat and the session ends at 20 s.
    if (m_pinged) {
        End(LinkEnd::Closed);
        return;
    }
    m_pinged = Write(*EncodeFrame(FrameType::Ping, {}));
    // A failed write has already ended the session, and its timer must stay stopped.
    if (m_pinged)
        m_answerTimer.start(m_setup.limits.answer);
}

void LinkSession::End(LinkEnd end)
{
    // The first reason stands; later calls, such as one from a handler, do nothing.
    if (m_ended)
        return;
    m_ended = true;
    m_ready = false;
    m_timer.stop();
    m_answerTimer.stop();
    // Closing the socket below would otherwise signal back into this object.
    m_socket->disconnect(this);
    // A session that ran its course lets what it wrote go out; any other is
    // cut at once.
    if (end == LinkEnd::Closed && m_encrypted)
        m_socket->disconnectFromHost();
    else
        m_socket->abort();
    // Told last, with m_queued untouched, so the handler can still read what never went.
    if (OnEnded)
        OnEnded(end);
}

void LinkSession::Encrypted()
{
    m_encrypted = true;
    const std::optional<Fingerprint> fingerprint = PeerFingerprint(*m_socket);
    if (!fingerprint) {
        End(LinkEnd::TlsFailed);
        return;
    }
    // Kept before any greeting is read: Greeted checks the claimed name against the key that TLS
    // showed, not against one the peer states.
    m_peerFingerprint = *fingerprint;
    // The side that connected greets first.
    if (m_outgoing)
        Write(m_setup.greetingFrame);
}

void LinkSession::ReadFrames()
{
    while (!m_ended && m_encrypted && m_socket->bytesAvailable() > 0) {
        m_reader.Feed(m_socket->read(ReadPieceBytes).toStdString());
        while (std::optional<Frame> frame = m_reader.Next()) {
            Handle(*frame);
            if (m_ended)
                return;
        }
        // Looked at once Next yields nothing more, so whole frames ahead of the fault have been
        // handled.
        if (m_reader.fault() != FrameReader::Fault::None) {
            End(LinkEnd::ProtocolError);
            return;
        }
    }
}

void LinkSession::Handle(const Frame &frame)
{
    if (!m_greeted) {
        Greeted(frame);
        return;
    }
    // Only the accepting side waits here; the connecting side becomes ready while it takes the
    // greeting.
    if (!m_ready) {
        if (frame.type == FrameType::Accepted && frame.payload.empty())
            BecomeReady();
        else
            End(LinkEnd::ProtocolError);
        return;
    }
    // A message frame must not be a second Greeting; any other frame must be empty and not a
    // second Accepted.
    const bool wellFormed = IsMessageFrame(frame.type) ? frame.type != FrameType::Greeting
                                                       : frame.payload.empty() && frame.type != FrameType::Accepted;
    if (!wellFormed) {
        End(LinkEnd::ProtocolError);
        return;
    }
    // Any well-formed frame proves the peer alive, not just a receipt, so the idle time starts
    // anew and a pending ping is settled.
    m_timer.start(m_setup.limits.idle);
    m_answerTimer.stop();
    m_pinged = false;
    if (frame.type == FrameType::Ping)
        Write(*EncodeFrame(FrameType::Pong, {}));
    else if (frame.type != FrameType::Pong && OnFrame)
        OnFrame(frame);
}

void LinkSession::Greeted(const Frame &frame)
{
    const std::optional<Greeting> greeting =
        frame.type == FrameType::Greeting ? ParseGreeting(frame.payload) : std::nullopt;
    if (!greeting) {
        End(LinkEnd::ProtocolError);
        return;
    }
    // Checked before the pin, because checkPin pins a name on first use and the wrong computer
    // must not be recorded.
    if (m_outgoing && !m_expectedName.empty() && NameKey(greeting->name) != NameKey(m_expectedName)) {
        End(LinkEnd::NameMismatch);
        return;
    }
    const PinCheck pin = m_setup.checkPin(greeting->name, m_peerFingerprint);
    if (const std::optional<LinkEnd> refused = pin.refused) {
        if (*refused == LinkEnd::KeyChanged && OnKeyRefused)
            OnKeyRefused(greeting->name, m_peerFingerprint);
        End(*refused);
        return;
    }
    m_pinnedNow = pin.pinnedNow;
    m_peer = *greeting;
    m_greeted = true;
    // The connecting side is done once it took the answer; the other side
    // answers and waits to be taken in turn, so that neither side is ready
    // while the other may still refuse it.
    if (m_outgoing) {
        if (Write(*EncodeFrame(FrameType::Accepted, {})))
            BecomeReady();
        return;
    }
    Write(m_setup.greetingFrame);
}

void LinkSession::BecomeReady()
{
    m_ready = true;
    // Replaces the handshake time. m_ready is set before OnReady is called, as Send refuses frames
    // without it.
    m_timer.start(m_setup.limits.idle);
    if (OnReady)
        OnReady();
}

bool LinkSession::SendInTurn(std::vector<Frame> frames)
{
    if (!m_ready)
        return false;
    m_queued.insert(m_queued.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
    SendQueued();
    return !m_ended;
}

void LinkSession::SendQueued()
{
    // Counts both the plain bytes not yet encrypted and the encrypted bytes not yet taken by the
    // network.
    const auto unsent = [this] { return m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite(); };
    // With a bound of 8 MiB the next frame goes while less than 2 MiB wait, which leaves about 6
    // MiB for that frame and for chats sent meanwhile.
    while (!m_queued.empty() && !m_ended && unsent() < static_cast<qint64>(m_setup.limits.unsentBytes / 4)) {
        // Taken off only once sent: a session that ends on it leaves it among the frames that never went.
        if (!Send(m_queued.front().type, m_queued.front().payload)) {
            m_queued.clear();
            return;
        }
        m_queued.pop_front();
    }
}

bool LinkSession::Write(const std::string &bytes)
{
    m_socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    const qint64 unsent = m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite();
    if (unsent > static_cast<qint64>(m_setup.limits.unsentBytes)) {
        End(LinkEnd::Stalled);
        return false;
    }
    // Before the session is ready a write does not restart the timer, so it cannot stretch the
    // handshake time.
    if (m_ready)
        m_timer.start(m_setup.limits.idle);
    return true;
}

void LinkSession::SocketFailed()
{
    if (m_encrypted) {
        End(LinkEnd::Closed);
        return;
    }
    // An accepted connection had its TCP part done already, so its failure here is one of TLS. An
    // outgoing one that never connected is ConnectFailed.
    End(m_connected || !m_outgoing ? LinkEnd::TlsFailed : LinkEnd::ConnectFailed);
}
