/*
 * Checks the byte form of a file offer in both directions. EncodeOffer and ParseOffer are run
 * against each other for a round trip, while RawOffer writes the same fields by hand so that one
 * of them can be wrong. Each malformed row must give its own error and leave no entries behind.
 * The last tests pin the other side: values right at a limit pass, and odd names are kept
 * unchanged.
 */
#include "link/transfer/FileOffer.h"
#include "link/transfer/WireBytes.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

FileOffer Sample()
{
    FileOffer offer;
    offer.id = NewOfferId();
    offer.entries = {{EntryKind::Folder, "照片", 0},
                     {EntryKind::File, "照片/海边 1.jpg", 3'000'000},
                     {EntryKind::File, "照片/空.txt", 0},
                     {EntryKind::File, "заметки.txt", 5'000'000'000}};
    // The total must equal the sum of the sizes: 3,000,000 + 0 + 5,000,000,000. The large file
    // does not fit in 32 bits, so a size cut to that width would show.
    offer.declaredTotal = 5'003'000'000;
    return offer;
}

// An offer's bytes written field by field, so that a case can break one.
struct RawEntry {
    // The defaults form a valid entry without size, so a vector of n default entries with a total
    // of 0 is a valid offer as long as n is within the limit.
    std::uint8_t kind = 1;
    std::string path = "a";
    std::uint64_t size = 0;
};

// Writes version, id, total and count, then kind, path length, path and size for each entry. count
// overrides the number of entries in the head alone, so the head can promise more than follows.
std::string RawOffer(const std::vector<RawEntry> &entries, std::uint64_t total, std::uint8_t version = 1,
                     std::optional<std::uint32_t> count = std::nullopt)
{
    WireWriter out;
    out.U8(version);
    out.Bytes(std::string(16, 'i'));
    out.U64(total);
    out.U32(count.value_or(static_cast<std::uint32_t>(entries.size())));
    for (const RawEntry &entry : entries) {
        out.U8(entry.kind);
        // The length field has 16 bits; the longest path used here has 4097 bytes and fits.
        out.U16(static_cast<std::uint16_t>(entry.path.size()));
        out.Bytes(entry.path);
        out.U64(entry.size);
    }
    return out.Take();
}

// Each character takes three bytes in UTF-8, so 80 of them make 240 bytes and 81 make 243.
std::string Han(int count)
{
    std::string name;
    for (int i = 0; i < count; ++i)
        name += "汉";
    return name;
}

// Gives depth names joined by slashes: Nested(3) is "d/d/d".
std::string Nested(std::size_t depth)
{
    std::string path = "d";
    for (std::size_t i = 1; i < depth; ++i)
        path += "/d";
    return path;
}

TEST(FileOffer, ReadsBackAsWritten)
{
    const FileOffer offer = Sample();
    const OfferParse parsed = ParseOffer(EncodeOffer(offer));
    ASSERT_EQ(parsed.error, OfferError::None);
    EXPECT_EQ(parsed.offer, offer);
}

TEST(FileOffer, EmptyOfferIsAnOffer)
{
    // No entries is a valid result as well as what a failed parse leaves, so a caller must read
    // error and not the number of entries.
    FileOffer offer;
    const OfferParse parsed = ParseOffer(EncodeOffer(offer));
    EXPECT_EQ(parsed.error, OfferError::None);
    EXPECT_EQ(parsed.offer, offer);
}

TEST(FileOffer, IdsDiffer)
{
    EXPECT_NE(NewOfferId(), NewOfferId());
    // The text has two lower-case hex digits per byte, in order and with leading zeros: 0xAB at
    // the front gives "ab" and 0x01 at the end gives "01".
    OfferId id{};
    id[0] = 0xAB;
    id[15] = 0x01;
    EXPECT_EQ(OfferIdText(id), "ab000000000000000000000000000001");
}

TEST(FileOffer, EveryCutIsTruncated)
{
    const std::string bytes = EncodeOffer(Sample());
    // Tries each length short of the full one, from 0 up. Entries read before the cut must be
    // dropped too, so half an offer is not handed on.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        const OfferParse parsed = ParseOffer(std::string_view(bytes).substr(0, size));
        EXPECT_NE(parsed.error, OfferError::None) << size;
        EXPECT_TRUE(parsed.offer.entries.empty()) << size;
    }
}

// The bytes come from a function, so the large payloads are built when their test runs and not
// when the table is set up.
struct MalformedCase {
    const char *name;
    std::function<std::string()> bytes;
    OfferError error;
};

// Prints the name alone, since a std::function has no readable form in a failure message.
void PrintTo(const MalformedCase &c, std::ostream *out)
{
    *out << c.name;
}

class MalformedOffer : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedOffer, IsRefusedWithItsError)
{
    const OfferParse parsed = ParseOffer(GetParam().bytes());
    EXPECT_EQ(parsed.error, GetParam().error);
    EXPECT_TRUE(parsed.offer.entries.empty());
    // Each error in the table must also have a text to show.
    EXPECT_FALSE(DescribeOfferError(parsed.error).empty());
}

// 2 to the power of 50, the bound for the total in the pebibyte case.
const std::uint64_t Pib = std::uint64_t(1) << 50;

// "sizes_that_wrap" adds 2 to the largest 64-bit value, which wraps to 1, the declared total; a
// plain sum would accept it. In "total_past_a_pebibyte" the sizes do add up to the total and are
// still refused. "chinese_name_of_243_bytes" puts a folder in front, because the limit of 240
// bytes applies to a single name and not to the path.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedOffer,
    testing::Values(
        MalformedCase{"newer_version", [] { return RawOffer({}, 0, 2); }, OfferError::Version},
        MalformedCase{"byte_after_the_end", [] { return RawOffer({{1, "a", 1}}, 1) + "x"; }, OfferError::Truncated},
        MalformedCase{"count_past_the_bytes", [] { return RawOffer({{1, "a", 1}}, 1, 1, 3); },
                      OfferError::Truncated},
        MalformedCase{"huge_count", [] { return RawOffer({}, 0, 1, 0xFFFFFFFF); }, OfferError::TooLarge},
        MalformedCase{"kind_zero", [] { return RawOffer({{0, "a", 0}}, 0); }, OfferError::UnknownKind},
        MalformedCase{"kind_five", [] { return RawOffer({{5, "a", 0}}, 0); }, OfferError::UnknownKind},
        MalformedCase{"folder_with_size", [] { return RawOffer({{2, "a", 7}}, 7); }, OfferError::FolderWithSize},
        MalformedCase{"link_with_size", [] { return RawOffer({{3, "a", 7}}, 7); }, OfferError::FolderWithSize},
        MalformedCase{"total_too_small", [] { return RawOffer({{1, "a", 5}, {1, "b", 6}}, 10); },
                      OfferError::TotalMismatch},
        MalformedCase{"total_too_large", [] { return RawOffer({{1, "a", 5}}, 6); }, OfferError::TotalMismatch},
        MalformedCase{"sizes_that_wrap", [] { return RawOffer({{1, "a", ~0ULL}, {1, "b", 2}}, 1); },
                      OfferError::TotalMismatch},
        MalformedCase{"total_past_a_pebibyte", [] { return RawOffer({{1, "a", Pib}, {1, "b", 1}}, Pib + 1); },
                      OfferError::TotalMismatch},
        MalformedCase{"name_of_241_bytes", [] { return RawOffer({{1, std::string(241, 'n'), 0}}, 0); },
                      OfferError::TooLarge},
        MalformedCase{"chinese_name_of_243_bytes", [] { return RawOffer({{1, "d/" + Han(81), 0}}, 0); },
                      OfferError::TooLarge},
        MalformedCase{"depth_33", [] { return RawOffer({{2, Nested(33), 0}}, 0); }, OfferError::TooLarge},
        MalformedCase{"path_of_4097_bytes",
                      [] {
                          // Names of 200 bytes stay below the limit for one name, so only the
                          // length of the path is at fault. The loop stops at 21 * 201 = 4221
                          // bytes, and the cut leaves 4097.
                          std::string path;
                          while (path.size() < 4097)
                              path += std::string(200, 'p') + "/";
                          return RawOffer({{1, path.substr(0, 4097), 0}}, 0);
                      },
                      OfferError::TooLarge},
        MalformedCase{"entries_past_the_limit",
                      [] { return RawOffer(std::vector<RawEntry>(OfferLimits::MaxEntries + 1), 0); },
                      OfferError::TooLarge},
        MalformedCase{"payload_past_the_limit",
                      [] { return RawOffer({}, 0) + std::string(OfferLimits::MaxPayloadBytes, '\0'); },
                      OfferError::TooLarge}),
    [](const testing::TestParamInfo<MalformedCase> &row) { return std::string(row.param.name); });

// What lies right at each limit is still an offer.
TEST(FileOffer, LimitsThemselvesAreAllowed)
{
    std::string longPath;
    while (longPath.size() + 201 <= 4096)
        longPath += std::string(200, 'p') + "/";
    // Twenty rounds give 4020 bytes, and 76 more reach exactly 4096. That makes 21 names, which is
    // within the depth allowed.
    longPath += std::string(4096 - longPath.size(), 'q');
    // Each entry touches one limit: a name of 240 bytes, a depth of 32, a path of 4096 bytes, and
    // two sizes that add up to exactly MaxTotalBytes.
    const std::vector<RawEntry> entries = {{1, "d/" + Han(80), 0},
                                           {2, Nested(32), 0},
                                           {1, longPath, OfferLimits::MaxTotalBytes - 1},
                                           {1, "z", 1}};
    const OfferParse parsed = ParseOffer(RawOffer(entries, OfferLimits::MaxTotalBytes));
    EXPECT_EQ(parsed.error, OfferError::None);
    EXPECT_EQ(parsed.offer.entries.size(), 4u);
    // All these entries have the same path "a", so the parser does not refuse repeated paths.
    EXPECT_EQ(ParseOffer(RawOffer(std::vector<RawEntry>(OfferLimits::MaxEntries), 0)).error, OfferError::None);
}

// Names are the save plan's to judge: the parser keeps them as they came.
TEST(FileOffer, HostileNamesPassTheParserUnchanged)
{
    // The length is given for "a\0b" because a plain literal would end at the zero byte.
    // "\xff\xfe" is not valid UTF-8 and has to pass as well.
    const OfferParse parsed = ParseOffer(RawOffer({{1, "../../etc/passwd", 0}, {1, std::string("a\0b", 3), 0},
                                                   {1, "/abs", 0}, {1, "\xff\xfe", 0}, {3, "link", 0}},
                                                  0));
    ASSERT_EQ(parsed.error, OfferError::None);
    EXPECT_EQ(parsed.offer.entries[1].path, std::string("a\0b", 3));
    EXPECT_EQ(parsed.offer.entries[4].kind, EntryKind::SymbolicLink);
}

} // namespace
