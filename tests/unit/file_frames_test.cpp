/*
 * Checks that an offer cut into slices is joined again, and that slices which do not fit together
 * are refused. SliceOffer makes the good slices, which go one by one into OfferAssembler::Take; it
 * answers More, Whole or Fault and fills the result on Whole. Slice writes a head by hand, which
 * lets the bad cases carry numbers that do not belong together. The assembler keeps state between
 * calls, so each test starts with a new one.
 */
#include "link/FileFrames.h"

#include <gtest/gtest.h>

namespace {

const OfferKey IdA{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const OfferKey IdB{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

// Puts the id first, then index and count as two bytes each, high byte first: a count of 200
// becomes 0x00 0xC8. Nothing is checked here, so impossible pairs can be built.
std::string Slice(const OfferKey &id, unsigned index, unsigned count, const std::string &bytes)
{
    std::string slice = EncodeOfferKey(id);
    for (const unsigned value : {index, count}) {
        slice += static_cast<char>(value >> 8);
        slice += static_cast<char>(value & 0xFF);
    }
    return slice + bytes;
}

// Returns the answer to the last slice taken and stops at the first Fault. The start value is
// Fault, so an empty list of slices cannot pass for success.
OfferAssembler::Step Feed(OfferAssembler &assembler, const std::vector<std::string> &slices, OfferAssembler::Whole &whole)
{
    OfferAssembler::Step step = OfferAssembler::Step::Fault;
    for (const std::string &slice : slices) {
        step = assembler.Take(slice, whole);
        if (step == OfferAssembler::Step::Fault)
            break;
    }
    return step;
}

} // namespace

TEST(FileFramesTest, AnOfferOfAnySizeComesBackWhole)
{
    // The sizes sit on the edges: one byte, exactly one slice, one byte that spills into a second
    // slice, and the largest offer allowed.
    for (const std::size_t size : {std::size_t{1}, OfferSliceBytes, OfferSliceBytes + 1, MaxOfferBytes}) {
        std::string offer(size, '\0');
        // The pattern repeats only after 256 bytes, so a lost or shifted byte shows in the
        // comparison.
        for (std::size_t i = 0; i < size; ++i)
            offer[i] = static_cast<char>(i * 7);
        const std::vector<std::string> slices = SliceOffer(IdA, offer);
        ASSERT_FALSE(slices.empty()) << size;
        for (const std::string &slice : slices)
            EXPECT_LE(slice.size(), MaxFramePayloadBytes);
        OfferAssembler assembler;
        OfferAssembler::Whole whole;
        ASSERT_EQ(Feed(assembler, slices, whole), OfferAssembler::Step::Whole) << size;
        EXPECT_EQ(whole.id, IdA);
        EXPECT_EQ(whole.bytes, offer);
    }
}

TEST(FileFramesTest, NothingIsSlicedBeyondTheBound)
{
    // An empty result is the refusal: an offer of no bytes and one a single byte past the bound
    // both give no slices.
    EXPECT_TRUE(SliceOffer(IdA, "").empty());
    EXPECT_TRUE(SliceOffer(IdA, std::string(MaxOfferBytes + 1, 'x')).empty());
}

TEST(FileFramesTest, TwoOffersInterleaved)
{
    // Each offer makes two slices, a full one and a rest of 5 or 9 bytes, so the indexes 0 and 1
    // below exist.
    const std::string a(OfferSliceBytes + 5, 'a');
    const std::string b(OfferSliceBytes + 9, 'b');
    const std::vector<std::string> sa = SliceOffer(IdA, a);
    const std::vector<std::string> sb = SliceOffer(IdB, b);
    OfferAssembler assembler;
    OfferAssembler::Whole whole;
    // The order is a0, b0, b1, a1. Offer b finishes while a is half taken, and finishing it must
    // not disturb what is held for a. The same whole is filled twice, so the second result has to
    // replace the first.
    EXPECT_EQ(assembler.Take(sa[0], whole), OfferAssembler::Step::More);
    EXPECT_EQ(assembler.Take(sb[0], whole), OfferAssembler::Step::More);
    ASSERT_EQ(assembler.Take(sb[1], whole), OfferAssembler::Step::Whole);
    EXPECT_EQ(whole.bytes, b);
    ASSERT_EQ(assembler.Take(sa[1], whole), OfferAssembler::Step::Whole);
    EXPECT_EQ(whole.bytes, a);
}

// The slices are fed in order, and a Fault at any of them satisfies the test; name becomes the
// last part of the test name.
struct SliceCase {
    const char *name;
    std::vector<std::string> slices;
};

class BadSlicesTest : public ::testing::TestWithParam<SliceCase> {};

TEST_P(BadSlicesTest, AreAFault)
{
    OfferAssembler assembler;
    OfferAssembler::Whole whole;
    EXPECT_EQ(Feed(assembler, GetParam().slices, whole), OfferAssembler::Step::Fault);
}

// A slice before the last one must be full, so the cases that fail on a later slice use this to
// get past the first.
const std::string Full(OfferSliceBytes, 'x');

// Several cases break a rule between slices. "ASliceLeftOut" sends index 0 and then 2 of 3, and
// "TheCountChanges" says 3 and then 2. "AFifthOfferAtOnce" leaves four offers open with one of two
// slices each, so the first slice of a fifth is the fault.
INSTANTIATE_TEST_SUITE_P(
    Slices, BadSlicesTest,
    ::testing::Values(SliceCase{"OnlyAHead", {Slice(IdA, 0, 1, "")}},
                      SliceCase{"ShorterThanAHead", {EncodeOfferKey(IdA)}},
                      SliceCase{"CountZero", {Slice(IdA, 0, 0, "x")}},
                      SliceCase{"IndexPastTheCount", {Slice(IdA, 1, 1, "x")}},
                      SliceCase{"StartsPastTheFirst", {Slice(IdA, 1, 2, "x")}},
                      SliceCase{"ASliceAgain", {Slice(IdA, 0, 3, Full), Slice(IdA, 0, 3, Full)}},
                      SliceCase{"ASliceLeftOut", {Slice(IdA, 0, 3, Full), Slice(IdA, 2, 3, "x")}},
                      SliceCase{"TheCountChanges", {Slice(IdA, 0, 3, Full), Slice(IdA, 1, 2, "x")}},
                      SliceCase{"AShortSliceBeforeTheLast", {Slice(IdA, 0, 2, "x"), Slice(IdA, 1, 2, "x")}},
                      SliceCase{"MoreSlicesThanTheBoundAllows", {Slice(IdA, 0, 200, Full)}},
                      SliceCase{"AFifthOfferAtOnce",
                                {Slice({1}, 0, 2, Full), Slice({2}, 0, 2, Full), Slice({3}, 0, 2, Full),
                                 Slice({4}, 0, 2, Full), Slice({5}, 0, 2, Full)}}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(FileFramesTest, AnAnswerCarriesTheIdAlone)
{
    // The length must match exactly: one byte after the id, or no bytes, gives no key.
    EXPECT_EQ(ParseOfferKey(EncodeOfferKey(IdB)), IdB);
    EXPECT_FALSE(ParseOfferKey(EncodeOfferKey(IdB) + "x"));
    EXPECT_FALSE(ParseOfferKey(""));
}
