/*
 * Cuts an offer into numbered slices and puts such slices together again. A slice is the 16-byte
 * id, its number and the slice count, both two bytes with the high one first, then the data.
 * OfferAssembler keeps one Partial for each id from slice 0 until the last slice or a fault in the
 * sequence removes it.
 */
#include "link/FileFrames.h"

#include <algorithm>

namespace {

constexpr std::size_t MaxSlices = (MaxOfferBytes + OfferSliceBytes - 1) / OfferSliceBytes;

// The caller makes sure that at + 1 is inside bytes. Bytes 1 and 2 give 1 * 256 + 2 = 258.
std::uint16_t Uint16At(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) << 8
                                      | static_cast<unsigned char>(bytes[at + 1]));
}

void PutUint16(std::string &bytes, std::size_t value)
{
    bytes += static_cast<char>((value >> 8) & 0xFF);
    bytes += static_cast<char>(value & 0xFF);
}

} // namespace

std::string EncodeOfferKey(const OfferKey &id)
{
    return std::string(reinterpret_cast<const char *>(id.data()), id.size());
}

std::optional<OfferKey> ParseOfferKey(std::string_view payload)
{
    if (payload.size() != OfferKey().size())
        return std::nullopt;
    OfferKey id{};
    std::copy(payload.begin(), payload.end(), id.begin());
    return id;
}

std::vector<std::string> SliceOffer(const OfferKey &id, std::string_view offer)
{
    if (offer.empty() || offer.size() > MaxOfferBytes)
        return {};
    // Rounded up: one byte more than OfferSliceBytes makes two slices, the second with one byte,
    // as substr stops at the end.
    const std::size_t count = (offer.size() + OfferSliceBytes - 1) / OfferSliceBytes;
    std::vector<std::string> slices;
    for (std::size_t index = 0; index < count; ++index) {
        std::string slice = EncodeOfferKey(id);
        PutUint16(slice, index);
        PutUint16(slice, count);
        slice += offer.substr(index * OfferSliceBytes, OfferSliceBytes);
        slices.push_back(std::move(slice));
    }
    return slices;
}

OfferAssembler::Step OfferAssembler::Take(std::string_view payload, Whole &whole)
{
    // A slice without data is a fault too. Past this test the id is 16 bytes long, so
    // ParseOfferKey has a value, and both numbers can be read.
    if (payload.size() <= OfferSliceHeadBytes)
        return Step::Fault;
    const OfferKey id = *ParseOfferKey(payload.substr(0, 16));
    const std::uint16_t index = Uint16At(payload, 16);
    const std::uint16_t count = Uint16At(payload, 18);
    const std::string_view bytes = payload.substr(OfferSliceHeadBytes);
    if (count == 0 || count > MaxSlices || index >= count)
        return Step::Fault;
    auto found = m_partials.find(id);
    if (found == m_partials.end()) {
        // An unknown id may only begin with slice 0, and only while there is room for another
        // offer.
        if (index != 0 || m_partials.size() >= MaxOffersAssembling)
            return Step::Fault;
        found = m_partials.emplace(id, Partial{count, 0, {}}).first;
    }
    Partial &partial = found->second;
    // Every slice but the last is full, so that a count cannot promise
    // more bytes than the bound.
    const bool last = index + 1 == count;
    // A repeated slice fails here as well, because next has moved past its index.
    if (partial.count != count || partial.next != index || (!last && bytes.size() != OfferSliceBytes)
        || partial.bytes.size() + bytes.size() > MaxOfferBytes) {
        m_partials.erase(found);
        return Step::Fault;
    }
    partial.bytes += bytes;
    ++partial.next;
    if (!last)
        return Step::More;
    whole = {id, std::move(partial.bytes)};
    m_partials.erase(found);
    return Step::Whole;
}
