#pragma once

#include <cstdint>
#include <functional>
#include <string>

// A chat message between our copies: what a datagram to port 80 would carry
// (the colour value and the display text, after decoding), with an id.
using MessageId = std::uint64_t;

struct LinkMessage {
    MessageId id = 0;
    std::int32_t colour = 0;
    std::string text;
    bool operator==(const LinkMessage &) const = default;
};

// The copy at the other end of a link, as its verified session told.
struct LinkPeer {
    std::string address;
    std::string name;
    std::string fingerprint; // 64 hex digits
    // This run of the peer's program: a peer that restarted has another.
    std::uint64_t run = 0;
    bool operator==(const LinkPeer &) const = default;
};

// Why a message did not go out over the link.
enum class LinkFailure {
    NotOurs,      // the member is not known to be a copy of ours
    Unreachable,  // no session could be made, or it ended first
    KeyChanged,   // the member presented another key than its pinned one
    PeerRestarted, // the session now reaches another run of the member
    Busy,         // too many sessions or waiting frames
};

// A pinned name presented another key: the session was refused.
struct KeyChange {
    std::string name;
    std::string address;
    std::string pinned;    // fingerprints in groups, as a person reads them
    std::string presented;
};

// What the chat logic needs of the link between our copies. Implemented over
// TLS in the link room, by fakes in tests. Every answer comes through the
// handlers, at once or later, always on the caller's thread.
class PeerLink {
public:
    virtual ~PeerLink() = default;

    // Whether member (a friend-list entry) is known to be a copy of ours.
    virtual bool IsOurs(const std::string &member) const = 0;
    // Sends message to member: OnWritten once it is on a verified session,
    // OnFailed when it cannot be. run: only to that run of the member, or
    // any run when 0.
    virtual void Send(const std::string &member, const LinkMessage &message, std::uint64_t run = 0) = 0;
    // The message to member no longer goes out if it still waits for its
    // session; once this returns, no OnWritten comes for it.
    virtual void Cancel(const std::string &member, MessageId id) = 0;
    // Tells peer that its message id is kept.
    virtual void Confirm(const LinkPeer &peer, MessageId id) = 0;

    // A message reached a verified session to member's run.
    std::function<void(const std::string &member, MessageId id, std::uint64_t run)> OnWritten;
    std::function<void(const std::string &member, MessageId id, LinkFailure failure)> OnFailed;
    // member told that it keeps message id.
    std::function<void(const std::string &member, MessageId id)> OnConfirmed;
    std::function<void(const LinkPeer &peer, const LinkMessage &message)> OnReceived;
    std::function<void(const KeyChange &change)> OnKeyChanged;
};
