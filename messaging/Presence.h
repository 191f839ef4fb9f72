#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum class PresenceState { Unknown, Online, Offline };

// How long an answer to a quiet probe is awaited; answers within it change
// only the marks.
inline constexpr std::chrono::seconds QuietAnswerWait{3};
// Quiet probes in a row without anything heard that make a peer offline.
inline constexpr std::size_t MissedProbesForOffline = 2;
// A computer name's address is looked up again at most this often.
inline constexpr std::chrono::minutes LookupRefresh{5};
// The time between two rounds of quiet probes, unless the settings shorten it.
inline constexpr std::chrono::minutes QuietProbeInterval{3};
// When an entry was last heard from is told again (Changed) at most this often.
inline constexpr std::chrono::minutes LastHeardTold{1};

// Whether text is an IPv4 address in dotted form (four numbers 0 to 255).
bool IsDottedAddress(const std::string &text);

// Who of the address book is on the LAN, as far as this copy can tell. Only
// the entries of the address book are kept, so nothing that arrives makes it
// grow. News comes from an address, with the computer name inside an
// arrival, answer or departure. An entry given by address changes only on
// news from that address: the name inside a command is whatever its sender
// wrote. An entry given by computer name changes on news carrying that name
// (ASCII letter case ignored) and on news from the address the name was
// last looked up to.
class Presence {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit Presence(Now now);

    // The entries to keep states for; the others are forgotten.
    void Track(const std::vector<std::string> &entries);
    PresenceState StateOf(const std::string &entry) const;
    // The computer name an entry given by address last gave in an arrival,
    // answer or departure; empty when none came.
    std::string NameOf(const std::string &entry) const;
    // When anything last came from the entry; nothing before the first.
    std::optional<Clock::time_point> LastHeard(const std::string &entry) const;
    // Raised whenever an entry's state, name or looked-up address changes.
    std::function<void()> Changed;

    // A text of the protocol came from fromIp; name is the one inside an
    // arrival or answer, empty for anything else.
    void Heard(const std::string &fromIp, const std::string &name = {});
    void Departed(const std::string &fromIp, const std::string &name);

    // The address a probe to entry goes to: the entry itself when dotted,
    // else the address its name was last looked up to.
    std::optional<std::string> AddressOf(const std::string &entry) const;
    // The last answer of a name's look-up: nothing before the first one, an
    // empty text when the name was not found.
    std::optional<std::string> LookedUp(const std::string &name) const;
    // Names whose look-up is due (never asked, or asked LookupRefresh ago);
    // they count as asked from now on.
    std::vector<std::string> DueLookups();
    // A look-up's answer; an empty address when the name was not found.
    void Resolved(const std::string &name, const std::string &address);

    // A quiet probe went to address.
    void QuietProbeSent(const std::string &address);
    // A round of quiet probes went by an entry it could not probe (a name
    // not found): without news it counts as a probe missed.
    void NotProbed(const std::string &entry);
    // A search probed the LAN: every answer within the wait is quiet.
    void SearchProbeSent();
    // A search probe went out within the wait.
    bool IsSearching() const;
    // The user asked who is online: the answers are told as notices.
    void UserProbeSent();
    // Whether an answer from fromIp answers a quiet probe alone.
    bool IsQuietAnswer(const std::string &fromIp) const;
    // Counts the probes whose wait ran out without news: after
    // MissedProbesForOffline of them an entry is offline, or unknown when
    // it could not be probed.
    void CheckMissedProbes();

private:
    struct Entry {
        bool byAddress = false;
        PresenceState state = PresenceState::Unknown;
        std::string name;
        // The first rounds since the last news, at most
        // MissedProbesForOffline of them.
        std::deque<Clock::time_point> unanswered;
        std::optional<Clock::time_point> lastHeard;
        // The last heard that Changed told of.
        std::optional<Clock::time_point> lastHeardTold;
    };
    struct Lookup {
        Clock::time_point asked;
        std::optional<std::string> address;
    };

    bool Matches(const std::string &text, const Entry &entry, const std::string &fromIp,
                 const std::string &lowerName) const;
    void SetMatching(const std::string &fromIp, const std::string &name, PresenceState state);
    void Set(Entry &entry, PresenceState state, bool &changed);
    void MissedWithoutNews(Entry &entry, Clock::time_point now);
    void ForgetOldQuietProbes(Clock::time_point now);

    Now m_now;
    std::map<std::string, Entry> m_entries;
    std::map<std::string, Lookup> m_lookups; // names of tracked entries only
    std::map<std::string, Clock::time_point> m_quietProbes; // address -> when
    std::optional<Clock::time_point> m_userProbe;
    std::optional<Clock::time_point> m_searchProbe;
};

// What a quiet round of the group does: the distinct addresses it probes
// (its members, entry 0 standing for the group; not this host by name or
// address, not the blacklisted) and the names it cannot probe, since their
// look-up found nothing. Names still being looked up are neither.
struct QuietRound {
    std::vector<std::string> addresses;
    std::vector<std::string> unprobed;
};
QuietRound PlanQuietRound(const std::vector<std::string> &friends, const Presence &presence,
                          const std::string &computerName,
                          const std::function<bool(const std::string &)> &excluded);
