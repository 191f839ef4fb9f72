#include "messaging/PeerSearch.h"

#include <algorithm>

std::string CutToChars(const std::string &name, std::size_t maxChars)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // A byte that starts a character (not a continuation byte 10xxxxxx).
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80 && ++chars > maxChars)
            return name.substr(0, i);
    }
    return name;
}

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

std::optional<std::size_t> PeerSearch::Answered(const std::string &fromIp, const std::string &name)
{
    const std::optional<std::uint32_t> address = ParseAddress(fromIp);
    if (!address || !Probed(*address) || (IsOwnAddress && IsOwnAddress(fromIp))
        || (IsBlacklisted && IsBlacklisted(fromIp)))
        return std::nullopt;
    const std::string shown = CutToChars(name, MaxNameChars);
    const auto row = std::find_if(m_rows.begin(), m_rows.end(), [&](const FoundPeer &peer) { return peer.name == shown; });
    if (row == m_rows.end()) {
        if (m_rows.size() >= MaxRows)
            return std::nullopt;
        m_rows.push_back({shown, {fromIp}, InBook(shown) || InBook(fromIp)});
        return m_rows.size() - 1;
    }
    std::vector<std::string> &addresses = row->addresses;
    if (std::find(addresses.begin(), addresses.end(), fromIp) != addresses.end()
        || addresses.size() >= MaxAddressesPerRow)
        return std::nullopt;
    addresses.push_back(fromIp);
    row->inBook = row->inBook || InBook(fromIp);
    return static_cast<std::size_t>(row - m_rows.begin());
}
