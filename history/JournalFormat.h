#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// The journal's bytes: a first line naming the form, then records, each a
// header line "<kind> <length> <crc32 in hex>" and a payload of length bytes
// followed by a line feed. A line record ("L") carries the day, the time
// stamp and the line's text; a store record ("S") says which history file
// held every line before it, once stored.

// The history file's identity as the file system keeps it; a store record
// names the new file, so finding it in place tells that the store happened.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// The identity of the open file fd, or of fileName; none (all zero) when it
// cannot be had.
FileIdentity IdentityOf(int fd);
FileIdentity IdentityOf(const std::string &fileName);

struct JournalLine {
    std::chrono::year_month_day date;
    std::string stamp;
    std::string text;

    friend bool operator==(const JournalLine &, const JournalLine &) = default;
};
std::ostream &operator<<(std::ostream &out, const JournalLine &line);

inline constexpr std::string_view JournalFirstLine = "MireloChatJournal 1\n";

std::string EncodeLineRecord(const JournalLine &line);
// The same, added to out; payload is room the caller keeps between calls.
void AppendLineRecord(std::chrono::year_month_day date, std::string_view stamp, std::string_view text,
                      std::string &payload, std::string &out);
std::string EncodeStoreRecord(const FileIdentity &stored);

struct JournalReading {
    enum class End {
        Whole,   // every byte belongs to a whole record
        CutTail, // the last record was cut off (or left as zeros) by a crash
        Damaged, // bytes that are no record, with more after them
    };
    End end = End::Whole;
    std::vector<JournalLine> lines;
    // A store record: how many lines came before it, and the file it names.
    struct Store {
        std::size_t linesBefore;
        FileIdentity stored;
    };
    std::vector<Store> stores;
    // Where the last whole record ends.
    std::size_t wholeBytes = 0;
};
std::ostream &operator<<(std::ostream &out, JournalReading::End end);

// Every whole record: up to a crash's cut, and past any damage, since every
// record carries its own sum.
JournalReading ReadJournal(std::string_view bytes);

std::uint32_t Crc32(std::string_view bytes);
