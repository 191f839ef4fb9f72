/*
 * Carries chats, receipts and file frames over the hub's sessions and holds what cannot go yet.
 * Send and SendFileFrames find the member in the directory and ask the hub for a session; if it is
 * not ready, the items wait under its pointer until SessionReady sends them or SessionEnded
 * reports them lost. Write notes each chat in m_awaited, where FrameReceived looks up the receipt.
 * Unsent file cancels are kept by fingerprint instead, because they outlive a session. Handlers
 * may call back in or run an event loop, so lists are moved out of the maps before they are told.
 */
#include "link/TlsPeerLink.h"

#include "link/LinkText.h"
#include "messaging/Presence.h"

#include <QPointer>

#include <algorithm>
#include <set>

namespace {

// Calls a handler that may not be set.
template <typename Handler, typename... Arguments>
void Tell(const Handler &handler, Arguments &&...arguments)
{
    if (handler)
        handler(std::forward<Arguments>(arguments)...);
}

LinkFailure FailureOf(LinkEnd end)
{
    switch (end) {
    case LinkEnd::KeyChanged:
        return LinkFailure::KeyChanged;
    case LinkEnd::Busy:
        return LinkFailure::Busy;
    // The remaining ends are all one to the sender: the message did not get through.
    default:
        return LinkFailure::Unreachable;
    }
}

} // namespace

TlsPeerLink::TlsPeerLink(LinkHub &hub, const LinkDirectory &directory, KnownPeers &knownPeers, QObject *parent)
    : QObject(parent)
    , m_hub(hub)
    , m_directory(directory)
    , m_knownPeers(knownPeers)
{
    // The hub has one slot for each event, so one peer link at a time can serve it.
    m_hub.SessionReady = [this](LinkSession &session) { SessionReady(session); };
    m_hub.SessionEnded = [this](LinkSession &session, LinkEnd end) { SessionEnded(session, end); };
    m_hub.FrameReceived = [this](LinkSession &session, const Frame &frame) { FrameReceived(session, frame); };
    m_hub.KeyRefused = [this](const std::string &name, const std::string &address, const Fingerprint &pinned,
                              const Fingerprint &presented) { KeyRefused(name, address, pinned, presented); };
}

TlsPeerLink::~TlsPeerLink()
{
    // The hub outlives this object, and its events must not reach a destroyed one.
    m_hub.SessionReady = nullptr;
    m_hub.SessionEnded = nullptr;
    m_hub.FrameReceived = nullptr;
    m_hub.KeyRefused = nullptr;
}

bool TlsPeerLink::IsOurs(const std::string &member) const
{
    return m_directory.Find(member) != nullptr;
}

void TlsPeerLink::Send(const std::string &member, const LinkMessage &message, std::uint64_t run)
{
    const LinkPeerInfo *peer = m_directory.Find(member);
    if (!peer) {
        Tell(OnFailed, member, message.id, LinkFailure::NotOurs);
        return;
    }
    // A dotted address says nothing about the computer's name, so no name is demanded; a member
    // given by name must greet with it.
    LinkSession *session = m_hub.SessionTo(*peer, IsDottedAddress(member) ? std::string() : member);
    if (!session) {
        Tell(OnFailed, member, message.id, LinkFailure::Busy);
        return;
    }
    if (session->IsReady()) {
        Write(*session, {member, message, run});
        return;
    }
    std::vector<Waiting> &waiting = m_waiting[session];
    // The bound is per session, shared by the members that lead to it: with a limit of 2, a third
    // waiting message fails as Busy.
    if (waiting.size() >= m_hub.limits().waitingFrames) {
        Tell(OnFailed, member, message.id, LinkFailure::Busy);
        return;
    }
    waiting.push_back({member, message, run});
}

void TlsPeerLink::Write(LinkSession &session, const Waiting &waiting)
{
    const MessageId id = waiting.message.id;
    // A message meant for one run must not reach another: asked for run 7 and greeted by run 9, it
    // fails as PeerRestarted. Run 0 goes to whichever run answers.
    if (waiting.run != 0 && session.peer().run != waiting.run) {
        Tell(OnFailed, waiting.member, id, LinkFailure::PeerRestarted);
        return;
    }
    const std::optional<std::string> payload = EncodeChat({id, waiting.message.colour, waiting.message.text});
    if (!payload || !session.Send(FrameType::Chat, *payload)) {
        Tell(OnFailed, waiting.member, id, LinkFailure::Unreachable);
        return;
    }
    // Noted before OnWritten is told, since that handler may run an event loop in which the
    // receipt already arrives.
    Await(session.peerFingerprint(), id, waiting.member);
    Tell(OnWritten, waiting.member, id, session.peer().run);
}

void TlsPeerLink::Await(const Fingerprint &peer, MessageId id, const std::string &member)
{
    const Awaited key{peer, id};
    std::vector<std::string> &members = m_awaited[key];
    if (members.empty())
        m_awaitedOrder.push_back(key);
    // One peer can be reached under several members, for example its name and its address, and one
    // receipt then confirms them all. Sending again to the same member adds no second entry.
    if (std::find(members.begin(), members.end(), member) == members.end())
        members.push_back(member);
    // Keeps the memory bounded by forgetting the oldest; a receipt that comes for it later is
    // ignored.
    while (m_awaitedOrder.size() > MaxAwaitedReceipts) {
        m_awaited.erase(m_awaitedOrder.front());
        m_awaitedOrder.pop_front();
    }
}

void TlsPeerLink::Cancel(const std::string &member, MessageId id)
{
    const auto isIt = [&](const Waiting &waiting) { return waiting.member == member && waiting.message.id == id; };
    // Messages still waiting are dropped without an answer. Those already written cannot be called
    // back, so below the member is merely taken off the list and a late receipt is not reported to
    // it.
    for (auto &[session, waiting] : m_waiting)
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(), isIt), waiting.end());
    for (auto &[key, members] : m_awaited) {
        if (key.second == id)
            members.erase(std::remove(members.begin(), members.end(), member), members.end());
    }
}

void TlsPeerLink::Confirm(const LinkPeer &peer, MessageId id)
{
    // The run is matched as well as the key, so the receipt goes to the run of the peer that sent
    // the message and not to a restarted one.
    const std::optional<Fingerprint> fingerprint = Fingerprint::FromHex(peer.fingerprint);
    // Without a session the receipt is not sent: the peer sends the
    // message again, and the receipt follows it then.
    if (LinkSession *session = fingerprint ? m_hub.ReadySessionWith(*fingerprint, peer.run) : nullptr)
        session->Send(FrameType::Receipt, EncodeReceipt(id));
}

void TlsPeerLink::SessionReady(LinkSession &session)
{
    // Kept cancels go in front of the waiting frames, so the peer hears them before newer offers.
    // They leave the map here; if the session ends before they are sent, SessionEnded takes them
    // back from its queue.
    if (const auto untold = m_untoldCancels.find(session.peerFingerprint()); untold != m_untoldCancels.end()) {
        std::vector<Frame> &waiting = m_waitingFiles[&session];
        waiting.insert(waiting.begin(), untold->second.begin(), untold->second.end());
        m_untoldCancels.erase(untold);
    }
    if (const auto files = m_waitingFiles.find(&session); files != m_waitingFiles.end()) {
        std::vector<Frame> frames = std::move(files->second);
        // Erased before sending, because sending can end the session and SessionEnded changes the
        // same map.
        m_waitingFiles.erase(files);
        session.SendInTurn(std::move(frames));
    }
    const auto found = m_waiting.find(&session);
    if (found == m_waiting.end())
        return;
    // Moved out first, as handlers told in the loop may call Send or Cancel and change m_waiting.
    const std::vector<Waiting> waiting = std::move(found->second);
    m_waiting.erase(found);
    // What is told may run an event loop, in which the session can end.
    const QPointer<LinkSession> alive(&session);
    for (const Waiting &message : waiting) {
        // Checked anew for each message: if the session ends after the second of five, the other
        // three are reported as failed instead of being lost.
        if (alive && alive->IsReady())
            Write(*alive, message);
        else
            Tell(OnFailed, message.member, message.message.id, LinkFailure::Unreachable);
    }
}

void TlsPeerLink::SessionEnded(LinkSession &session, LinkEnd end)
{
    // Comes before the erasing below, since it reads the waiting frames to find the offers.
    OffersLost(session, end);
    for (const Frame &frame : session.queued())
        KeepUntold(session.peerFingerprint(), frame);
    // Entries keyed by the pointer must not stay: a later session could be made at the same
    // address and inherit them. A half-received offer goes with them.
    m_waitingFiles.erase(&session);
    m_offers.erase(&session);
    const auto found = m_waiting.find(&session);
    if (found == m_waiting.end())
        return;
    const std::vector<Waiting> waiting = std::move(found->second);
    m_waiting.erase(found);
    for (const Waiting &message : waiting)
        Tell(OnFailed, message.member, message.message.id, FailureOf(end));
}

void TlsPeerLink::OffersLost(LinkSession &session, LinkEnd end)
{
    // A set, because an offer is split over many frames but reported once: ten frames left of one
    // offer give one call. An offer whose frames were all handed to the socket is not among them.
    std::set<OfferKey> lost;
    const auto note = [&lost](const Frame &frame) {
        if (frame.type != FrameType::FileOffer)
            return;
        // The key leads each piece, so the front of the payload is enough; a shorter payload gives
        // a shorter view, not an exception.
        if (const std::optional<OfferKey> id = ParseOfferKey(std::string_view(frame.payload).substr(0, OfferKey{}.size())))
            lost.insert(*id);
    };
    if (const auto waiting = m_waitingFiles.find(&session); waiting != m_waitingFiles.end())
        std::for_each(waiting->second.begin(), waiting->second.end(), note);
    std::for_each(session.queued().begin(), session.queued().end(), note);
    // Told after both lists were walked, since a handler could change them.
    for (const OfferKey &id : lost)
        Tell(OnOfferLost, id, end);
}

void TlsPeerLink::FrameReceived(LinkSession &session, const Frame &frame)
{
    // Relies on the order of FrameType: values from FileOffer on are treated as file frames, so a
    // new type of another kind has to come before it.
    if (frame.type >= FrameType::FileOffer) {
        FileFrameReceived(session, frame);
        return;
    }
    if (frame.type == FrameType::Chat) {
        const std::optional<ChatFrame> chat = ParseChat(frame.payload);
        if (!chat) {
            session.End(LinkEnd::ProtocolError);
            return;
        }
        const LinkPeer peer{session.address(), session.peer().name, session.peerFingerprint().Hex(), session.peer().run};
        Tell(OnReceived, peer, LinkMessage{chat->id, chat->colour, chat->text});
        return;
    }
    // LinkSession keeps pings and pongs to itself, so what is neither a chat nor a receipt here
    // breaks the protocol.
    const std::optional<MessageId> id = frame.type == FrameType::Receipt ? ParseReceipt(frame.payload) : std::nullopt;
    if (!id) {
        session.End(LinkEnd::ProtocolError);
        return;
    }
    const auto awaited = m_awaited.find({session.peerFingerprint(), *id});
    // No fault of the peer: the entry may have been confirmed already or pushed out as the oldest.
    if (awaited == m_awaited.end())
        return;
    const std::vector<std::string> members = std::move(awaited->second);
    // Must come before the erase, because the key passed here lives in the map entry.
    m_awaitedOrder.remove(awaited->first);
    m_awaited.erase(awaited);
    for (const std::string &member : members)
        Tell(OnConfirmed, member, *id);
}

FileSend TlsPeerLink::SendFileFrames(const std::string &member, std::vector<Frame> frames, Fingerprint &to)
{
    const LinkPeerInfo *peer = m_directory.Find(member);
    if (!peer)
        return FileSend::NotOurs;
    // Asked before a session is requested, so none is opened for a peer that cannot take files.
    if (!(peer->capabilities & CanFiles))
        return FileSend::NoFiles;
    LinkSession *session = m_hub.SessionTo(*peer, IsDottedAddress(member) ? std::string() : member);
    if (!session)
        return FileSend::Busy;
    // The key from the directory, as a session still in its handshake may not know the peer's yet.
    // Sent means handed over or waiting; a later loss comes through OnOfferLost.
    to = peer->fingerprint;
    WriteWhenReady(*session, std::move(frames));
    return FileSend::Sent;
}

void TlsPeerLink::AnswerFile(const FilePeer &peer, FrameType type, const OfferKey &id)
{
    Frame answer{type, EncodeOfferKey(id)};
    if (LinkSession *session = m_hub.ReadySessionWith(peer.fingerprint, 0)) {
        session->SendInTurn({std::move(answer)});
        return;
    }
    // The address may belong to another computer by now, so a session is asked for only if the key
    // heard there is still the peer's. An answer other than a cancel is dropped when there is
    // none.
    const LinkPeerInfo *heard = m_directory.Find(peer.address);
    LinkSession *session =
        heard && heard->fingerprint == peer.fingerprint ? m_hub.SessionTo(*heard, peer.name) : nullptr;
    // A Cancel waits for any session with the peer to be made, this one or a later one.
    if (type == FrameType::FileCancel)
        KeepUntold(peer.fingerprint, answer);
    else if (session)
        WriteWhenReady(*session, {std::move(answer)});
}

void TlsPeerLink::PeerHeard(const std::string &address)
{
    const LinkPeerInfo *heard = m_directory.Find(address);
    // A session is opened just for cancels that still wait; SessionReady sends them. A peer heard
    // with a new key does not match the old fingerprint.
    if (heard && m_untoldCancels.contains(heard->fingerprint) && !m_hub.ReadySessionWith(heard->fingerprint, 0))
        m_hub.SessionTo(*heard, {});
}

void TlsPeerLink::KeepUntold(const Fingerprint &peer, const Frame &frame)
{
    // Other frames are of no use in a later session, and a session that ended before its handshake
    // has no fingerprint to keep them under.
    if (frame.type != FrameType::FileCancel || peer == Fingerprint{})
        return;
    std::vector<Frame> &untold = m_untoldCancels[peer];
    if (std::find(untold.begin(), untold.end(), frame) == untold.end())
        untold.push_back(frame);
}

void TlsPeerLink::WriteWhenReady(LinkSession &session, std::vector<Frame> frames)
{
    if (!session.IsReady()) {
        std::vector<Frame> &waiting = m_waitingFiles[&session];
        waiting.insert(waiting.end(), std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.end()));
        return;
    }
    session.SendInTurn(std::move(frames));
}

FilePeer TlsPeerLink::PeerOf(const LinkSession &session) const
{
    FilePeer peer{session.address(), session.peer().name, session.peerFingerprint(), session.peer().run};
    peer.pinnedBefore = session.pinnedBefore();
    // The data port comes from the peer's hello, since the port of an incoming session is the one
    // it happened to connect from. It is filled in only if the hello heard at that address carried
    // the same key.
    if (const LinkPeerInfo *heard = m_directory.Find(session.address()); heard && heard->fingerprint == peer.fingerprint)
        peer.dataPort = heard->port;
    return peer;
}

void TlsPeerLink::FileFrameReceived(LinkSession &session, const Frame &frame)
{
    if (frame.type == FrameType::FileOffer) {
        OfferAssembler::Whole whole;
        // Each session has its own assembler, so pieces from two peers cannot mix.
        switch (m_offers[&session].Take(frame.payload, whole)) {
        case OfferAssembler::Step::More:
            return;
        case OfferAssembler::Step::Whole:
            Tell(OnFileOffer, PeerOf(session), whole.id, std::move(whole.bytes));
            return;
        case OfferAssembler::Step::Fault:
            session.End(LinkEnd::ProtocolError);
            return;
        }
    }
    // The other file frames carry nothing but an offer key.
    const std::optional<OfferKey> id = ParseOfferKey(frame.payload);
    if (!id) {
        session.End(LinkEnd::ProtocolError);
        return;
    }
    Tell(OnFileAnswer, PeerOf(session), frame.type, *id);
}

void TlsPeerLink::KeyRefused(const std::string &name, const std::string &address, const Fingerprint &pinned,
                             const Fingerprint &presented)
{
    // Told once for each new key a name presents, not for every attempt.
    const auto [refused, added] = m_refusedKeys.emplace(NameKey(name), presented);
    // Only the latest key is remembered: a name that presents A, A, B, A is reported for the first
    // A, for B and for the last A.
    if (!added && refused->second == presented)
        return;
    refused->second = presented;
    if (OnKeyChanged)
        OnKeyChanged({name, address, pinned.Groups(), presented.Groups()});
}

std::string TlsPeerLink::TrustNewKey(const std::string &name)
{
    // A key can be trusted only after it was presented and refused, so the user accepts the very
    // key last reported.
    const auto refused = m_refusedKeys.find(NameKey(name));
    if (refused == m_refusedKeys.end())
        return "没有需要信任的新身份：" + name + " 没有出示过别的身份。";
    const std::string problem = m_knownPeers.TrustNewKey(name, refused->second);
    // Forgotten whatever the result, so the same key is reported again if it is refused once more.
    m_refusedKeys.erase(refused);
    return problem;
}
