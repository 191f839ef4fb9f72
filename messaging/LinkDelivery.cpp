/*
 * Follows each message sent over the link until every recipient has confirmed it or been given up,
 * and filters what arrives over it. Outgoing, Send records the message and hands it to the link;
 * the link's callbacks and the timed CheckDue then move each recipient through Waiting and Written
 * to Confirmed or Unconfirmed, and the message settles once none is open. Incoming, Received drops
 * remembered repeats and passes the rest to Show, and Kept sends the receipt. A call out may lead
 * back in here, so loops run over copies and look each recipient up again.
 */
#include "messaging/LinkDelivery.h"

#include <algorithm>
#include <utility>

namespace {

// Folds ASCII letters only; bytes of other characters must match exactly.
bool SameLetters(char a, char b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
}

// Each run of a peer has its own record, so an id that a later run uses again is not taken for a
// repeat.
std::string SeenKey(const LinkPeer &peer)
{
    return peer.fingerprint + ":" + std::to_string(peer.run);
}

} // namespace

std::string DeliveryMarkText(const DeliveryMark &mark)
{
    if (mark.unconfirmed.empty())
        return "（已送达）";
    std::string members;
    for (const std::string &member : mark.unconfirmed)
        members += (members.empty() ? "" : "、") + member;
    return "（未确认：" + members + "）";
}

// The name must be followed directly by one of the two phrases: for sender "Bob", "bob对" passes,
// while "Bobby对" fails because "by" comes first. An empty sender matches nothing.
bool NamesSender(const std::string &displayText, const std::string &sender)
{
    if (sender.empty() || displayText.size() < sender.size()
        || !std::equal(sender.begin(), sender.end(), displayText.begin(), SameLetters))
        return false;
    const std::string_view rest = std::string_view(displayText).substr(sender.size());
    return rest.starts_with("对") || rest.starts_with("自言自语道：");
}

LinkDelivery::LinkDelivery(PeerLink &link, Now now, MessageId firstId)
    : m_link(link)
    , m_now(std::move(now))
    , m_nextId(firstId)
{
    m_link.OnWritten = [this](const std::string &member, MessageId id, std::uint64_t run) { Written(member, id, run); };
    m_link.OnFailed = [this](const std::string &member, MessageId id, LinkFailure failure) {
        Failed(member, id, failure);
    };
    m_link.OnConfirmed = [this](const std::string &member, MessageId id) { Confirmed(member, id); };
    m_link.OnReceived = [this](const LinkPeer &peer, const LinkMessage &message) { Received(peer, message); };
}

LinkDelivery::~LinkDelivery()
{
    // The handlers hold this object's address; left in place, the link would call into a destroyed
    // object.
    m_link.OnWritten = nullptr;
    m_link.OnFailed = nullptr;
    m_link.OnConfirmed = nullptr;
    m_link.OnReceived = nullptr;
}

LinkDelivery::SendPlan LinkDelivery::Send(const std::vector<std::string> &recipients, std::int32_t colour,
                                          const std::string &displayText)
{
    SendPlan plan;
    plan.id = m_nextId++;
    Outgoing outgoing{{plan.id, colour, displayText}, m_now(), {}};
    for (const std::string &member : recipients) {
        // Tested before the duplicate check, so a member listed twice for the datagram stays
        // listed twice.
        if (!m_link.IsOurs(member)) {
            plan.overDatagram.push_back(member);
            continue;
        }
        // One message per member over the link, however often it is listed.
        const auto listed = [&](const Recipient &r) { return r.member == member; };
        if (std::none_of(outgoing.recipients.begin(), outgoing.recipients.end(), listed))
            outgoing.recipients.push_back({member});
    }
    // With nobody on the link nothing is followed, though the id is used up.
    if (outgoing.recipients.empty())
        return plan;
    plan.overLink = true;
    // Makes room before the new message is added, so that the new one cannot be the one settled.
    if (m_outgoing.size() >= MaxFollowedMessages)
        SettleOldest();
    const LinkMessage message = outgoing.message;
    std::vector<std::string> members;
    for (const Recipient &recipient : outgoing.recipients)
        members.push_back(recipient.member);
    m_outgoing.emplace(plan.id, std::move(outgoing));

    // The link may report back from inside Send. A message settling that early, say when its only
    // recipient fails at once, puts its mark into the plan instead of calling Settled, since the
    // caller does not have the id yet.
    m_sending = plan.id;
    for (const std::string &member : members)
        m_link.Send(member, message);
    m_sending.reset();
    plan.mark = std::exchange(m_settledWhileSending, std::nullopt);
    return plan;
}

LinkDelivery::Recipient *LinkDelivery::Find(const std::string &member, MessageId id)
{
    const auto outgoing = m_outgoing.find(id);
    if (outgoing == m_outgoing.end())
        return nullptr;
    for (Recipient &recipient : outgoing->second.recipients) {
        if (recipient.member == member)
            return &recipient;
    }
    return nullptr;
}

void LinkDelivery::Written(const std::string &member, MessageId id, std::uint64_t run)
{
    Recipient *recipient = Find(member, id);
    if (!recipient)
        return;
    const Clock::time_point now = m_now();
    // Only the first write fixes the run and starts the GiveUpAfter period; a resend moves
    // lastSent alone, so repeats cannot put off giving up.
    if (recipient->state == State::Waiting) {
        recipient->state = State::Written;
        recipient->run = run;
        recipient->firstWritten = now;
    }
    recipient->inFlight = false;
    recipient->lastSent = now;
}

void LinkDelivery::Failed(const std::string &member, MessageId id, LinkFailure failure)
{
    Recipient *recipient = Find(member, id);
    if (!recipient)
        return;
    recipient->inFlight = false;
    // Never written, so a datagram cannot double it; after a changed key none is sent. Once
    // written, only a restart of the peer ends it here, and after other failures CheckDue sends
    // again.
    if (recipient->state == State::Waiting)
        GiveUp(id, member, failure != LinkFailure::KeyChanged);
    else if (recipient->state == State::Written && failure == LinkFailure::PeerRestarted)
        GiveUp(id, member, false);
}

void LinkDelivery::Confirmed(const std::string &member, MessageId id)
{
    Recipient *recipient = Find(member, id);
    // A receipt that comes after giving up changes nothing.
    if (!recipient || recipient->state == State::Confirmed || recipient->state == State::Unconfirmed)
        return;
    recipient->state = State::Confirmed;
    SettleIfDone(id);
}

void LinkDelivery::GiveUp(MessageId id, const std::string &member, bool fallback)
{
    Recipient *recipient = Find(member, id);
    if (!recipient)
        return;
    // Set before the datagram goes out, so that a call coming back meanwhile finds this recipient
    // closed. A member served by the fallback still counts as unconfirmed.
    recipient->state = State::Unconfirmed;
    if (fallback && SendDatagram) {
        const LinkMessage message = m_outgoing.at(id).message;
        SendDatagram(message, member);
    }
    SettleIfDone(id);
}

void LinkDelivery::SettleIfDone(MessageId id)
{
    const auto outgoing = m_outgoing.find(id);
    if (outgoing == m_outgoing.end())
        return;
    DeliveryMark mark;
    for (const Recipient &recipient : outgoing->second.recipients) {
        if (recipient.state == State::Waiting || recipient.state == State::Written)
            return;
        if (recipient.state == State::Unconfirmed)
            mark.unconfirmed.push_back(recipient.member);
    }
    // Erased before the result is told, so a message settles once and later events for its id find
    // nothing.
    m_outgoing.erase(outgoing);
    if (m_sending == id)
        m_settledWhileSending = std::move(mark);
    else if (Settled)
        Settled(id, mark);
}

void LinkDelivery::SettleOldest()
{
    const MessageId id = m_outgoing.begin()->first;
    std::vector<std::string> open;
    for (const Recipient &recipient : m_outgoing.begin()->second.recipients) {
        if (recipient.state == State::Waiting || recipient.state == State::Written)
            open.push_back(recipient.member);
    }
    for (const std::string &member : open) {
        // Read before the cancel and the give-up: only a message not yet written falls back to a
        // datagram.
        const bool waiting = Find(member, id) && Find(member, id)->state == State::Waiting;
        m_link.Cancel(member, id);
        GiveUp(id, member, waiting);
    }
}

void LinkDelivery::CheckDue()
{
    const Clock::time_point now = m_now();
    // CheckMessage can erase entries, which would upset a loop over the map itself.
    std::vector<MessageId> ids;
    for (const auto &[id, outgoing] : m_outgoing)
        ids.push_back(id);
    for (const MessageId id : ids)
        CheckMessage(id, now);
}

void LinkDelivery::CheckMessage(MessageId id, Clock::time_point now)
{
    const auto outgoing = m_outgoing.find(id);
    if (outgoing == m_outgoing.end())
        return;
    const Clock::time_point sent = outgoing->second.sent;
    const LinkMessage message = outgoing->second.message;
    std::vector<std::string> members;
    for (const Recipient &recipient : outgoing->second.recipients)
        members.push_back(recipient.member);
    // Each step may call out (a datagram, a send): the recipient is looked
    // up again after it.
    for (const std::string &member : members) {
        Recipient *recipient = Find(member, id);
        if (!recipient)
            continue;
        if (recipient->state == State::Waiting && now - sent >= LinkWait) {
            m_link.Cancel(member, id);
            GiveUp(id, member, true);
        } else if (recipient->state == State::Written && now - recipient->firstWritten >= GiveUpAfter) {
            m_link.Cancel(member, id);
            GiveUp(id, member, false);
        } else if (recipient->state == State::Written && !recipient->inFlight && now - recipient->lastSent >= ResendAfter) {
            // Blocks another resend until the link reports this one written or failed. The resend
            // names the run that got the first copy.
            recipient->inFlight = true;
            recipient->lastSent = now;
            m_link.Send(member, message, recipient->run);
        }
    }
}

// Uses the same limits as CheckMessage. While a resend is in flight only the give-up time counts;
// empty when nothing is followed.
std::optional<LinkDelivery::Clock::time_point> LinkDelivery::NextDue() const
{
    std::optional<Clock::time_point> next;
    const auto consider = [&next](Clock::time_point at) {
        if (!next || at < *next)
            next = at;
    };
    for (const auto &[id, outgoing] : m_outgoing) {
        for (const Recipient &recipient : outgoing.recipients) {
            if (recipient.state == State::Waiting) {
                consider(outgoing.sent + LinkWait);
            } else if (recipient.state == State::Written) {
                consider(recipient.firstWritten + GiveUpAfter);
                if (!recipient.inFlight)
                    consider(recipient.lastSent + ResendAfter);
            }
        }
    }
    return next;
}

// Keeps the records in order of last use and drops the one unused longest when full. The reference
// holds only until that record is dropped, so use it before calling out.
LinkDelivery::Seen &LinkDelivery::SeenFrom(const LinkPeer &peer)
{
    const std::string key = SeenKey(peer);
    if (const auto seen = m_seen.find(key); seen != m_seen.end()) {
        m_seenOrder.remove(key);
        m_seenOrder.push_back(key);
        return seen->second;
    }
    if (m_seen.size() >= RememberedPeerRuns) {
        m_seen.erase(m_seenOrder.front());
        m_seenOrder.pop_front();
    }
    m_seenOrder.push_back(key);
    return m_seen[key];
}

void LinkDelivery::Received(const LinkPeer &peer, const LinkMessage &message)
{
    // A refused message is counted but neither remembered nor confirmed.
    if (!NamesSender(message.text, peer.name)) {
        ++m_refused;
        return;
    }
    Seen &seen = SeenFrom(peer);
    if (const auto known = seen.kept.find(message.id); known != seen.kept.end()) {
        // Its receipt was lost: told again once kept; before, the first
        // telling covers it.
        if (known->second)
            m_link.Confirm(peer, message.id);
        return;
    }
    // Remembered before Show, so a repeat arriving while it is being shown is not shown again;
    // false means not yet kept.
    seen.kept.emplace(message.id, false);
    seen.order.push_back(message.id);
    // An id pushed out here would be shown again if it were repeated.
    if (seen.order.size() > RememberedIdsPerPeer) {
        seen.kept.erase(seen.order.front());
        seen.order.pop_front();
    }
    if (Show)
        Show(peer, message);
}

void LinkDelivery::Kept(const LinkPeer &peer, MessageId id)
{
    Seen &seen = SeenFrom(peer);
    // An id already forgotten is still confirmed; one already marked kept is not confirmed twice
    // from here.
    if (const auto known = seen.kept.find(id); known != seen.kept.end()) {
        if (known->second)
            return;
        known->second = true;
    }
    m_link.Confirm(peer, id);
}
