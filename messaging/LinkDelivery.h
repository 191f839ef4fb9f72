#pragma once

#include "messaging/PeerLink.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A member whose session is not made within this time gets the datagram to
// port 80 instead.
inline constexpr std::chrono::seconds LinkWait{2};
// A message on a session that was not confirmed goes again after this time,
inline constexpr std::chrono::seconds ResendAfter{3};
// until this long after it first went; then it counts as unconfirmed.
inline constexpr std::chrono::seconds GiveUpAfter{20};
// Messages followed at once; beyond it the oldest is settled first.
inline constexpr std::size_t MaxFollowedMessages = 256;
// Ids of received messages remembered per run of a peer, and runs of peers
// remembered, to show a message received twice only once.
inline constexpr std::size_t RememberedIdsPerPeer = 1024;
inline constexpr std::size_t RememberedPeerRuns = 256;

// What became of a message sent over the link: confirmed by every member it
// went to over the link, or not by those listed.
struct DeliveryMark {
    std::vector<std::string> unconfirmed;
    bool operator==(const DeliveryMark &) const = default;
};
// "（已送达）", or "（未确认：" + the members + "）".
std::string DeliveryMarkText(const DeliveryMark &mark);

// Whether a display text names sender as its sender: the name (ASCII letter
// case ignored) then "对" or "自言自语道：". A verified peer writes in no
// other name.
bool NamesSender(const std::string &displayText, const std::string &sender);

// The rules of chat over the link. Sending: members known to be ours get the
// message over the link, the others the datagram to port 80; a member whose
// session is not made within LinkWait gets the datagram too and stays
// unconfirmed; a message on a session goes again until confirmed, to the
// same run of the member only (a peer that restarted may have shown it
// already), never as a datagram. Receiving: each message is shown once per
// run of its sender and confirmed once it is kept, and again whenever it
// comes again.
class LinkDelivery {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // Handles the link's answers from now on, until it ends. Ids count up
    // from firstId.
    LinkDelivery(PeerLink &link, Now now, MessageId firstId);
    ~LinkDelivery();
    LinkDelivery(const LinkDelivery &) = delete;
    LinkDelivery &operator=(const LinkDelivery &) = delete;

    struct SendPlan {
        MessageId id = 0;
        // The members that get the datagram to port 80 now, in order.
        std::vector<std::string> overDatagram;
        // Whether any member gets it over the link: then a mark follows,
        // through Settled or, when known already, here.
        bool overLink = false;
        std::optional<DeliveryMark> mark;
    };
    // Sends a chat message to the recipients (friend-list entries).
    SendPlan Send(const std::vector<std::string> &recipients, std::int32_t colour, const std::string &displayText);

    // The datagram of this message goes to member now, instead of the link.
    std::function<void(const LinkMessage &message, const std::string &member)> SendDatagram;
    // Every member reached over the link confirmed or was given up.
    std::function<void(MessageId id, const DeliveryMark &mark)> Settled;

    // A received message to show as a datagram's message is shown; tell
    // Kept once its line is kept.
    std::function<void(const LinkPeer &peer, const LinkMessage &message)> Show;
    void Kept(const LinkPeer &peer, MessageId id);
    // Received messages that named another sender than their peer.
    std::size_t RefusedCount() const { return m_refused; }

    // Runs what is due by now: fallbacks, resends, give-ups.
    void CheckDue();
    // When CheckDue has something to do next; nothing while nothing waits.
    std::optional<Clock::time_point> NextDue() const;

private:
    enum class State { Waiting, Written, Confirmed, Unconfirmed };
    struct Recipient {
        std::string member;
        State state = State::Waiting;
        std::uint64_t run = 0;
        bool inFlight = true; // a Send of the link not answered yet
        Clock::time_point firstWritten{};
        Clock::time_point lastSent{};
    };
    struct Outgoing {
        LinkMessage message;
        Clock::time_point sent;
        std::vector<Recipient> recipients;
    };
    struct Seen {
        std::deque<MessageId> order;
        std::map<MessageId, bool> kept;
    };

    Recipient *Find(const std::string &member, MessageId id);
    void Written(const std::string &member, MessageId id, std::uint64_t run);
    void Failed(const std::string &member, MessageId id, LinkFailure failure);
    void Confirmed(const std::string &member, MessageId id);
    void Received(const LinkPeer &peer, const LinkMessage &message);
    // Ends a member's part: unconfirmed, after the datagram when fallback.
    void GiveUp(MessageId id, const std::string &member, bool fallback);
    void CheckMessage(MessageId id, Clock::time_point now);
    void SettleIfDone(MessageId id);
    void SettleOldest();
    Seen &SeenFrom(const LinkPeer &peer);

    PeerLink &m_link;
    Now m_now;
    MessageId m_nextId;
    std::map<MessageId, Outgoing> m_outgoing; // the oldest first
    // While Send runs: its message, and its mark when settled already.
    std::optional<MessageId> m_sending;
    std::optional<DeliveryMark> m_settledWhileSending;
    std::map<std::string, Seen> m_seen; // by fingerprint and run
    std::list<std::string> m_seenOrder; // used longest ago first
    std::size_t m_refused = 0;
};
