/*
 * Turns the two lists of kept offers, accepted and sent, into bytes and back, and reads and writes
 * the files that hold them. Both kinds go through the same templates, which pick the PutOffer or
 * GetOffer overload by the offer's type; only the magic and the words of a problem differ. Writing
 * encodes first and then replaces the file in WriteKept; reading takes the whole file in ReadKept
 * and judges it in ParseKept. The bytes name no fields, so a Put function and its Get twin must
 * handle the same fields in the same order.
 */
#include "link/transfer/AcceptedOffers.h"

#include "platform/KeepAside.h"

#include "link/transfer/FileOffer.h"
#include "link/transfer/UniqueFd.h"
#include "link/transfer/WireBytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// The magics differ so that a file of one kind is refused when read as the other, whose offers
// have other fields.
constexpr std::string_view AcceptedMagic = "MRLA";
constexpr std::string_view SentMagic = "MRLS";
// ParseKept refuses any other number, so after a raise here the files of the old version count as
// damaged unless it learns to read them.
constexpr std::uint8_t Version = 1;
// More than a user accepts and leaves unfinished; bounds what a damaged count asks for.
constexpr std::uint32_t MaxOffers = 10'000;

void PutString(WireWriter &out, std::string_view text)
{
    out.U32(static_cast<std::uint32_t>(text.size()));
    out.Bytes(text);
}

bool GetString(WireReader &in, std::string &text)
{
    std::uint32_t size = 0;
    std::string_view bytes;
    if (!in.U32(size) || !in.Bytes(size, bytes))
        return false;
    text = bytes;
    return true;
}

bool GetStrings(WireReader &in, std::vector<std::string> &texts)
{
    std::uint32_t count = 0;
    // Checked before the resize, so that a damaged count cannot ask for a huge vector.
    if (!in.U32(count) || count > OfferLimits::MaxEntries)
        return false;
    texts.resize(count);
    for (std::string &text : texts) {
        if (!GetString(in, text))
            return false;
    }
    return true;
}

void PutStrings(WireWriter &out, const std::vector<std::string> &texts)
{
    out.U32(static_cast<std::uint32_t>(texts.size()));
    for (const std::string &text : texts)
        PutString(out, text);
}

void PutKey(WireWriter &out, const KeyFingerprint &key)
{
    PutString(out, std::string_view(reinterpret_cast<const char *>(key.data()), key.size()));
}

bool GetKey(WireReader &in, KeyFingerprint &key)
{
    std::string bytes;
    // The length must be exactly the key's, since the copy below fills an array of fixed size.
    if (!GetString(in, bytes) || bytes.size() != key.size())
        return false;
    std::memcpy(key.data(), bytes.data(), bytes.size());
    return true;
}

bool GetOffer(WireReader &in, AcceptedOffer &offer)
{
    // Read in PutOffer's order; the first field that fails ends the chain and leaves offer partly
    // filled, which is harmless as ParseKept then drops the whole list.
    if (!GetString(in, offer.peerName) || !GetString(in, offer.address) || !in.U16(offer.dataPort)
        || !GetKey(in, offer.key) || !GetString(in, offer.offer) || !GetString(in, offer.plan.folder)
        || !GetStrings(in, offer.plan.targets) || !GetStrings(in, offer.plan.partials))
        return false;
    // The two lists run in parallel, one item per entry: 3 targets with 2 partials make the file
    // count as damaged.
    return offer.plan.targets.size() == offer.plan.partials.size();
}

void PutOffer(WireWriter &out, const AcceptedOffer &offer)
{
    PutString(out, offer.peerName);
    PutString(out, offer.address);
    out.U16(offer.dataPort);
    PutKey(out, offer.key);
    PutString(out, offer.offer);
    PutString(out, offer.plan.folder);
    PutStrings(out, offer.plan.targets);
    PutStrings(out, offer.plan.partials);
}

bool GetOffer(WireReader &in, SentOffer &offer)
{
    return GetString(in, offer.member) && GetKey(in, offer.key) && GetString(in, offer.offer)
        && GetStrings(in, offer.paths);
}

void PutOffer(WireWriter &out, const SentOffer &offer)
{
    PutString(out, offer.member);
    PutKey(out, offer.key);
    PutString(out, offer.offer);
    PutStrings(out, offer.paths);
}

// The two files share their form: magic, version, count, the offers.
template <typename Offer>
std::string EncodeKept(std::string_view magic, const std::vector<Offer> &offers)
{
    WireWriter out;
    out.Bytes(magic);
    out.U8(Version);
    // Magic, version and count take 4 + 1 + 4 bytes, so the first offer starts at byte 9.
    out.U32(static_cast<std::uint32_t>(offers.size()));
    for (const Offer &offer : offers)
        PutOffer(out, offer);
    return out.Take();
}

// All or nothing: one offer that cannot be read gives up the whole list, because without its end
// the start of the next one is unknown.
template <typename Offer>
std::optional<std::vector<Offer>> ParseKept(std::string_view magic, std::string_view bytes)
{
    WireReader in(bytes);
    std::string_view head;
    std::uint8_t version = 0;
    std::uint32_t count = 0;
    if (!in.Bytes(magic.size(), head) || head != magic || !in.U8(version) || version != Version || !in.U32(count)
        || count > MaxOffers)
        return std::nullopt;
    // The count is at most MaxOffers by now, which bounds this allocation made before any offer is
    // read.
    std::vector<Offer> offers(count);
    for (Offer &offer : offers) {
        if (!GetOffer(in, offer))
            return std::nullopt;
    }
    // Bytes after the last offer mean that the count and the content disagree.
    if (in.Left() != 0)
        return std::nullopt;
    return offers;
}

// Reads the file; none when it is missing. A damaged one is kept aside
// (or the next write would replace it) and problem says what is lost.
template <typename Offer>
std::vector<Offer> ReadKept(std::string_view magic, const std::string &fileName, const std::string &lost,
                            std::string &problem)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return {};
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // An existing but empty file has no magic and so counts as damaged; WriteKept removes the file
    // rather than leave an empty one.
    std::optional<std::vector<Offer>> offers = ParseKept<Offer>(magic, bytes.str());
    if (!offers) {
        const KeptAside kept = KeepFileAside(fileName);
        problem = fileName + " 已损坏，" + lost;
        if (kept.outcome == KeptAside::Outcome::Kept)
            problem += "原文件已另存为 " + kept.keptName + "。";
        return {};
    }
    return std::move(*offers);
}

// A new file beside the old one, synced, then renamed over it: the file
// holds the old offers or the new ones, never a part. Empty bytes remove it.
std::string WriteKept(const std::string &fileName, const std::string &bytes)
{
    const auto failed = [&](int error) { return "无法保存 " + fileName + "（" + std::strerror(error) + "）"; };
    // A file that is already gone (ENOENT) is the wanted result, not an error.
    if (bytes.empty())
        return ::unlink(fileName.c_str()) != 0 && errno != ENOENT ? failed(errno) : std::string();
    // In the same folder, because rename cannot cross file systems; the process id keeps two
    // running copies from writing the same temporary file.
    const std::string temporary = fileName + ".tmp-" + std::to_string(::getpid());
    // O_NOFOLLOW makes the open fail on a symbolic link of that name instead of writing through
    // it, and 0600 lets only the owner read the offers.
    UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid())
        return failed(errno);
    std::size_t written = 0;
    // A write may take less than it was given: if 4,096 of 10,000 bytes went, the next round
    // starts at byte 4,096.
    while (written < bytes.size()) {
        const ssize_t wrote = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            // Saved first, since unlink may set errno itself.
            const int error = errno;
            ::unlink(temporary.c_str());
            return failed(error);
        }
        written += static_cast<std::size_t>(wrote);
    }
    // The sync must come before the rename, or a crash could leave the final name on a file whose
    // bytes never reached the disk.
    if (::fsync(file.get()) != 0 || ::rename(temporary.c_str(), fileName.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed(error);
    }
    return {};
}

} // namespace

std::string EncodeAcceptedOffers(const std::vector<AcceptedOffer> &offers)
{
    return EncodeKept(AcceptedMagic, offers);
}

std::optional<std::vector<AcceptedOffer>> ParseAcceptedOffers(std::string_view bytes)
{
    return ParseKept<AcceptedOffer>(AcceptedMagic, bytes);
}

// problem is set only for a damaged file and is otherwise left as it was, so the caller should
// pass it in empty.
std::vector<AcceptedOffer> ReadAcceptedOffers(const std::string &fileName, std::string &problem)
{
    return ReadKept<AcceptedOffer>(AcceptedMagic, fileName, "其中接收到一半的文件不会自动续传。", problem);
}

std::string WriteAcceptedOffers(const std::string &fileName, const std::vector<AcceptedOffer> &offers)
{
    // An empty list is turned into empty bytes here, which WriteKept takes as removal; encoding it
    // would give a file of nine bytes with count 0.
    return WriteKept(fileName, offers.empty() ? std::string() : EncodeAcceptedOffers(offers));
}

std::string EncodeSentOffers(const std::vector<SentOffer> &offers)
{
    return EncodeKept(SentMagic, offers);
}

std::optional<std::vector<SentOffer>> ParseSentOffers(std::string_view bytes)
{
    return ParseKept<SentOffer>(SentMagic, bytes);
}

std::vector<SentOffer> ReadSentOffers(const std::string &fileName, std::string &problem)
{
    return ReadKept<SentOffer>(SentMagic, fileName, "其中对方已接收、还没发完的文件不能再续传。", problem);
}

std::string WriteSentOffers(const std::string &fileName, const std::vector<SentOffer> &offers)
{
    return WriteKept(fileName, offers.empty() ? std::string() : EncodeSentOffers(offers));
}
