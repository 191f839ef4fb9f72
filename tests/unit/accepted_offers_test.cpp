/*
 * Checks how the lists of accepted and of sent offers are encoded, parsed and kept in their files.
 * Both kinds go through the same steps: a round trip in memory, refusal of bytes that were cut or
 * added, and a file that is replaced, removed with the last offer and moved aside when it cannot
 * be parsed. The samples differ by their number, so a mixed-up order or entry shows. The file
 * tests work in a temporary folder of their own, and their steps build on one another.
 */
#include "link/transfer/AcceptedOffers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

AcceptedOffer Sample(int n)
{
    AcceptedOffer offer;
    offer.peerName = "PC" + std::to_string(n);
    offer.address = "10.0.0." + std::to_string(n);
    offer.dataPort = 36180;
    offer.key.fill(static_cast<std::uint8_t>(n));
    // The length is given because the text holds a zero byte: 1 + 11 + 1 + 11 = 24. Without it the
    // string would end after 12 bytes and the test would miss a codec that stops at zeros.
    offer.offer = std::string("\x01offer bytes\0with a zero", 24);
    // Names outside ASCII take more bytes than characters, and one entry is empty; both must
    // survive the round trip.
    offer.plan = {"/home/u/下载/Mirelo Chat", {"照片", "照片/a.png"}, {"", "照片/a.png.part"}};
    return offer;
}

} // namespace

TEST(AcceptedOffersTest, WhatIsWrittenIsReadBack)
{
    // The empty list is a case of its own: it must come back as an empty list and not as a
    // refusal.
    for (const std::vector<AcceptedOffer> &offers :
         {std::vector<AcceptedOffer>{}, {Sample(1)}, {Sample(1), Sample(2), Sample(3)}}) {
        EXPECT_EQ(ParseAcceptedOffers(EncodeAcceptedOffers(offers)), offers);
    }
}

TEST(AcceptedOffersTest, EveryCutOrAddedByteIsRefused)
{
    // Two offers make some cuts fall inside an entry and one exactly between the entries, where
    // the rest looks complete but is one short of the count. Size 0 is among the cuts, so empty
    // input is refused as well.
    const std::string whole = EncodeAcceptedOffers({Sample(1), Sample(2)});
    for (std::size_t size = 0; size < whole.size(); ++size)
        EXPECT_FALSE(ParseAcceptedOffers(whole.substr(0, size))) << size;
    EXPECT_FALSE(ParseAcceptedOffers(whole + "x"));
}

// One byte to overwrite in an otherwise valid encoding; the name becomes the last part of the
// test's name.
struct Damage {
    const char *name;
    std::size_t at;
    char byte;
};

class DamagedHeadTest : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedHeadTest, IsRefused)
{
    std::string bytes = EncodeAcceptedOffers({Sample(1)});
    // The offset must lie within the encoding of Sample(1), as the index is not checked.
    bytes[GetParam().at] = GetParam().byte;
    EXPECT_FALSE(ParseAcceptedOffers(bytes));
}

INSTANTIATE_TEST_SUITE_P(Heads, DamagedHeadTest,
                         ::testing::Values(Damage{"Magic", 0, 'X'}, Damage{"Version", 4, 2},
                                           Damage{"ACountPastTheBound", 5, '\x7f'},
                                           Damage{"AKeyOfAnotherLength", 4 + 1 + 4 + 4 + 3 + 4 + 8 + 2 + 3, 31}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(AcceptedOffersTest, TheFileIsReplacedWholeAndGoesWithTheLastOffer)
{
    // The process id keeps test runs at the same time out of each other's folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("accepted-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / DefaultAcceptedOffersFile).string();
    std::string problem;
    // A file that does not exist is the normal state without offers: an empty list and no problem
    // text.
    EXPECT_TRUE(ReadAcceptedOffers(file, problem).empty());
    EXPECT_EQ(problem, "");
    ASSERT_EQ(WriteAcceptedOffers(file, {Sample(1), Sample(2)}), "");
    EXPECT_EQ(ReadAcceptedOffers(file, problem), (std::vector<AcceptedOffer>{Sample(1), Sample(2)}));
    // Writing an empty list removes the file instead of leaving one without entries.
    ASSERT_EQ(WriteAcceptedOffers(file, {}), "");
    EXPECT_FALSE(std::filesystem::exists(file));
    std::ofstream(file) << "damaged";
    EXPECT_TRUE(ReadAcceptedOffers(file, problem).empty());
    EXPECT_NE(problem.find("已损坏"), std::string::npos);
    // Kept aside whole, so that the next write does not replace it.
    EXPECT_FALSE(std::filesystem::exists(file));
    // The folder must hold exactly one file now, the damaged one under its new name.
    const std::vector<std::filesystem::directory_entry> left(std::filesystem::directory_iterator(folder), {});
    ASSERT_EQ(left.size(), 1u);
    // rfind with position 0 tests only the start of the name, so what follows ".bad-" is left
    // open.
    EXPECT_EQ(left[0].path().filename().string().rfind(DefaultAcceptedOffersFile + ".bad-", 0), 0u);
    // The problem text has to name the new path, so that the user can find the file.
    EXPECT_NE(problem.find(left[0].path().string()), std::string::npos);
    std::ifstream kept(left[0].path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "damaged");
    std::filesystem::remove_all(folder);
}

namespace {

SentOffer SentSample(int n)
{
    SentOffer offer;
    offer.member = "PC" + std::to_string(n);
    offer.key.fill(static_cast<std::uint8_t>(n));
    // Again 24 bytes with a zero inside, so that the length and not a terminator must decide where
    // the offer ends.
    offer.offer = std::string("\x01offer bytes\0with a zero", 24);
    offer.paths = {"/home/u/照片", "", "/home/u/照片/a.png"};
    return offer;
}

} // namespace

TEST(SentOffersTest, WhatIsWrittenIsReadBackAndNothingCutOrAdded)
{
    for (const std::vector<SentOffer> &offers :
         {std::vector<SentOffer>{}, {SentSample(1)}, {SentSample(1), SentSample(2), SentSample(3)}}) {
        EXPECT_EQ(ParseSentOffers(EncodeSentOffers(offers)), offers);
    }
    // As the entries have another layout than accepted offers, cuts at each length are tried for
    // them too.
    const std::string whole = EncodeSentOffers({SentSample(1), SentSample(2)});
    for (std::size_t size = 0; size < whole.size(); ++size)
        EXPECT_FALSE(ParseSentOffers(whole.substr(0, size))) << size;
    EXPECT_FALSE(ParseSentOffers(whole + "x"));
}

// Each file is read only as what it is: the two lie side by side.
TEST(SentOffersTest, NeitherFileReadsAsTheOther)
{
    // Empty lists have no entries that could fail to parse, so the head alone must tell the two
    // kinds apart.
    EXPECT_FALSE(ParseSentOffers(EncodeAcceptedOffers({})));
    EXPECT_FALSE(ParseAcceptedOffers(EncodeSentOffers({})));
}

TEST(SentOffersTest, TheFileIsReplacedWholeGoesWithTheLastOfferAndIsKeptAsideWhenDamaged)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("sent-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / DefaultSentOffersFile).string();
    std::string problem;
    EXPECT_TRUE(ReadSentOffers(file, problem).empty());
    EXPECT_EQ(problem, "");
    ASSERT_EQ(WriteSentOffers(file, {SentSample(1), SentSample(2)}), "");
    // The second list is shorter on purpose: had the write appended or left old bytes at the end,
    // the read below would not give just this one offer.
    ASSERT_EQ(WriteSentOffers(file, {SentSample(2)}), "");
    EXPECT_EQ(ReadSentOffers(file, problem), std::vector<SentOffer>{SentSample(2)});
    ASSERT_EQ(WriteSentOffers(file, {}), "");
    EXPECT_FALSE(std::filesystem::exists(file));
    // A well-formed file of the other kind counts as damaged too, and is moved aside and reported
    // in the same way.
    std::ofstream(file) << EncodeAcceptedOffers({Sample(1)});
    EXPECT_TRUE(ReadSentOffers(file, problem).empty());
    EXPECT_NE(problem.find("已损坏"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(file));
    const std::vector<std::filesystem::directory_entry> left(std::filesystem::directory_iterator(folder), {});
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(problem.find(left[0].path().string()), std::string::npos);
    std::filesystem::remove_all(folder);
}
