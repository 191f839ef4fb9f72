/*
 * Gathers the answers to a LAN search into rows, one per exact name. Begin sets the probed ranges
 * and the address book and empties the rows; Answered then filters each answer and adds a row or
 * widens one, and Rebook refreshes the book marks. Rows are only appended until the next Begin, so
 * the indexes returned stay good until then.
 */
#include "messaging/PeerSearch.h"

#include <algorithm>

bool IsSearchedInterface(const std::string &name)
{
    return !name.starts_with("docker") && !name.starts_with("br-") && !name.starts_with("virbr");
}

void PeerSearch::Begin(std::vector<AddressRange> probed, std::vector<std::string> book)
{
    m_probed = std::move(probed);
    m_book = std::move(book);
    m_rows.clear();
}

bool PeerSearch::Probed(std::uint32_t address) const
{
    return std::any_of(m_probed.begin(), m_probed.end(),
                       [address](const AddressRange &range) { return address >= range.first && address <= range.last; });
}

bool PeerSearch::InBook(const std::string &text) const
{
    return std::find(m_book.begin(), m_book.end(), text) != m_book.end();
}

bool PeerSearch::InBook(const FoundPeer &peer) const
{
    return InBook(peer.name)
        || std::any_of(peer.addresses.begin(), peer.addresses.end(),
                       [this](const std::string &address) { return InBook(address); });
}

std::optional<std::size_t> PeerSearch::Answered(const std::string &fromIp, const std::string &name)
{
    const std::optional<std::uint32_t> address = ParseAddress(fromIp);
    // A sender text that is no address is dropped, and a handler left unset filters nothing.
    if (!address || !Probed(*address) || (IsOwnAddress && IsOwnAddress(fromIp))
        || (IsBlacklisted && IsBlacklisted(fromIp)))
        return std::nullopt;
    // Names that look alike are still other computers: only the whole name is the same peer.
    const auto row = std::find_if(m_rows.begin(), m_rows.end(), [&](const FoundPeer &peer) { return peer.name == name; });
    if (row == m_rows.end()) {
        // A full list refuses new names, while known rows can still gain addresses.
        if (m_rows.size() >= MaxRows)
            return std::nullopt;
        m_rows.push_back({name, {fromIp}, InBook(name) || InBook(fromIp)});
        return m_rows.size() - 1;
    }
    std::vector<std::string> &addresses = row->addresses;
    // A repeated address changes nothing, so no row is reported.
    if (std::find(addresses.begin(), addresses.end(), fromIp) != addresses.end()
        || addresses.size() >= MaxAddressesPerRow)
        return std::nullopt;
    addresses.push_back(fromIp);
    // The name and older addresses were already tested against this book; only the new address can
    // turn the mark on.
    row->inBook = row->inBook || InBook(fromIp);
    return static_cast<std::size_t>(row - m_rows.begin());
}

std::vector<std::size_t> PeerSearch::Rebook(std::vector<std::string> book)
{
    m_book = std::move(book);
    std::vector<std::size_t> changed;
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        // Worked out afresh, so a mark can also go off.
        const bool inBook = InBook(m_rows[row]);
        if (inBook != m_rows[row].inBook) {
            m_rows[row].inBook = inBook;
            changed.push_back(row);
        }
    }
    return changed;
}
