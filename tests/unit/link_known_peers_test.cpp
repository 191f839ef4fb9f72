#include "link/KnownPeers.h"
#include "tests/unit/xml_test_support.h"

#include <gtest/gtest.h>

namespace {

Fingerprint Key(std::uint8_t fill)
{
    Fingerprint::Bytes bytes{};
    bytes.fill(fill);
    return Fingerprint(bytes);
}

std::string Line(std::uint8_t fill, const std::string &name)
{
    return Key(fill).Hex() + " " + name + "\n";
}

using Kind = KnownPeers::Verdict::Kind;

class KnownPeersTest : public ::testing::Test {
protected:
    TempFolder folder;
    std::string file = folder.file("KnownPeers.txt");
};

} // namespace

TEST_F(KnownPeersTest, FirstLinkPinsAndLaterLinksMatchUnderAnyLetterCase)
{
    KnownPeers peers(file);
    EXPECT_EQ(peers.Load().outcome, KnownPeersLoad::Outcome::NoFile);
    const KnownPeers::Verdict first = peers.Admit("PC2", Key(1));
    EXPECT_EQ(first.kind, Kind::Pinned);
    EXPECT_TRUE(first.writeProblem.empty()) << first.writeProblem;

    KnownPeers again(file);
    EXPECT_EQ(again.Load().outcome, KnownPeersLoad::Outcome::Read);
    const KnownPeers::Verdict later = again.Admit("pc2", Key(1));
    EXPECT_EQ(later.kind, Kind::Matches);
    EXPECT_EQ(later.pinned, Key(1));
    EXPECT_NE(ReadBytes(file).find(Line(1, "PC2")), std::string::npos);
}

TEST_F(KnownPeersTest, AnotherKeyIsRefusedAndNeverReplacesThePinBySelf)
{
    KnownPeers peers(file);
    peers.Load();
    peers.Admit("PC2", Key(1));
    const std::string before = ReadBytes(file);

    for (int attempt = 0; attempt < 2; ++attempt) {
        const KnownPeers::Verdict changed = peers.Admit("PC2", Key(2));
        EXPECT_EQ(changed.kind, Kind::Changed);
        EXPECT_EQ(changed.pinned, Key(1));
    }
    EXPECT_EQ(peers.PinnedFor("pc2"), Key(1));
    EXPECT_EQ(ReadBytes(file), before);
}

TEST_F(KnownPeersTest, TrustingTheNewKeyReplacesThePinInTheFile)
{
    KnownPeers peers(file);
    peers.Load();
    peers.Admit("PC2", Key(1));
    EXPECT_EQ(peers.TrustNewKey("pc2", Key(2)), "");
    EXPECT_EQ(peers.Admit("PC2", Key(2)).kind, Kind::Matches);

    KnownPeers again(file);
    again.Load();
    EXPECT_EQ(again.PinnedFor("PC2"), Key(2));
    EXPECT_EQ(again.size(), 1u);
}

TEST_F(KnownPeersTest, ChinesePeerNamesAreKeptAsTheyCame)
{
    KnownPeers peers(file);
    peers.Load();
    EXPECT_EQ(peers.Admit("财务部电脑", Key(3)).kind, Kind::Pinned);
    KnownPeers again(file);
    again.Load();
    EXPECT_EQ(again.PinnedFor("财务部电脑"), Key(3));
}

struct DamagedCase {
    const char *label;
    std::string bytes;
    std::size_t kept; // well-formed pins kept from it
};

std::ostream &operator<<(std::ostream &os, const DamagedCase &c)
{
    return os << c.label;
}

class DamagedKnownPeersTest : public KnownPeersTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedKnownPeersTest, IsKeptAsideWholeAndItsGoodLinesStay)
{
    WriteBytes(file, GetParam().bytes);
    KnownPeers peers(file);
    const KnownPeersLoad load = peers.Load();
    ASSERT_EQ(load.outcome, KnownPeersLoad::Outcome::Damaged);
    EXPECT_EQ(ReadBytes(load.keptName), GetParam().bytes);
    EXPECT_NE(load.problem.find(load.keptName), std::string::npos);
    EXPECT_EQ(peers.size(), GetParam().kept);
    if (GetParam().kept > 0) {
        EXPECT_EQ(peers.PinnedFor("good"), Key(7));
    }

    KnownPeers again(file);
    EXPECT_EQ(again.Load().outcome, KnownPeersLoad::Outcome::Read);
    EXPECT_EQ(again.size(), GetParam().kept);
}

std::string ManyLines(std::size_t count)
{
    std::string bytes = Line(7, "good");
    for (std::size_t i = 1; i < count; ++i)
        bytes += Line(9, "host-" + std::to_string(i));
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedKnownPeersTest,
    ::testing::Values(DamagedCase{"short key", Line(7, "good") + Key(8).Hex().substr(1) + " other\n", 1},
                      DamagedCase{"no name", Line(7, "good") + Key(8).Hex() + "\n", 1},
                      DamagedCase{"not hex", Line(7, "good") + "z" + Key(8).Hex().substr(1) + " other\n", 1},
                      DamagedCase{"carriage return", Line(7, "good") + Key(8).Hex() + " other\r\n", 1},
                      DamagedCase{"control character", Line(7, "good") + Line(8, "a\tb"), 1},
                      DamagedCase{"name too long", Line(7, "good") + Line(8, std::string(128, 'n')), 1},
                      DamagedCase{"same name twice", Line(7, "good") + Line(8, "GOOD"), 1},
                      DamagedCase{"binary", std::string("\x00\xff\x10", 3), 0},
                      DamagedCase{"more than the limit", ManyLines(MaxKnownPeers + 1), MaxKnownPeers},
                      DamagedCase{"larger than a file can be", Line(7, "good") + std::string(1024 * 1024, '#'), 1}));

TEST_F(KnownPeersTest, CommentsAndEmptyLinesAreNoDamage)
{
    WriteBytes(file, "# hand written\n\n" + Line(7, "good") + "\n# end");
    KnownPeers peers(file);
    EXPECT_EQ(peers.Load().outcome, KnownPeersLoad::Outcome::Read);
    EXPECT_EQ(peers.PinnedFor("good"), Key(7));
}

TEST_F(KnownPeersTest, NoNewPeerIsPinnedWhenTheTableIsFull)
{
    WriteBytes(file, ManyLines(MaxKnownPeers));
    KnownPeers peers(file);
    ASSERT_EQ(peers.Load().outcome, KnownPeersLoad::Outcome::Read);
    EXPECT_EQ(peers.Admit("newcomer", Key(1)).kind, Kind::Full);
    EXPECT_EQ(peers.Admit("good", Key(7)).kind, Kind::Matches);
    EXPECT_FALSE(peers.PinnedFor("newcomer"));
}

TEST_F(KnownPeersTest, UnreadableFileLinksNobody)
{
    std::filesystem::create_directory(file);
    KnownPeers peers(file);
    const KnownPeersLoad load = peers.Load();
    EXPECT_EQ(load.outcome, KnownPeersLoad::Outcome::Failed);
    EXPECT_FALSE(load.problem.empty());
    EXPECT_EQ(peers.Admit("PC2", Key(1)).kind, Kind::Unavailable);
    EXPECT_NE(peers.TrustNewKey("PC2", Key(1)), "");
}

TEST_F(KnownPeersTest, PinThatCannotBeWrittenHoldsForTheRunAndSaysWhy)
{
    KnownPeers peers(folder.file("missing/KnownPeers.txt"));
    peers.Load();
    const KnownPeers::Verdict verdict = peers.Admit("PC2", Key(1));
    EXPECT_EQ(verdict.kind, Kind::Pinned);
    EXPECT_FALSE(verdict.writeProblem.empty());
    EXPECT_EQ(peers.Admit("PC2", Key(2)).kind, Kind::Changed);
}

TEST_F(KnownPeersTest, NamesThatAreNoComputerNamesAreNeverPinned)
{
    KnownPeers peers(file);
    peers.Load();
    for (const std::string &name : {std::string(), std::string("a\nb"), std::string(128, 'x'), std::string("\xff")})
        EXPECT_EQ(peers.Admit(name, Key(1)).kind, Kind::Unavailable) << name;
    EXPECT_EQ(peers.size(), 0u);
}
