/*
 * Packs and parses the hello datagram, limits how often hellos are answered, and keeps the table
 * of peers heard. A received datagram passes ParseHello first, and the result then goes to
 * LinkDirectory::Heard and, when it asks for an answer, to HelloResponder::ShouldAnswer. Both
 * classes keep a list in order of age beside their maps, with Touch moving an address to the
 * newest end, so the oldest is found at the front when there are too many.
 */
#include "link/Hello.h"

#include "link/LinkText.h"
#include "messaging/Presence.h"

namespace {

constexpr std::uint8_t AnswerWantedFlag = 1;

void PutUint16(std::string &bytes, std::uint16_t value)
{
    bytes += static_cast<char>(value >> 8);
    bytes += static_cast<char>(value & 0xFF);
}

// Big-endian, as PutUint16 writes: 0x12 0x34 gives 0x1234. The casts stop bytes from 0x80 up being
// sign-extended; the caller makes sure that at + 1 is inside bytes.
std::uint16_t Uint16At(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]));
}

// Moves key to the back of order (the newest), adding it when new.
void Touch(std::list<std::string> &order, std::map<std::string, std::list<std::string>::iterator> &places,
           const std::string &key)
{
    if (const auto place = places.find(key); place != places.end()) {
        // Splicing moves the node itself, so the iterator kept in places stays valid.
        order.splice(order.end(), order, place->second);
        return;
    }
    places.emplace(key, order.insert(order.end(), key));
}

} // namespace

std::string EncodeHello(const Hello &hello)
{
    if (!IsLinkName(hello.name) || hello.port == 0)
        return {};
    std::string bytes(HelloMagic);
    bytes += static_cast<char>(HelloVersion);
    bytes += static_cast<char>(hello.answerWanted ? AnswerWantedFlag : 0);
    PutUint16(bytes, hello.capabilities);
    PutUint16(bytes, hello.port);
    bytes.append(reinterpret_cast<const char *>(hello.fingerprint.bytes().data()), Fingerprint::Size);
    bytes += static_cast<char>(hello.name.size());
    bytes += hello.name;
    return bytes;
}

std::optional<Hello> ParseHello(std::string_view datagram)
{
    // Comes first because the fixed offsets read below need at least HelloFixedBytes bytes.
    if (datagram.size() < HelloFixedBytes || datagram.size() > MaxHelloBytes || !datagram.starts_with(HelloMagic))
        return std::nullopt;
    const auto version = static_cast<std::uint8_t>(datagram[4]);
    const auto flags = static_cast<std::uint8_t>(datagram[5]);
    const std::size_t nameLength = static_cast<unsigned char>(datagram[HelloFixedBytes - 1]);
    // The size must match exactly: with a 32-byte fingerprint the fixed part is 43 bytes, so a
    // 5-byte name needs a datagram of 48. Unknown flag bits are refused too.
    if (version != HelloVersion || (flags & ~AnswerWantedFlag) != 0 || datagram.size() != HelloFixedBytes + nameLength)
        return std::nullopt;
    Hello hello;
    hello.answerWanted = flags & AnswerWantedFlag;
    hello.capabilities = Uint16At(datagram, 6);
    hello.port = Uint16At(datagram, 8);
    hello.fingerprint = *Fingerprint::FromBytes(datagram.substr(10, Fingerprint::Size));
    hello.name = std::string(datagram.substr(HelloFixedBytes));
    if (hello.port == 0 || !IsLinkName(hello.name))
        return std::nullopt;
    return hello;
}

bool HelloResponder::ShouldAnswer(const std::string &address, Clock::time_point now)
{
    // Checked before the shared count, so a repeat from one address uses up none of the second's
    // answers.
    if (const auto last = m_answered.find(address);
        last != m_answered.end() && now - last->second < std::chrono::seconds(1))
        return false;
    if (now - m_secondStart >= std::chrono::seconds(1)) {
        m_secondStart = now;
        m_inSecond = 0;
    }
    if (m_inSecond >= MaxHelloAnswersPerSecond)
        return false;
    ++m_inSecond;
    m_answered[address] = now;
    Touch(m_order, m_places, address);
    // A call adds at most one address, so dropping one is enough. The list node goes last because
    // its string is the key for both erasures.
    if (m_order.size() > MaxHelloAddresses) {
        m_answered.erase(m_order.front());
        m_places.erase(m_order.front());
        m_order.pop_front();
    }
    return true;
}

void LinkDirectory::Heard(const std::string &address, const Hello &hello, Clock::time_point now)
{
    // A peer that changed its name would otherwise still be found under the old one.
    const auto known = m_peers.find(address);
    if (known != m_peers.end())
        Unindex(known->second);
    m_peers[address] = {address, hello.name, hello.fingerprint, hello.capabilities, hello.port, now};
    m_byName[NameKey(hello.name)] = address;
    Touch(m_order, m_places, address);
    if (m_order.size() > MaxHelloAddresses) {
        // A copy: Forget erases the list's own string.
        const std::string oldest = m_order.front();
        Forget(oldest);
    }
}

void LinkDirectory::Forget(const std::string &address)
{
    const auto peer = m_peers.find(address);
    if (peer == m_peers.end())
        return;
    Unindex(peer->second);
    m_order.erase(m_places.at(address));
    m_places.erase(address);
    m_peers.erase(peer);
}

void LinkDirectory::Unindex(const LinkPeerInfo &peer)
{
    // The name may have moved on: if A and then B said hello as the same name, forgetting A must
    // leave the name with B.
    if (const auto named = m_byName.find(NameKey(peer.name)); named != m_byName.end() && named->second == peer.address)
        m_byName.erase(named);
}

// The pointer leads into m_peers: a later Heard for the address changes what it shows, and Forget
// ends it.
const LinkPeerInfo *LinkDirectory::ByAddress(const std::string &address) const
{
    const auto peer = m_peers.find(address);
    return peer == m_peers.end() ? nullptr : &peer->second;
}

const LinkPeerInfo *LinkDirectory::ByName(const std::string &name) const
{
    const auto named = m_byName.find(NameKey(name));
    return named == m_byName.end() ? nullptr : ByAddress(named->second);
}

const LinkPeerInfo *LinkDirectory::Find(const std::string &entry) const
{
    return IsDottedAddress(entry) ? ByAddress(entry) : ByName(entry);
}
