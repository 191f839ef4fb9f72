#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The most addresses the listed ranges may hold in all: each is probed on
// its own, one datagram a millisecond.
inline constexpr std::size_t MaxRangeAddresses = 4096;

// IPv4 addresses first to last (host byte order), both included.
struct AddressRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::size_t Size() const { return std::size_t(last - first) + 1; }
    friend bool operator==(const AddressRange &, const AddressRange &) = default;
};

std::optional<std::uint32_t> ParseAddress(std::string_view text);
std::string FormatAddress(std::uint32_t address);

// "10.1.2.0/24" (a network: its hosts, without the network's and the
// broadcast address when it has them) or "10.1.2.1-10.1.2.50"; blanks
// around the parts do not count.
std::optional<AddressRange> ParseRange(std::string_view text);

struct RangesResult {
    std::vector<AddressRange> ranges;
    std::string error; // in Chinese, for the user; empty when all is well
};

// Ranges separated by ";" or line breaks; empty pieces are passed over. The
// first bad range, or more than MaxRangeAddresses in all, is an error.
RangesResult ParseRanges(std::string_view text);
// The ranges as the settings keep them: their texts joined by ";".
std::string JoinRanges(std::string_view text);
// Every address of the ranges, in order.
std::vector<std::string> RangeAddresses(const std::vector<AddressRange> &ranges);
