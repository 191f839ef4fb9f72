/*
 * Turns an offer into its bytes and back. ParseOffer checks size, version and entry count before
 * it makes room for entries, then has ReadEntry take them in turn, carrying a running sum of sizes
 * that must end equal to the declared total. The first error ends the parsing and goes back with
 * an empty offer, so a caller gets a whole offer or none. New ids come from the kernel's random
 * source and are shown as hexadecimal.
 */
#include "link/transfer/FileOffer.h"

#include "link/transfer/WireBytes.h"

#include <sys/random.h>

#include <stdexcept>

namespace {

constexpr std::uint8_t OfferVersion = 1;
// Kind, path length, size: the least an entry takes besides its path.
constexpr std::size_t EntryFixedBytes = 1 + 2 + 8;

bool IsKnownKind(std::uint8_t kind)
{
    // Relies on File being the lowest kind and Device the highest, without gaps: 1 to 4 pass, 0
    // and 5 do not.
    return kind >= static_cast<std::uint8_t>(EntryKind::File) && kind <= static_cast<std::uint8_t>(EntryKind::Device);
}

// Depth and name lengths within the limits; empty names are the plan's to judge.
bool PathWithinLimits(std::string_view path)
{
    if (path.size() > OfferLimits::MaxPathBytes)
        return false;
    std::size_t depth = 0;
    // Without a slash, substr up to npos takes the rest as the last name. "a/b/c" brings depth to
    // 3; a 32nd name still passes and a 33rd is refused. A trailing slash adds an empty name,
    // which counts too.
    for (;;) {
        const std::size_t slash = path.find('/');
        if (path.substr(0, slash).size() > OfferLimits::MaxNameBytes || ++depth > OfferLimits::MaxDepth)
            return false;
        if (slash == std::string_view::npos)
            return true;
        path.remove_prefix(slash + 1);
    }
}

OfferError ReadEntry(WireReader &in, OfferEntry &entry, std::uint64_t &sum)
{
    std::uint8_t kind = 0;
    std::uint16_t pathBytes = 0;
    std::string_view path;
    // Fields are read in wire order and || stops at the first one missing, so the path is read
    // only once its length is known.
    if (!in.U8(kind) || !in.U16(pathBytes) || !in.Bytes(pathBytes, path) || !in.U64(entry.size))
        return OfferError::Truncated;
    if (!IsKnownKind(kind))
        return OfferError::UnknownKind;
    if (!PathWithinLimits(path))
        return OfferError::TooLarge;
    entry.kind = static_cast<EntryKind>(kind);
    entry.path = std::string(path);
    if (entry.kind != EntryKind::File && entry.size != 0)
        return OfferError::FolderWithSize;
    // Compared by subtraction so that a huge size cannot overflow the sum. This check keeps sum at
    // or below MaxTotalBytes, so the difference does not wrap: with 10 bytes left, a size of 11 is
    // refused.
    if (entry.size > OfferLimits::MaxTotalBytes - sum)
        return OfferError::TotalMismatch;
    sum += entry.size;
    return OfferError::None;
}

} // namespace

std::ostream &operator<<(std::ostream &out, const OfferEntry &entry)
{
    return out << '{' << static_cast<int>(entry.kind) << " \"" << entry.path << "\" " << entry.size << '}';
}

std::ostream &operator<<(std::ostream &out, const FileOffer &offer)
{
    out << '{' << OfferIdText(offer.id) << ' ' << offer.declaredTotal;
    for (const OfferEntry &entry : offer.entries)
        out << ' ' << entry;
    return out << '}';
}

std::ostream &operator<<(std::ostream &out, OfferError error)
{
    // Indexed by the enumerator's value, so the order must stay that of OfferError.
    static constexpr const char *Names[] = {"None",        "Truncated",      "Version",      "TooLarge",
                                            "UnknownKind", "FolderWithSize", "TotalMismatch"};
    return out << Names[static_cast<int>(error)];
}

std::string EncodeOffer(const FileOffer &offer)
{
    WireWriter out;
    out.U8(OfferVersion);
    out.Bytes(std::string_view(reinterpret_cast<const char *>(offer.id.data()), offer.id.size()));
    out.U64(offer.declaredTotal);
    out.U32(static_cast<std::uint32_t>(offer.entries.size()));
    for (const OfferEntry &entry : offer.entries) {
        // The length field has 16 bits; a longer path would go out with a cut length and shift
        // every field after it.
        if (entry.path.size() > UINT16_MAX)
            throw std::length_error("offer path too long");
        out.U8(static_cast<std::uint8_t>(entry.kind));
        out.U16(static_cast<std::uint16_t>(entry.path.size()));
        out.Bytes(entry.path);
        out.U64(entry.size);
    }
    return out.Take();
}

OfferParse ParseOffer(std::string_view payload)
{
    if (payload.size() > OfferLimits::MaxPayloadBytes)
        return {OfferError::TooLarge, {}};
    WireReader in(payload);
    std::uint8_t version = 0;
    std::string_view id;
    std::uint32_t count = 0;
    OfferParse result;
    FileOffer &offer = result.offer;
    if (!in.U8(version))
        return {OfferError::Truncated, {}};
    if (version != OfferVersion)
        return {OfferError::Version, {}};
    if (!in.Bytes(offer.id.size(), id) || !in.U64(offer.declaredTotal) || !in.U32(count))
        return {OfferError::Truncated, {}};
    if (count > OfferLimits::MaxEntries)
        return {OfferError::TooLarge, {}};
    // Checked before the resize, so that a short payload cannot claim memory for a huge count: 22
    // bytes left hold at most 22 / 11 = 2 entries.
    if (count > in.Left() / EntryFixedBytes)
        return {OfferError::Truncated, {}};
    std::copy(id.begin(), id.end(), offer.id.begin());
    offer.entries.resize(count);
    std::uint64_t sum = 0;
    for (OfferEntry &entry : offer.entries) {
        if (const OfferError error = ReadEntry(in, entry, sum); error != OfferError::None)
            return {error, {}};
    }
    if (in.Left() != 0)
        return {OfferError::Truncated, {}};
    if (sum != offer.declaredTotal)
        return {OfferError::TotalMismatch, {}};
    return result;
}

std::string DescribeOfferError(OfferError error)
{
    switch (error) {
    case OfferError::None:
        return {};
    case OfferError::Version:
        return "对方的程序版本较新，无法读取它发来的文件";
    case OfferError::TooLarge:
        return "对方发来的文件过多、路径过深或名称过长，已拒绝";
    case OfferError::Truncated:
    case OfferError::UnknownKind:
    case OfferError::FolderWithSize:
    case OfferError::TotalMismatch:
        break;
    }
    return "对方发来的文件清单已损坏，已拒绝";
}

std::string OfferIdText(const OfferId &id)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : id) {
        text += Digits[byte >> 4];
        text += Digits[byte & 0xF];
    }
    return text;
}

OfferId NewOfferId()
{
    OfferId id{};
    // Up to 256 bytes come whole once the kernel's generator is seeded.
    if (getrandom(id.data(), id.size(), 0) != static_cast<ssize_t>(id.size()))
        throw std::runtime_error("no random bytes for an offer id");
    return id;
}
