#pragma once

#include "link/Hello.h"
#include "link/HelloChannel.h"
#include "link/KnownPeers.h"
#include "link/LinkHub.h"
#include "link/LinkIdentity.h"
#include "link/TlsPeerLink.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The link of one run of the program, made in one place: the known peers,
// the directory of copies heard, the hello channel on UDP, the sessions on
// TCP and the chat link over them. It is the chat logic's PeerLink from the
// start: until it runs (or when it cannot), nobody is ours and everything
// goes by datagram. The identity is read by the caller, after the window's
// first paint (it takes milliseconds), and handed to Start.
class LinkService final : public QObject, public PeerLink {
    Q_OBJECT
public:
    // computerName: this copy's name on the link; knownPeersFile: relative
    // names from the current folder, as Friend.dat.
    explicit LinkService(std::string computerName, std::string knownPeersFile = DefaultKnownPeersFile,
                         QObject *parent = nullptr);
    ~LinkService() override;

    struct Started {
        bool running = false;
        // For the window, in Chinese: what the user should know (a damaged
        // file kept aside, a port that could not be had).
        std::vector<std::string> notices;
    };
    // With this copy's identity: reads the known peers and listens on UDP
    // and TCP port (the link port; 0 for free ports, in tests) of address.
    // Not running when TLS 1.3, either port or the known peers cannot be
    // had: then nothing is sent.
    Started Start(const LinkIdentity &identity, const QHostAddress &address = QHostAddress(QHostAddress::AnyIPv4),
                  quint16 port = LinkPort);

    bool running() const { return m_peerLink != nullptr; }

    // Addresses refused both ways (the blacklist), from Start on; unset: none.
    std::function<bool(const std::string &address)> IsRefused;

    bool IsOurs(const std::string &member) const override;
    void Send(const std::string &member, const LinkMessage &message, std::uint64_t run = 0) override;
    void Cancel(const std::string &member, MessageId id) override;
    void Confirm(const LinkPeer &peer, MessageId id) override;

    const LinkDirectory &directory() const { return m_directory; }
    // Sends this copy's hello to address (dotted or broadcast), asking for one back.
    void SendHello(const std::string &address, quint16 port = LinkPort);
    // A copy of ours was heard from address: for the presence marks.
    std::function<void(const std::string &address, const Hello &hello)> HelloReceived;

    // This copy's, once running.
    std::optional<Fingerprint> fingerprint() const;
    std::optional<Fingerprint> PinnedFor(const std::string &name) const { return m_knownPeers.PinnedFor(name); }
    // 信任新身份: see TlsPeerLink::TrustNewKey.
    std::string TrustNewKey(const std::string &name);

    // File frames and data connections: see TlsPeerLink and LinkHub. Set
    // the handlers before Start.
    FileSend SendFileFrames(const std::string &member, std::vector<Frame> frames, Fingerprint &to);
    void AnswerFile(const FilePeer &peer, FrameType type, const OfferKey &id);
    std::function<void(const FilePeer &peer, const OfferKey &id, std::string bytes)> OnFileOffer;
    std::function<void(const FilePeer &peer, FrameType type, const OfferKey &id)> OnFileAnswer;
    // An offer did not go whole, and why, for the window.
    std::function<void(const OfferKey &id, const std::string &why)> OnOfferLost;
    std::function<void(int descriptor, const std::string &address)> DataConnection;

    quint16 helloPort() const;
    quint16 sessionPort() const;

private:
    // Makes the hub and the hello channel and opens their ports; why not,
    // empty when they are open.
    std::string Open(const LinkIdentity &identity, const QHostAddress &address, quint16 port);
    // The chat link's answers become this port's.
    void ForwardAnswers();

    std::string m_computerName;
    KnownPeers m_knownPeers;
    LinkDirectory m_directory;
    std::unique_ptr<LinkHub> m_hub;
    std::unique_ptr<HelloChannel> m_hellos;
    std::unique_ptr<TlsPeerLink> m_peerLink;
};

// A number for this run of the program, never 0: peers tell a restarted copy by it.
std::uint64_t NewRunNumber();

// Why a session ended, in Chinese, for a line in the window.
std::string WhyLinkEnded(LinkEnd end);
