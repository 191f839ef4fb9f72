#pragma once

#include "link/Fingerprint.h"
#include "link/Frames.h"
#include "link/LinkLimits.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QSslSocket;

// An address as the link names it: an IPv4 address mapped into IPv6 as plain IPv4.
std::string AddressText(const QHostAddress &address);

// Why a session ended.
enum class LinkEnd {
    Closed,            // either side closed it, or it was idle too long
    ConnectFailed,     // no TCP connection
    TlsFailed,         // the handshake failed or a certificate was wrong
    HandshakeTimedOut, // no greeting within the handshake time
    ProtocolError,     // a frame or greeting that is not one
    KeyChanged,        // the peer's name is pinned to another key
    NameMismatch,      // another computer than the one asked for
    NotPinned,         // the known peers cannot take the peer (full or unreadable)
    Stalled,           // the peer does not take what is sent
    Busy,              // too many sessions or waiting frames
};

// What the pin made of the key a peer presents.
struct PinCheck {
    std::optional<LinkEnd> refused; // why the session is refused; none: admitted
    bool pinnedNow = false;         // first use: this session pinned the key
};

// One TLS session with a copy of ours, either way: the handshake; the
// connecting side's greeting, checked against the pin; the other side's
// greeting, checked in turn; the connecting side's Accepted; then frames.
// Everything runs on the event loop; no call waits.
class LinkSession final : public QObject {
    Q_OBJECT
public:
    // What a session needs of its hub.
    struct Setup {
        QSslConfiguration tls;
        std::string greetingFrame; // ours
        LinkLimits limits;
        // Checks the key the peer's certificate holds against the pin of the
        // name it greets with (pinning it on first use).
        std::function<PinCheck(const std::string &name, const Fingerprint &presented)> checkPin;
    };

    LinkSession(Setup setup, QObject *parent);
    ~LinkSession() override;

    // Outgoing: to address:port; the peer must greet as expectedName (ASCII
    // letter case ignored) unless that is empty. Begin connects.
    void Connect(const QHostAddress &address, quint16 port, std::string expectedName);
    // Incoming: takes an accepted connection; false when it is no longer one.
    bool Take(qintptr descriptor);
    // Starts the handshake: connects an outgoing session, answers an
    // incoming one that was taken.
    void Begin();
    // The handshake runs and the session is not ready yet.
    bool IsHandshaking() const { return m_begun && !m_ready && !m_ended; }

    bool IsReady() const { return m_ready; }
    bool IsOutgoing() const { return m_outgoing; }
    const std::string &address() const { return m_address; }
    quint16 port() const { return m_port; }
    const std::string &expectedName() const { return m_expectedName; }
    // Once ready: the peer's greeting and key.
    const Greeting &peer() const { return m_peer; }
    const Fingerprint &peerFingerprint() const { return m_peerFingerprint; }
    // Once ready: the peer's key was pinned before this session, not by it.
    bool pinnedBefore() const { return !m_pinnedNow; }

    // Sends a frame on a ready session; false when it cannot (not ready,
    // ended, too large, or the peer does not take what was sent: then the
    // session ends as Stalled). A peer that sends nothing back within the
    // answer time after a chat is pinged, and the session ends when that
    // goes unanswered as long.
    bool Send(FrameType type, std::string_view payload);
    // Sends frames in order as the peer takes them: each once less than a
    // quarter of the unsent bound waits, so that a large offer never counts
    // as a stalled peer. False when the session cannot send.
    bool SendInTurn(std::vector<Frame> frames);
    // What SendInTurn took and has not sent yet; when the session ends, what never went.
    const std::deque<Frame> &queued() const { return m_queued; }
    // Ends the session; OnEnded follows at once (not for Closed by the hub
    // when it is destroyed).
    void End(LinkEnd end);

    std::function<void()> OnReady;
    std::function<void(const Frame &frame)> OnFrame;
    std::function<void(LinkEnd end)> OnEnded;
    // The pin refused the peer's key: name, pinned and presented are known.
    std::function<void(const std::string &name, const Fingerprint &presented)> OnKeyRefused;

private:
    void Encrypted();
    void AnswerMissed();
    void ReadFrames();
    void Handle(const Frame &frame);
    void Greeted(const Frame &frame);
    void BecomeReady();
    bool Write(const std::string &bytes);
    void SendQueued();
    void SocketFailed();

    QSslSocket *m_socket;
    Setup m_setup;
    QTimer m_timer; // the handshake time, then the idle time
    // Runs from a frame sent until the peer is heard from: first a ping,
    // then the end of the session.
    QTimer m_answerTimer;
    bool m_pinged = false;
    FrameReader m_reader;
    std::deque<Frame> m_queued; // SendInTurn's frames not yet sent
    std::string m_address;
    quint16 m_port = 0;
    std::string m_expectedName;
    bool m_outgoing = false;
    QHostAddress m_host;
    bool m_begun = false;
    bool m_connected = false;
    bool m_encrypted = false;
    bool m_greeted = false; // the peer's greeting taken
    bool m_ready = false;
    bool m_ended = false;
    bool m_pinnedNow = false;
    Greeting m_peer;
    Fingerprint m_peerFingerprint;
};
