#pragma once

#include "messaging/PeerLink.h"

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A link that records what it is asked and answers when the test says.
class FakePeerLink : public PeerLink {
public:
    struct SendCall {
        std::string member;
        LinkMessage message;
        std::uint64_t run;
        bool operator==(const SendCall &) const = default;
    };

    bool IsOurs(const std::string &member) const override { return ours.count(member) > 0; }
    void Send(const std::string &member, const LinkMessage &message, std::uint64_t run) override
    {
        sends.push_back({member, message, run});
        if (duringSend)
            duringSend(sends.back());
    }
    void Cancel(const std::string &member, MessageId id) override { cancels.emplace_back(member, id); }
    void Confirm(const LinkPeer &peer, MessageId id) override { confirms.emplace_back(peer, id); }

    // The link's answers, as the sessions would give them.
    void Write(const std::string &member, MessageId id, std::uint64_t run = 7) { OnWritten(member, id, run); }
    void Fail(const std::string &member, MessageId id, LinkFailure failure) { OnFailed(member, id, failure); }
    void Receipt(const std::string &member, MessageId id) { OnConfirmed(member, id); }
    void Receive(const LinkPeer &peer, const LinkMessage &message) { OnReceived(peer, message); }

    std::set<std::string> ours;
    std::vector<SendCall> sends;
    std::vector<std::pair<std::string, MessageId>> cancels;
    std::vector<std::pair<LinkPeer, MessageId>> confirms;
    // Runs inside Send, as a session already made would answer at once.
    std::function<void(const SendCall &)> duringSend;
};

inline std::ostream &operator<<(std::ostream &os, const FakePeerLink::SendCall &s)
{
    return os << s.member << " id " << s.message.id << " run " << s.run;
}
