#pragma once

#include "link/FileFrames.h"
#include "link/Hello.h"
#include "link/KnownPeers.h"
#include "link/LinkHub.h"
#include "messaging/PeerLink.h"

#include <QObject>

#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Messages whose receipt is awaited, at most; the oldest are forgotten.
inline constexpr std::size_t MaxAwaitedReceipts = 4096;

// The chat logic's link, over the hub's TLS sessions: a member is ours when
// the directory heard its hello; its session is made to the address and
// port that hello told, and must greet with the member's name when the
// member is a name.
class TlsPeerLink final : public QObject, public PeerLink {
    Q_OBJECT
public:
    TlsPeerLink(LinkHub &hub, const LinkDirectory &directory, KnownPeers &knownPeers, QObject *parent = nullptr);
    ~TlsPeerLink() override;

    bool IsOurs(const std::string &member) const override;
    void Send(const std::string &member, const LinkMessage &message, std::uint64_t run = 0) override;
    void Cancel(const std::string &member, MessageId id) override;
    void Confirm(const LinkPeer &peer, MessageId id) override;

    // The user accepts the key name last presented (信任新身份): it
    // replaces the pin. Why it could not be kept, empty when it was; a name
    // that presented no other key is an error too.
    std::string TrustNewKey(const std::string &name);

    // File frames to member, on its session (made when needed); to: the key
    // the member's hello told, which alone may pull the files.
    FileSend SendFileFrames(const std::string &member, std::vector<Frame> frames, Fingerprint &to);
    // An answer (Accept, Decline, Cancel) to the peer an offer came from.
    // A Cancel that cannot reach it now is told once it is back.
    void AnswerFile(const FilePeer &peer, FrameType type, const OfferKey &id);
    // A hello came from address: a peer there still owed a Cancel gets it.
    void PeerHeard(const std::string &address);
    // A whole offer's bytes, not parsed yet.
    std::function<void(const FilePeer &peer, const OfferKey &id, std::string bytes)> OnFileOffer;
    // Accept, Decline or Cancel of an offer.
    std::function<void(const FilePeer &peer, FrameType type, const OfferKey &id)> OnFileAnswer;
    // An offer's slices did not all go: its session ended first, as end says.
    std::function<void(const OfferKey &id, LinkEnd end)> OnOfferLost;

private:
    struct Waiting {
        std::string member;
        LinkMessage message;
        std::uint64_t run;
    };
    using Awaited = std::pair<Fingerprint, MessageId>;

    void SessionReady(LinkSession &session);
    void SessionEnded(LinkSession &session, LinkEnd end);
    // Tells of the offers whose slices were waiting on a session that ended.
    void OffersLost(LinkSession &session, LinkEnd end);
    void FrameReceived(LinkSession &session, const Frame &frame);
    void KeyRefused(const std::string &name, const std::string &address, const Fingerprint &pinned,
                    const Fingerprint &presented);
    // Writes the message on a ready session; tells how it went.
    void Write(LinkSession &session, const Waiting &waiting);
    void Await(const Fingerprint &peer, MessageId id, const std::string &member);
    void FileFrameReceived(LinkSession &session, const Frame &frame);
    FilePeer PeerOf(const LinkSession &session) const;
    // Frames on a session: written once it is ready.
    void WriteWhenReady(LinkSession &session, std::vector<Frame> frames);
    // Keeps frame, when it is a Cancel, for the next session with peer.
    void KeepUntold(const Fingerprint &peer, const Frame &frame);

    LinkHub &m_hub;
    const LinkDirectory &m_directory;
    KnownPeers &m_knownPeers;
    std::map<LinkSession *, std::vector<Waiting>> m_waiting;
    std::map<Awaited, std::vector<std::string>> m_awaited; // members by peer and id
    std::list<Awaited> m_awaitedOrder;                      // the oldest first
    // The last key each pinned name was refused with, by NameKey.
    std::map<std::string, Fingerprint> m_refusedKeys;
    std::map<LinkSession *, std::vector<Frame>> m_waitingFiles;
    std::map<LinkSession *, OfferAssembler> m_offers;
    // Cancels of offers whose sender could not be told, by its key: a
    // restarted sender would otherwise serve them again and wait forever.
    std::map<Fingerprint, std::vector<Frame>> m_untoldCancels;
};
