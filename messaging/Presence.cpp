/*
 * Keeps an online, offline or unknown mark for each address book entry. Arrivals and departures go
 * through SetMatching, which marks the matching entries and empties their queues of unanswered
 * rounds; QuietProbeSent and NotProbed fill those queues, and CheckMissedProbes turns entries with
 * enough expired rounds offline or unknown. DueLookups hands out names to look up, and the
 * addresses that come back through Resolved steer both matching and probing. Nothing here runs by
 * itself: time is read from the given clock, and checks happen when called.
 */
#include "messaging/Presence.h"

#include "messaging/AddressRanges.h"

#include <algorithm>
#include <set>

namespace {

std::string LowerAscii(std::string text)
{
    // Bytes outside A to Z stay as they are, so names in other scripts must match exactly.
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

bool IsDottedAddress(const std::string &text)
{
    return ParseAddress(text).has_value();
}

// The clock is called without a test, so it must hold a function.
Presence::Presence(Now now)
    : m_now(std::move(now))
{
}

void Presence::Track(const std::vector<std::string> &entries)
{
    // Building new maps drops whatever is no longer listed, look-ups included, while entries that
    // stay keep their state, name and missed rounds. A text listed twice is kept once.
    std::map<std::string, Entry> kept;
    std::map<std::string, Lookup> lookups;
    for (const std::string &text : entries) {
        const auto found = m_entries.find(text);
        Entry entry = found != m_entries.end() ? found->second : Entry{};
        entry.byAddress = IsDottedAddress(text);
        kept.emplace(text, std::move(entry));
        if (const auto lookup = m_lookups.find(text); lookup != m_lookups.end())
            lookups.emplace(*lookup);
    }
    m_entries = std::move(kept);
    m_lookups = std::move(lookups);
}

PresenceState Presence::StateOf(const std::string &entry) const
{
    const auto found = m_entries.find(entry);
    return found == m_entries.end() ? PresenceState::Unknown : found->second.state;
}

std::string Presence::NameOf(const std::string &entry) const
{
    const auto found = m_entries.find(entry);
    return found == m_entries.end() ? std::string() : found->second.name;
}

bool Presence::Matches(const std::string &text, const Entry &entry, const std::string &fromIp,
                       const std::string &lowerName) const
{
    if (entry.byAddress)
        return text == fromIp;
    // An empty name means the news carried none, so only the address can match then.
    if (!lowerName.empty() && LowerAscii(text) == lowerName)
        return true;
    const std::optional<std::string> address = AddressOf(text);
    return address && *address == fromIp;
}

void Presence::Set(Entry &entry, PresenceState state, bool &changed)
{
    // Done before the early return: news that confirms the same state must still restart the count
    // of missed rounds.
    entry.unanswered.clear();
    if (entry.state == state)
        return;
    entry.state = state;
    changed = true;
}

std::optional<Presence::Clock::time_point> Presence::LastHeard(const std::string &entry) const
{
    const auto found = m_entries.find(entry);
    return found == m_entries.end() ? std::nullopt : found->second.lastHeard;
}

void Presence::SetMatching(const std::string &fromIp, const std::string &name, PresenceState state)
{
    const std::string lowerName = LowerAscii(name);
    const Clock::time_point now = m_now();
    bool changed = false;
    for (auto &[text, entry] : m_entries) {
        if (!Matches(text, entry, fromIp, lowerName))
            continue;
        // For a peer already online that is heard at 0, 30 and 61 seconds, lastHeard moves each
        // time, but only the first and the last are told.
        Set(entry, state, changed);
        entry.lastHeard = now;
        // A busy peer would otherwise change the marks with every datagram.
        if (!entry.lastHeardTold || now - *entry.lastHeardTold >= LastHeardTold) {
            entry.lastHeardTold = now;
            changed = true;
        }
        // Only news from the address itself names the computer there.
        if (entry.byAddress && !name.empty() && entry.name != name) {
            entry.name = name;
            changed = true;
        }
    }
    // Raised once, after the loop, so a handler that calls Track does not replace the map while it
    // is being walked.
    if (changed && Changed)
        Changed();
}

void Presence::Heard(const std::string &fromIp, const std::string &name)
{
    SetMatching(fromIp, name, PresenceState::Online);
}

void Presence::Departed(const std::string &fromIp, const std::string &name)
{
    SetMatching(fromIp, name, PresenceState::Offline);
}

std::optional<std::string> Presence::AddressOf(const std::string &entry) const
{
    if (IsDottedAddress(entry))
        return entry;
    const std::optional<std::string> address = LookedUp(entry);
    // An empty address records a name that was not found, which must not pass for a place to
    // probe.
    if (!address || address->empty())
        return std::nullopt;
    return address;
}

std::optional<std::string> Presence::LookedUp(const std::string &name) const
{
    const auto lookup = m_lookups.find(name);
    // Nothing is returned both for a name never asked and for one still awaiting its first answer.
    return lookup == m_lookups.end() ? std::nullopt : lookup->second.address;
}

std::vector<std::string> Presence::DueLookups()
{
    const Clock::time_point now = m_now();
    std::vector<std::string> due;
    for (const auto &[text, entry] : m_entries) {
        if (entry.byAddress)
            continue;
        const auto lookup = m_lookups.find(text);
        // A name asked at minute 0 is skipped until minute 5, whether or not an answer came, so a
        // lost look-up is not repeated on every call.
        if (lookup != m_lookups.end() && now - lookup->second.asked < LookupRefresh)
            continue;
        due.push_back(text);
        // Until the answer comes, the old address stays in use.
        m_lookups[text].asked = now;
    }
    return due;
}

void Presence::Resolved(const std::string &name, const std::string &address)
{
    // A name deleted meanwhile is not taken back in.
    if (!m_entries.contains(name) && !m_lookups.contains(name))
        return;
    // An existing record keeps its time of asking, so a late answer does not put off the next
    // refresh.
    const auto lookup = m_lookups.try_emplace(name, Lookup{m_now(), {}}).first;
    // A first answer of "not found" still counts as a change, because no address yet differs from
    // an empty one.
    if (lookup->second.address == address)
        return;
    lookup->second.address = address;
    if (Changed)
        Changed();
}

void Presence::ForgetOldQuietProbes(Clock::time_point now)
{
    // Drops a probe only once it is past the wait that IsQuietAnswer still accepts, which keeps
    // the map from collecting old addresses.
    std::erase_if(m_quietProbes, [now](const auto &probe) { return now - probe.second > QuietAnswerWait; });
}

void Presence::MissedWithoutNews(Entry &entry, Clock::time_point now)
{
    // The oldest ones are the first to be missed; more are not needed.
    if (entry.unanswered.size() < MissedProbesForOffline)
        entry.unanswered.push_back(now);
}

void Presence::QuietProbeSent(const std::string &address)
{
    const Clock::time_point now = m_now();
    ForgetOldQuietProbes(now);
    m_quietProbes[address] = now;
    // Several entries can share one address, for example a name and its dotted form; each of them
    // counts the round. An entry without an address never equals it.
    for (auto &[text, entry] : m_entries) {
        if (AddressOf(text) == address)
            MissedWithoutNews(entry, now);
    }
}

void Presence::NotProbed(const std::string &entry)
{
    // Uses the same queue as a real probe, so an unfound name also reaches the limit in
    // CheckMissedProbes.
    if (const auto found = m_entries.find(entry); found != m_entries.end())
        MissedWithoutNews(found->second, m_now());
}

void Presence::SearchProbeSent()
{
    m_searchProbe = m_now();
}

bool Presence::IsSearching() const
{
    return m_searchProbe && m_now() - *m_searchProbe <= QuietAnswerWait;
}

void Presence::UserProbeSent()
{
    m_userProbe = m_now();
}

bool Presence::IsQuietAnswer(const std::string &fromIp) const
{
    const Clock::time_point now = m_now();
    // Tested first, so a question from the user wins over a search or quiet probe running at the
    // same time, and its answers are not taken as quiet.
    if (m_userProbe && now - *m_userProbe <= QuietAnswerWait)
        return false;
    if (IsSearching())
        return true;
    const auto probe = m_quietProbes.find(fromIp);
    return probe != m_quietProbes.end() && now - probe->second <= QuietAnswerWait;
}

void Presence::CheckMissedProbes()
{
    const Clock::time_point now = m_now();
    bool changed = false;
    for (auto &[text, entry] : m_entries) {
        // With rounds at 0 and 180 seconds and no news, a check at 182 counts one missed round and
        // leaves the state alone; at 183 it counts two and the mark changes.
        const auto missed = static_cast<std::size_t>(std::count_if(entry.unanswered.begin(), entry.unanswered.end(),
                                          [now](Clock::time_point sent) { return now - sent >= QuietAnswerWait; }));
        if (missed < MissedProbesForOffline)
            continue;
        // Silence from a name that cannot be probed says nothing either way.
        const PresenceState silent = AddressOf(text) ? PresenceState::Offline : PresenceState::Unknown;
        // The queue is left filled, so later checks judge again: a silent name marked Unknown
        // becomes Offline once its look-up gives an address.
        if (entry.state != silent) {
            entry.state = silent;
            changed = true;
        }
    }
    if (changed && Changed)
        Changed();
}

QuietRound PlanQuietRound(const std::vector<std::string> &friends, const Presence &presence,
                          const std::string &computerName,
                          const std::function<bool(const std::string &)> &excluded)
{
    QuietRound round;
    std::set<std::string> seen;
    for (std::size_t i = 1; i < friends.size(); ++i) {
        const std::string &entry = friends[i];
        // The insert comes last, so it both records the entry and rejects a repeated one.
        if (entry == computerName || (excluded && excluded(entry)) || !seen.insert(entry).second)
            continue;
        const std::optional<std::string> address = presence.AddressOf(entry);
        if (!address) {
            // True only for a look-up answered with "not found". A name still waiting for its
            // answer is left out, or it would collect missed rounds without having been tried.
            if (presence.LookedUp(entry) == std::string())
                round.unprobed.push_back(entry);
            continue;
        }
        // A name can pass the first test and still resolve to an excluded address, so the address
        // is tested too.
        if (excluded && excluded(*address))
            continue;
        // Two names at one address need one probe, since QuietProbeSent counts it for every entry
        // there.
        if (std::find(round.addresses.begin(), round.addresses.end(), *address) == round.addresses.end())
            round.addresses.push_back(*address);
    }
    return round;
}
