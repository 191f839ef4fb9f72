#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// What a sender offers: files and folders by their path relative to the
// offer, UTF-8 with "/" between names, folders before what they hold. The
// checksum of each file travels at the end of its data, so an offer goes out
// without reading the files first.

using OfferId = std::array<std::uint8_t, 16>;

enum class EntryKind : std::uint8_t {
    File = 1,
    Folder = 2,
    // Never offered by our copies; carried so that a receiver can name why
    // it refuses an offer that holds one.
    SymbolicLink = 3,
    Device = 4,
};

struct OfferEntry {
    EntryKind kind = EntryKind::File;
    std::string path;
    std::uint64_t size = 0; // 0 for everything but a file

    friend bool operator==(const OfferEntry &, const OfferEntry &) = default;
};

struct FileOffer {
    OfferId id{};
    std::uint64_t declaredTotal = 0; // the sum of the files' sizes
    std::vector<OfferEntry> entries;

    friend bool operator==(const FileOffer &, const FileOffer &) = default;
};

std::ostream &operator<<(std::ostream &out, const OfferEntry &entry);
std::ostream &operator<<(std::ostream &out, const FileOffer &offer);

// Limits of an offer, the same for sending and receiving. A name leaves room
// for " (9999)" and ".part" within the 255 bytes a Linux file name may have.
struct OfferLimits {
    static constexpr std::size_t MaxEntries = 100'000;
    static constexpr std::size_t MaxDepth = 32;
    static constexpr std::size_t MaxNameBytes = 240;
    static constexpr std::size_t MaxPathBytes = 4096;
    static constexpr std::uint64_t MaxTotalBytes = std::uint64_t(1) << 50; // 1 PiB
    static constexpr std::size_t MaxPayloadBytes = 8 * 1024 * 1024;
};

// The offer's bytes: version 1, the id, the declared total (u64), the number
// of entries (u32), then per entry its kind (u8), the path's length (u16),
// the path and the size (u64); integers big-endian.
std::string EncodeOffer(const FileOffer &offer);

enum class OfferError {
    None,
    Truncated,      // fewer bytes than the counts say, or bytes after the last entry
    Version,        // a version this copy does not read
    TooLarge,       // payload, entries, a path, a name or the depth past its limit
    UnknownKind,
    FolderWithSize,
    TotalMismatch,  // the declared total is not the sum of the sizes, or is past its limit
};
std::ostream &operator<<(std::ostream &out, OfferError error);

struct OfferParse {
    OfferError error = OfferError::None;
    FileOffer offer; // meaningful when error is None
};

// Strict: any bytes that are not a well-formed offer within the limits give
// an error and no offer. Names are judged later, by the save plan.
OfferParse ParseOffer(std::string_view payload);

// The line the window shows for an offer that does not parse.
std::string DescribeOfferError(OfferError error);

// The id as 32 lower-case hexadecimal digits, for logs and file names.
std::string OfferIdText(const OfferId &id);
// A new id from the system's random source.
OfferId NewOfferId();
