/*
 * Turns lines and stores into journal records and reads them back, even from a journal that a
 * crash cut short or that was damaged. Writing builds the payload first, because the header in
 * front of it carries the payload's length and CRC-32. ReadJournal takes record after record with
 * RecordAt; where that finds none, NextRecord tries the later "L" and "S" bytes as starts. Both
 * draw on one budget of bytes to checksum, which bounds the work on damaged input. The payloads
 * written here and the forms ParseLine and ParseStore take must change together.
 */
#include "history/JournalFormat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>
#include <sys/stat.h>

namespace {

// The longest payload a record may announce: a line is at most a few
// kilobytes; a larger length is damage, not a line.
constexpr std::size_t LongestPayload = std::size_t {1} << 20;
// "L " + length + " " + eight hex digits.
constexpr std::size_t LongestHeader = 2 + 7 + 1 + 8;

// Each entry is what eight single-bit steps, lowest bit first, make of its index, so that Crc32
// needs one lookup per byte.
constexpr std::array<std::uint32_t, 256> CrcTable()
{
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> Table = CrcTable();

std::string RecordOf(char kind, std::string_view payload)
{
    char header[32];
    const int size = std::snprintf(header, sizeof header, "%c %zu %08x\n", kind, payload.size(),
                                   static_cast<unsigned>(Crc32(payload)));
    std::string record;
    record.reserve(static_cast<std::size_t>(size) + payload.size() + 1);
    record.append(header, static_cast<std::size_t>(size)).append(payload).append("\n");
    return record;
}

// Takes the number only when it fills the whole text: "12x", " 12" and "+12" are refused, as is a
// value too large for Number. After a failure, value may already be changed.
template <typename Number>
bool ParseNumber(std::string_view text, Number &value, int base = 10)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// The fields of text between single spaces.
std::vector<std::string_view> Fields(std::string_view text, std::size_t most)
{
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < most) {
        const std::size_t space = text.find(' ');
        if (space == std::string_view::npos)
            break;
        fields.push_back(text.substr(0, space));
        text.remove_prefix(space + 1);
    }
    // The last field takes whatever is left, spaces and all: with most 3, "L 25 0a1b2c3d 7" ends
    // in the field "0a1b2c3d 7", which RecordAt refuses for its size.
    fields.push_back(text);
    return fields;
}

bool ParseLine(std::string_view payload, JournalLine &line)
{
    // "2026-12-16 09:05:07 " + text
    if (payload.size() < 20 || payload[10] != ' ' || payload[19] != ' ' || payload[4] != '-' || payload[7] != '-')
        return false;
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    if (!ParseNumber(payload.substr(0, 4), year) || !ParseNumber(payload.substr(5, 2), month)
        || !ParseNumber(payload.substr(8, 2), day))
        return false;
    line.date = std::chrono::year {year} / month / day;
    // Three numbers need not make a day: 2026-02-30 is refused here.
    if (!line.date.ok())
        return false;
    // The stamp's eight bytes are taken unchecked. A payload of exactly 20 bytes is a line with
    // empty text.
    line.stamp = std::string(payload.substr(11, 8));
    line.text = std::string(payload.substr(20));
    return true;
}

// The fields stand in the order EncodeStoreRecord writes them. A failure may leave stored partly
// filled; RecordAt then leaves the record's size at 0.
bool ParseStore(std::string_view payload, FileIdentity &stored)
{
    const auto fields = Fields(payload, 5);
    return fields.size() == 5 && ParseNumber(fields[0], stored.device) && ParseNumber(fields[1], stored.inode)
        && ParseNumber(fields[2], stored.size) && ParseNumber(fields[3], stored.modifiedSeconds)
        && ParseNumber(fields[4], stored.modifiedNanoseconds);
}

bool AllZeros(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

// What follows a record that cannot be read, when no whole record comes
// after it: a crash's cut or zeros, or damage.
JournalReading::End EndAt(std::string_view rest, bool runsPastTheEnd)
{
    if (runsPastTheEnd)
        return JournalReading::End::CutTail;
    // From the first zero byte on, only zeros may follow: "L 25" and then zeros is a cut tail,
    // while any other byte after a zero makes it damage.
    const std::size_t zero = rest.find('\0');
    if (zero != std::string_view::npos && AllZeros(rest.substr(zero)))
        return JournalReading::End::CutTail;
    return JournalReading::End::Damaged;
}

// A header, or the start of one, as far as rest goes.
bool CouldBeHeaderStart(std::string_view rest)
{
    // RecordAt asks this when no line feed is left. A header cut anywhere, as in "L 25 0a",
    // passes; more than LongestHeader bytes without a line feed cannot be the start of one.
    if (rest.size() > LongestHeader || rest.empty() || (rest[0] != 'L' && rest[0] != 'S'))
        return false;
    return std::all_of(rest.begin() + 1, rest.end(), [](char c) {
        return c == ' ' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// A record read at some place of the journal.
struct Record {
    // Its size; 0 when no whole record starts there.
    std::size_t size = 0;
    // When there is none: how the bytes from there end the journal, if no
    // whole record follows.
    JournalReading::End end = JournalReading::End::Damaged;
    // Tells which of line and stored was filled; it means something only when size is above 0.
    bool isLine = false;
    JournalLine line;
    FileIdentity stored;
};

// The whole record at the start of rest. Checking a payload's sum costs its
// length from crcBudget, and a payload longer than what is left is not
// checked: that bounds the search for records past damage.
Record RecordAt(std::string_view rest, std::size_t &crcBudget)
{
    Record record;
    const std::size_t feed = rest.find('\n');
    if (feed == std::string_view::npos || feed > LongestHeader) {
        record.end = EndAt(rest, feed == std::string_view::npos && CouldBeHeaderStart(rest));
        return record;
    }
    const auto header = Fields(rest.substr(0, feed), 3);
    std::size_t length = 0;
    std::uint32_t crc = 0;
    if (header.size() != 3 || header[0].size() != 1 || (header[0][0] != 'L' && header[0][0] != 'S')
        || !ParseNumber(header[1], length) || length > LongestPayload || header[2].size() != 8
        || !ParseNumber(header[2], crc, 16)) {
        record.end = EndAt(rest, false);
        return record;
    }
    // Header, its line feed, payload, closing line feed: for "L 25 " and eight hex digits that is
    // 13 + 1 + 25 + 1 = 40. The limit on length checked above keeps this sum from overflowing.
    const std::size_t size = feed + 1 + length + 1;
    if (size > rest.size()) {
        record.end = JournalReading::End::CutTail;
        return record;
    }
    // The verdict for each failure from here on; size stays 0 until the payload has been parsed.
    record.end = EndAt(rest, false);
    // The closing line feed is looked at before the sum, so a length that does not lead to one is
    // refused at no cost to the budget.
    if (rest[size - 1] != '\n' || length > crcBudget)
        return record;
    // Charged before the outcome is known: sums that do not match must count too, or the search
    // would not be bounded.
    crcBudget -= length;
    const std::string_view payload = rest.substr(feed + 1, length);
    if (Crc32(payload) != crc)
        return record;
    record.isLine = header[0][0] == 'L';
    // A matching sum is not enough: a payload that does not parse leaves size at 0, as if no
    // record were there.
    if (record.isLine ? ParseLine(payload, record.line) : ParseStore(payload, record.stored))
        record.size = size;
    return record;
}

// Where the next whole record after from starts; none when there is none.
std::optional<std::size_t> NextRecord(std::string_view bytes, std::size_t from, std::size_t &crcBudget)
{
    // An "L" or "S" inside some text is tried as well and normally fails on its header.
    // ReadJournal reads the record found here again, so its payload is charged to crcBudget twice.
    for (std::size_t at = bytes.find_first_of("LS", from); at != std::string_view::npos;
         at = bytes.find_first_of("LS", at + 1)) {
        if (RecordAt(bytes.substr(at), crcBudget).size > 0)
            return at;
    }
    return std::nullopt;
}

} // namespace

// Starts from all ones and inverts at the end, as the common CRC-32 does: "123456789" gives
// cbf43926, and no bytes give 0. With another sum, records already written could no longer be
// read.
std::uint32_t Crc32(std::string_view bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes)
        crc = Table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Asks the open file itself, whatever its name is by now. A rename changes none of the five
// values, so the identity taken before it equals what the name gives afterwards, as long as
// nothing is written in between.
FileIdentity IdentityOf(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

FileIdentity IdentityOf(const std::string &fileName)
{
    struct stat st {};
    if (stat(fileName.c_str(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Month and day are not padded, as in 2026-1-5, so this is not the form ParseLine takes.
std::ostream &operator<<(std::ostream &out, const JournalLine &line)
{
    return out << static_cast<int>(line.date.year()) << '-' << static_cast<unsigned>(line.date.month()) << '-'
               << static_cast<unsigned>(line.date.day()) << ' ' << line.stamp << ' ' << line.text;
}

std::ostream &operator<<(std::ostream &out, JournalReading::End end)
{
    switch (end) {
    case JournalReading::End::Whole: return out << "Whole";
    case JournalReading::End::CutTail: return out << "CutTail";
    case JournalReading::End::Damaged: return out << "Damaged";
    }
    return out;
}

std::string EncodeLineRecord(const JournalLine &line)
{
    std::string payload;
    std::string record;
    AppendLineRecord(line.date, line.stamp, line.text, payload, record);
    return record;
}

void AppendLineRecord(std::chrono::year_month_day date, std::string_view stamp, std::string_view text,
                      std::string &payload, std::string &out)
{
    // Room for any date: the longest, "-32767-255-255 ", has 15 characters, and the closing zero
    // makes 16.
    char day[16];
    const int daySize = std::snprintf(day, sizeof day, "%04d-%02u-%02u ", static_cast<int>(date.year()),
                                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    // stamp and text must not point into payload, whose old content ends here.
    payload.clear();
    // ParseLine finds the parts by position, so the record can be read back only with a year of
    // four digits and a stamp of eight bytes. The text may hold line feeds, since the length in
    // the header says where it ends.
    payload.append(day, static_cast<std::size_t>(daySize)).append(stamp).append(" ").append(text);
    char header[32];
    const int headerSize = std::snprintf(header, sizeof header, "L %zu %08x\n", payload.size(),
                                         static_cast<unsigned>(Crc32(payload)));
    out.append(header, static_cast<std::size_t>(headerSize)).append(payload).append("\n");
}

std::string EncodeStoreRecord(const FileIdentity &stored)
{
    return RecordOf('S', std::to_string(stored.device) + " " + std::to_string(stored.inode) + " "
                           + std::to_string(stored.size) + " " + std::to_string(stored.modifiedSeconds) + " "
                           + std::to_string(stored.modifiedNanoseconds));
}

JournalReading ReadJournal(std::string_view bytes)
{
    JournalReading reading;
    if (bytes.empty())
        return reading;
    // Every checked byte of the whole records is checked once; what may be
    // checked while looking past damage is bounded by the journal's size.
    std::size_t crcBudget = 16 * bytes.size() + 2 * LongestPayload;
    std::size_t at = 0;
    bool damaged = false;
    if (bytes.starts_with(JournalFirstLine)) {
        at = JournalFirstLine.size();
    } else {
        // A first line that stops early, or nothing but zeros, counts as a crash's cut. Any other
        // beginning is damage, and records are then looked for from the first byte on.
        const bool cut = JournalFirstLine.starts_with(bytes.substr(0, std::min(bytes.size(), JournalFirstLine.size())))
            && bytes.size() < JournalFirstLine.size();
        if (cut || AllZeros(bytes)) {
            reading.end = JournalReading::End::CutTail;
            return reading;
        }
        damaged = true;
    }
    reading.wholeBytes = at;
    while (at < bytes.size()) {
        Record record = RecordAt(bytes.substr(at), crcBudget);
        if (record.size == 0) {
            // Records carry their own sum: past damage, the next whole one
            // is found again.
            const std::optional<std::size_t> next = NextRecord(bytes, at + 1, crcBudget);
            // With no whole record left, wholeBytes stays at the end of the last one taken.
            // Earlier damage outweighs a cut tail.
            if (!next) {
                reading.end = damaged ? JournalReading::End::Damaged : record.end;
                return reading;
            }
            // Whatever RecordAt made of these bytes, a whole record after them shows that they are
            // not the journal's cut end.
            damaged = true;
            at = *next;
            continue;
        }
        // A store counts the lines read so far: after three lines its linesBefore is 3. Lines lost
        // to damage are not in that number.
        if (record.isLine)
            reading.lines.push_back(std::move(record.line));
        else
            reading.stores.push_back({reading.lines.size(), record.stored});
        at += record.size;
        reading.wholeBytes = at;
    }
    reading.end = damaged ? JournalReading::End::Damaged : JournalReading::End::Whole;
    return reading;
}
