/*
 * Reads IPv4 networks, ranges and single addresses from text into pairs of host-order integers,
 * and expands them into dotted text. ParseRanges cuts the text with ForEachPiece and hands each
 * piece to ParseRange, which decides by the slash or dash it finds; the addresses in it all go
 * through ParseAddress. JoinRanges cuts the text the same way but checks nothing, so a bad piece
 * passes through it unchanged.
 */
#include "messaging/AddressRanges.h"

#include <charconv>

namespace {

std::string_view Trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A decimal number of at most maxDigits digits, the whole text.
std::optional<unsigned> ParseNumber(std::string_view text, std::size_t maxDigits)
{
    // The digit limit keeps the value far from overflow; whether it is in range is left to the
    // caller. Leading zeros stay decimal: "010" is 10.
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters, such as the "a" in "12a".
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<AddressRange> ParseNetwork(std::string_view address, std::string_view prefix)
{
    const std::optional<std::uint32_t> base = ParseAddress(Trimmed(address));
    const std::optional<unsigned> bits = ParseNumber(Trimmed(prefix), 2);
    if (!base || !bits || *bits > 32)
        return std::nullopt;
    // Shifting a 32-bit value by 32 is undefined, so /0 gets its mask directly. For /24 the shift
    // is 8 and the mask 0xFFFFFF00.
    const std::uint32_t mask = *bits == 0 ? 0 : ~std::uint32_t(0) << (32 - *bits);
    AddressRange range{*base & mask, (*base & mask) | ~mask};
    // Networks with hosts of their own keep their first and last address for themselves.
    if (*bits <= 30) {
        ++range.first;
        --range.last;
    }
    return range;
}

} // namespace

std::optional<std::uint32_t> ParseAddress(std::string_view text)
{
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        // The last part takes all that is left, so "1.2.3.4.5" fails: "4.5" is not a number.
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        const std::optional<unsigned> value = ParseNumber(text.substr(0, dot), 3);
        if (!value || *value > 255)
            return std::nullopt;
        address = address << 8 | *value;
        // No dot follows the last part, and removing one character more than the view holds would
        // be undefined.
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return address;
}

std::string FormatAddress(std::uint32_t address)
{
    // The shift binds tighter than the mask, so each term moves its byte down first and then cuts
    // it out.
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "."
        + std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<AddressRange> ParseRange(std::string_view text)
{
    text = Trimmed(text);
    // The slash is looked for first, so a piece with both signs is read as a network and fails on
    // its address.
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos)
        return ParseNetwork(text.substr(0, slash), text.substr(slash + 1));
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        const std::optional<std::uint32_t> single = ParseAddress(text);
        return single ? std::optional<AddressRange>(AddressRange{*single, *single}) : std::nullopt;
    }
    const std::optional<std::uint32_t> first = ParseAddress(Trimmed(text.substr(0, dash)));
    const std::optional<std::uint32_t> last = ParseAddress(Trimmed(text.substr(dash + 1)));
    // Refusing a reversed pair keeps first <= last, without which the subtraction in
    // AddressRange::Size would wrap.
    if (!first || !last || *last < *first)
        return std::nullopt;
    return AddressRange{*first, *last};
}

namespace {

// Calls action with each trimmed piece that is not empty, until action returns false or the text
// ends. Trimming also removes the carriage return of a Windows line break.
template <typename Action>
void ForEachPiece(std::string_view text, Action action)
{
    while (!text.empty()) {
        const std::size_t end = text.find_first_of(";\n");
        const std::string_view piece = Trimmed(text.substr(0, end));
        if (!piece.empty() && !action(piece))
            return;
        // Must come before the removal below: npos + 1 wraps to 0, so nothing would be removed and
        // the loop would never end.
        if (end == std::string_view::npos)
            return;
        text.remove_prefix(end + 1);
    }
}

} // namespace

RangesResult ParseRanges(std::string_view text)
{
    RangesResult result;
    std::size_t total = 0;
    ForEachPiece(text, [&](std::string_view piece) {
        const std::optional<AddressRange> range = ParseRange(piece);
        if (!range) {
            result.error = "无效的地址范围：" + std::string(piece) + "\n请写成网络（如 10.1.2.0/24）或起止地址（如 10.1.2.1-10.1.2.50）。";
            return false;
        }
        // Counted before the range is kept, and overlapping ranges count twice. A /20 adds 4094
        // addresses and fits on its own; a /19 adds 8190 and is refused.
        total += range->Size();
        if (total > MaxRangeAddresses) {
            result.error = "地址范围太大：最多 " + std::to_string(MaxRangeAddresses) + " 个地址，已超过（到 "
                + std::string(piece) + " 为止共 " + std::to_string(total) + " 个）。";
            return false;
        }
        result.ranges.push_back(*range);
        return true;
    });
    // Ranges read before the bad piece are dropped too, so the caller gets all of them or none.
    // Empty text gives neither ranges nor an error.
    if (!result.error.empty())
        result.ranges.clear();
    return result;
}

std::string JoinRanges(std::string_view text)
{
    std::string joined;
    ForEachPiece(text, [&](std::string_view piece) {
        // The separator goes before each piece but the first, so " a \n\n b;" becomes "a;b".
        joined += (joined.empty() ? "" : ";") + std::string(piece);
        return true;
    });
    return joined;
}

std::vector<std::string> RangeAddresses(const std::vector<AddressRange> &ranges)
{
    std::vector<std::string> addresses;
    for (const AddressRange &range : ranges) {
        for (std::uint64_t address = range.first; address <= range.last; ++address)
            addresses.push_back(FormatAddress(static_cast<std::uint32_t>(address)));
    }
    return addresses;
}
