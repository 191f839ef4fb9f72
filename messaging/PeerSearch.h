#pragma once

#include "messaging/AddressRanges.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One copy that answered a search: the name from its answer and every
// address it answered from.
struct FoundPeer {
    std::string name;
    std::vector<std::string> addresses;
    bool inBook = false; // an entry of some group equals a name or an address
};

// The answers to a search of the LAN, as rows, one for each name as it was
// received. Only hosts that were probed count (an interface's network for
// its broadcast, the listed ranges), never this host or the blacklisted; the
// rows are bounded, and a name by the datagram that carried it, so nothing
// that arrives makes it grow without end.
class PeerSearch {
public:
    static constexpr std::size_t MaxRows = 1024;
    // Addresses kept per row: a machine has few interfaces.
    static constexpr std::size_t MaxAddressesPerRow = 16;

    std::function<bool(const std::string &address)> IsOwnAddress;
    std::function<bool(const std::string &address)> IsBlacklisted;

    // A new search over the probed ranges; book: every entry of every group.
    void Begin(std::vector<AddressRange> probed, std::vector<std::string> book);
    // An answer with name from fromIp: the row it added or changed, or
    // nothing when it does not count.
    std::optional<std::size_t> Answered(const std::string &fromIp, const std::string &name);
    // The address book changed: the rows whose inBook changed with it.
    std::vector<std::size_t> Rebook(std::vector<std::string> book);
    const std::vector<FoundPeer> &Rows() const { return m_rows; }

private:
    bool Probed(std::uint32_t address) const;
    bool InBook(const std::string &text) const;
    bool InBook(const FoundPeer &peer) const;

    std::vector<AddressRange> m_probed;
    std::vector<std::string> m_book;
    std::vector<FoundPeer> m_rows;
};

// A network probed by broadcast: its broadcast address and its addresses.
struct LanNetwork {
    std::string broadcast;
    AddressRange hosts;
};

// Whether a search probes an interface by its name: not the bridges that
// only serve containers or virtual machines (docker…, br-…, virbr…).
bool IsSearchedInterface(const std::string &name);
