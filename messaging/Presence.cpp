#include "messaging/Presence.h"

#include "messaging/AddressRanges.h"

#include <algorithm>
#include <set>

namespace {

std::string LowerAscii(std::string text)
{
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

Presence::Presence(Now now)
    : m_now(std::move(now))
{
}

void Presence::Track(const std::vector<std::string> &entries)
{
    std::map<std::string, Entry> kept;
    std::map<std::string, Lookup> lookups;
    for (const std::string &entry : entries) {
        const auto found = m_entries.find(entry);
        kept.emplace(entry, found != m_entries.end() ? found->second : Entry{});
        if (const auto lookup = m_lookups.find(entry); lookup != m_lookups.end())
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

bool Presence::Matches(const std::string &entry, const std::string &fromIp, const std::string &lowerName) const
{
    if (entry == fromIp)
        return true;
    if (!lowerName.empty() && LowerAscii(entry) == lowerName)
        return true;
    const auto lookup = m_lookups.find(entry);
    return lookup != m_lookups.end() && !lookup->second.address.empty() && lookup->second.address == fromIp;
}

void Presence::Set(Entry &entry, PresenceState state, bool &changed)
{
    entry.unanswered.clear();
    if (entry.state == state)
        return;
    entry.state = state;
    changed = true;
}

void Presence::SetMatching(const std::string &fromIp, const std::string &name, PresenceState state)
{
    const std::string lowerName = LowerAscii(name);
    bool changed = false;
    for (auto &[text, entry] : m_entries) {
        if (Matches(text, fromIp, lowerName))
            Set(entry, state, changed);
    }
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
    const auto lookup = m_lookups.find(entry);
    if (lookup == m_lookups.end() || lookup->second.address.empty())
        return std::nullopt;
    return lookup->second.address;
}

std::vector<std::string> Presence::DueLookups()
{
    const Clock::time_point now = m_now();
    std::vector<std::string> due;
    for (const auto &[text, entry] : m_entries) {
        if (IsDottedAddress(text))
            continue;
        const auto lookup = m_lookups.find(text);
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
    const auto lookup = m_lookups.try_emplace(name, Lookup{m_now(), {}}).first;
    const bool wasNotFound = lookup->second.answered && lookup->second.address.empty();
    lookup->second.address = address;
    lookup->second.answered = true;
    if (wasNotFound != address.empty() && Changed)
        Changed();
}

bool Presence::IsNotFound(const std::string &entry) const
{
    const auto lookup = m_lookups.find(entry);
    return lookup != m_lookups.end() && lookup->second.answered && lookup->second.address.empty();
}

void Presence::ForgetOldQuietProbes(Clock::time_point now)
{
    std::erase_if(m_quietProbes, [now](const auto &probe) { return now - probe.second > QuietAnswerWait; });
}

void Presence::QuietProbeSent(const std::string &address)
{
    const Clock::time_point now = m_now();
    ForgetOldQuietProbes(now);
    m_quietProbes[address] = now;
    for (auto &[text, entry] : m_entries) {
        // The oldest ones are the first to be missed; more are not needed.
        if (AddressOf(text) == address && entry.unanswered.size() < MissedProbesForOffline)
            entry.unanswered.push_back(now);
    }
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
        const auto missed = static_cast<std::size_t>(std::count_if(entry.unanswered.begin(), entry.unanswered.end(),
                                          [now](Clock::time_point sent) { return now - sent >= QuietAnswerWait; }));
        if (missed >= MissedProbesForOffline && entry.state != PresenceState::Offline) {
            entry.state = PresenceState::Offline;
            changed = true;
        }
    }
    if (changed && Changed)
        Changed();
}

std::vector<std::string> QuietProbeTargets(const std::vector<std::string> &friends, const Presence &presence,
                                           const std::string &computerName,
                                           const std::function<bool(const std::string &)> &excluded)
{
    std::vector<std::string> targets;
    std::set<std::string> seen;
    for (std::size_t i = 1; i < friends.size(); ++i) {
        if (friends[i] == computerName)
            continue;
        const std::optional<std::string> address = presence.AddressOf(friends[i]);
        if (!address || (excluded && (excluded(friends[i]) || excluded(*address))))
            continue;
        if (seen.insert(*address).second)
            targets.push_back(*address);
    }
    return targets;
}
