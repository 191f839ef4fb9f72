#pragma once

#include "link/Fingerprint.h"
#include "link/LinkLimits.h"

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a copy can do over the link, as bits of the hello and the greeting.
enum LinkCapability : std::uint16_t {
    CanChat = 1,     // chat frames
    CanReceipts = 2, // receipts of chat frames
    CanFiles = 4,    // file transfers
};

// The hello datagram on UDP LinkPort: a copy of ours tells an address who it
// is and where its TLS port listens. Nothing in it is trusted beyond telling
// where to link to: the TLS session checks the key.
struct Hello {
    // Asks for a hello back (with the arrival, the presence rounds, a
    // search); an answer does not.
    bool answerWanted = false;
    std::uint16_t capabilities = 0;
    std::uint16_t port = LinkPort;
    Fingerprint fingerprint;
    std::string name;

    bool operator==(const Hello &) const = default;
};

inline constexpr std::string_view HelloMagic = "MRLK";
inline constexpr std::uint8_t HelloVersion = 1;
// Magic, version, flags, capabilities, port, fingerprint, name length.
inline constexpr std::size_t HelloFixedBytes = 4 + 1 + 1 + 2 + 2 + Fingerprint::Size + 1;
inline constexpr std::size_t MaxHelloBytes = HelloFixedBytes + MaxLinkNameBytes;

// The datagram's bytes; empty when the hello cannot be sent as it is (a
// name that is no link name, port 0).
std::string EncodeHello(const Hello &hello);
// The hello in a datagram; nothing for anything that is not exactly one.
std::optional<Hello> ParseHello(std::string_view datagram);

// Answers a hello at most once a second per address, and no more than
// MaxHelloAnswersPerSecond in all; remembers MaxHelloAddresses addresses,
// the oldest answered going first.
class HelloResponder {
public:
    using Clock = std::chrono::steady_clock;
    // Whether a hello from address gets one back now; counts it if so.
    bool ShouldAnswer(const std::string &address, Clock::time_point now);
    std::size_t size() const { return m_answered.size(); }

private:
    std::map<std::string, Clock::time_point> m_answered;
    std::list<std::string> m_order; // oldest answer first
    std::map<std::string, std::list<std::string>::iterator> m_places;
    Clock::time_point m_secondStart{};
    std::size_t m_inSecond = 0;
};

// One copy of ours, as its last hello told.
struct LinkPeerInfo {
    std::string address;
    std::string name;
    Fingerprint fingerprint;
    std::uint16_t capabilities = 0;
    std::uint16_t port = LinkPort;
    std::chrono::steady_clock::time_point lastHeard;
};

// Which addresses and names are copies of ours, from the hellos heard; at
// most MaxHelloAddresses addresses, the one heard longest ago going first.
class LinkDirectory {
public:
    using Clock = std::chrono::steady_clock;

    void Heard(const std::string &address, const Hello &hello, Clock::time_point now);
    void Forget(const std::string &address);
    const LinkPeerInfo *ByAddress(const std::string &address) const;
    // The address heard last under name (ASCII letter case ignored).
    const LinkPeerInfo *ByName(const std::string &name) const;
    // A friend-list entry: an address in dotted form, or a computer name.
    const LinkPeerInfo *Find(const std::string &entry) const;
    std::size_t size() const { return m_peers.size(); }

private:
    void Unindex(const LinkPeerInfo &peer);

    std::map<std::string, LinkPeerInfo> m_peers; // by address
    std::list<std::string> m_order;              // heard longest ago first
    std::map<std::string, std::list<std::string>::iterator> m_places;
    std::map<std::string, std::string> m_byName; // NameKey -> address
};
