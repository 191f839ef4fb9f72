/*
 * Runs BuildOffer on real files in a temporary folder and checks the offer it makes: entries,
 * sizes, local paths, the number of things left out, or the reason for a refusal. A test lays out
 * its files first, passes the chosen paths and looks at refusal before the rest, since a refused
 * choice carries no entries. Unfit things found inside a chosen folder are skipped, while an unfit
 * path chosen directly refuses the whole offer.
 */
#include "link/transfer/OfferBuilder.h"
#include "tests/unit/xml_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class OfferBuilderTest : public testing::Test {
protected:
    TempFolder temp;
    std::string Path(const std::string &name) const { return temp.file(name); }
};

TEST_F(OfferBuilderTest, FolderGoesBeforeWhatItHoldsInNameOrder)
{
    fs::create_directories(Path("旅行/b"));
    WriteBytes(Path("旅行/b/2.jpg"), "22");
    WriteBytes(Path("旅行/a.txt"), "1");
    WriteBytes(Path("单个.pdf"), "333");
    // The trailing slash must not cost the folder its name: it still goes out as 旅行.
    const BuiltOffer built = BuildOffer({Path("旅行") + "/", Path("单个.pdf")});
    ASSERT_EQ(built.refusal, "");
    const std::vector<OfferEntry> expected = {{EntryKind::Folder, "旅行", 0},
                                              {EntryKind::File, "旅行/a.txt", 1},
                                              {EntryKind::Folder, "旅行/b", 0},
                                              {EntryKind::File, "旅行/b/2.jpg", 2},
                                              {EntryKind::File, "单个.pdf", 3}};
    EXPECT_EQ(built.files.offer.entries, expected);
    // 1 + 2 + 3 bytes; the two folders add 0.
    EXPECT_EQ(built.files.offer.declaredTotal, 6u);
    // Paths run parallel to the entries, so a folder keeps an empty string to hold its place.
    EXPECT_EQ(built.files.paths, (std::vector<std::string>{"", Path("旅行/a.txt"), "", Path("旅行/b/2.jpg"),
                                                           Path("单个.pdf")}));
    EXPECT_EQ(ParseOffer(EncodeOffer(built.files.offer)).offer, built.files.offer);
}

// What a receiver would refuse never goes into an offer: it is left out and counted.
TEST_F(OfferBuilderTest, LinksDevicesAndBadNamesInAFolderAreLeftOut)
{
    fs::create_directories(Path("f"));
    WriteBytes(Path("f/ok"), "x");
    WriteBytes(Path("outside"), "secret");
    fs::create_symlink(Path("outside"), Path("f/link"));
    ASSERT_EQ(mkfifo(Path("f/pipe").c_str(), 0600), 0);
    WriteBytes(Path("f/line\nfeed"), "x");
    WriteBytes(Path("f/\xff\xfe"), "x");
    const BuiltOffer built = BuildOffer({Path("f")});
    ASSERT_EQ(built.refusal, "");
    // The link, the pipe, the name with a line feed and the name that is not UTF-8 make four;
    // "outside" lies beside f, was not chosen and is not counted.
    EXPECT_EQ(built.skipped, 4u);
    EXPECT_EQ(built.files.offer.entries,
              (std::vector<OfferEntry>{{EntryKind::Folder, "f", 0}, {EntryKind::File, "f/ok", 1}}));
}

// A link the user chose is what the user meant: its file goes, under the link's name.
TEST_F(OfferBuilderTest, ChosenLinkIsFollowed)
{
    WriteBytes(Path("real.txt"), "abc");
    fs::create_symlink(Path("real.txt"), Path("快捷方式.txt"));
    const BuiltOffer built = BuildOffer({Path("快捷方式.txt")});
    ASSERT_EQ(built.refusal, "");
    EXPECT_EQ(built.files.offer.entries, (std::vector<OfferEntry>{{EntryKind::File, "快捷方式.txt", 3}}));
    // canonical also resolves links in the temporary folder's own path, so the comparison holds
    // wherever that folder lies.
    EXPECT_EQ(built.files.paths, (std::vector<std::string>{fs::canonical(Path("real.txt")).string()}));
}

struct RefusedCase {
    const char *name;
    std::vector<std::string> chosen; // made as files unless missing
    // Only a part of the refusal text, so the rest of the wording may change.
    const char *words;
};

class RefusedChoice : public OfferBuilderTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedChoice, IsRefusedWithAReason)
{
    std::vector<std::string> paths;
    for (const std::string &name : GetParam().chosen) {
        fs::create_directories(fs::path(Path(name)).parent_path());
        if (!name.starts_with("missing"))
            WriteBytes(Path(name), "x");
        paths.push_back(Path(name));
    }
    const BuiltOffer built = BuildOffer(paths);
    EXPECT_NE(built.refusal.find(GetParam().words), std::string::npos) << built.refusal;
    EXPECT_TRUE(built.files.offer.entries.empty());
}

// Both x.txt files would go out under the one name x.txt, so that case is refused although they
// lie in different folders.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedChoice,
                         testing::Values(RefusedCase{"missing", {"missing.txt"}, "找不到"},
                                         RefusedCase{"same_name_twice", {"a/x.txt", "b/x.txt"}, "同名"},
                                         RefusedCase{"control_character", {"tab\there"}, "无法发送"}),
                         [](const testing::TestParamInfo<RefusedCase> &row) { return std::string(row.param.name); });

TEST_F(OfferBuilderTest, DeviceChosenIsRefused)
{
    const BuiltOffer built = BuildOffer({"/dev/null"});
    EXPECT_NE(built.refusal.find("普通文件"), std::string::npos) << built.refusal;
}

} // namespace
