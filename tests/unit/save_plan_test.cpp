/*
 * Drives PlanSave with hand-built offers and checks what comes back: a refusal with a line of
 * text, or a plan whose targets and partials follow the order of the offered entries. Small
 * helpers put the offers together, and a fixture supplies a fresh save folder, which the collision
 * tests fill first so that names are already taken. Refusals and collisions are table rows run
 * through one test body each. Planning is expected to make nothing on disk, so several tests look
 * at the folder afterwards. The last tests cover the shown forms of names and sizes and need no
 * folder.
 */
#include "link/transfer/SavePlan.h"
#include "tests/unit/xml_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

FileOffer OfferOf(std::vector<OfferEntry> entries)
{
    FileOffer offer;
    // Summed before the move below, which leaves the parameter without entries to add up.
    for (const OfferEntry &entry : entries)
        offer.declaredTotal += entry.size;
    offer.entries = std::move(entries);
    return offer;
}

// The default of one byte keeps offers that are only about names far below any space limit.
OfferEntry File(const std::string &path, std::uint64_t size = 1)
{
    return {EntryKind::File, path, size};
}

OfferEntry Folder(const std::string &path)
{
    return {EntryKind::Folder, path, 0};
}

// Looks at single bytes, so it finds C0 controls and DEL but not a C1 control such as U+0085,
// which UTF-8 writes as two bytes from 0x80 up. The loop variable must be unsigned: as a signed
// char, each byte of a Chinese character would be negative, less than 0x20, and count as a
// control.
bool HasControlCharacter(const std::string &text)
{
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

class SavePlanTest : public testing::Test {
protected:
    TempFolder temp;
    // Initialised from temp, so it has to be declared after it.
    const std::string folder = temp.file("收到的文件");

    void SetUp() override { fs::create_directory(folder); }
    void Touch(const std::string &name) const { WriteBytes(folder + "/" + name, "x"); }
};

// One offer and the one reason it must be refused for. The name also becomes part of the test
// name, so it may hold only letters, digits and underscores.
struct HostileCase {
    const char *name;
    std::vector<OfferEntry> entries;
    PlanRefusal refusal;
};

// Without this, gtest would print a failing row as raw bytes. It is found through the type of its
// argument and so must share the namespace of HostileCase.
void PrintTo(const HostileCase &c, std::ostream *out)
{
    *out << c.name;
}

class HostileOffer : public SavePlanTest, public testing::WithParamInterface<HostileCase> {};

// The whole offer is refused, with a line that names the entry safely, and
// nothing is made.
TEST_P(HostileOffer, IsRefusedWhole)
{
    const PlanResult result = PlanSave(OfferOf(GetParam().entries), folder);
    EXPECT_EQ(result.refusal, GetParam().refusal);
    EXPECT_FALSE(result.line.empty());
    EXPECT_FALSE(HasControlCharacter(result.line)) << result.line;
    // Several rows start with a good entry, such as Folder("a") before "a/../../x"; its target
    // must not be left in the plan either.
    EXPECT_TRUE(result.plan.targets.empty());
    EXPECT_TRUE(fs::is_empty(folder));
}

// The nul row passes a length of 3, since a plain literal would end at the NUL and offer just "a".
// In the byte rows, C2 85 is U+0085 and E2 80 AE is U+202E, valid UTF-8 that is refused as control
// characters. C0 AF is a two-byte spelling of "/", ED A0 80 encodes the surrogate U+D800, and E6
// B1 lacks its third byte, so these are no UTF-8 at all. A parent folder has to come earlier in
// the offer than what lies in it, as folder_after_its_file shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileOffer,
    testing::Values(
        HostileCase{"absolute", {File("/etc/passwd")}, PlanRefusal::AbsolutePath},
        HostileCase{"parent", {File("../x")}, PlanRefusal::DotName},
        HostileCase{"parent_deeper", {Folder("a"), File("a/../../x")}, PlanRefusal::DotName},
        HostileCase{"parent_alone", {Folder("..")}, PlanRefusal::DotName},
        HostileCase{"dot", {File("./x")}, PlanRefusal::DotName},
        HostileCase{"empty_path", {File("")}, PlanRefusal::EmptyName},
        HostileCase{"double_slash", {Folder("a"), File("a//b")}, PlanRefusal::EmptyName},
        HostileCase{"trailing_slash", {Folder("a/")}, PlanRefusal::EmptyName},
        HostileCase{"nul", {File(std::string("a\0b", 3))}, PlanRefusal::ControlCharacter},
        HostileCase{"line_feed", {File("a\nb")}, PlanRefusal::ControlCharacter},
        HostileCase{"escape_sequence", {File("a\x1b[31mb")}, PlanRefusal::ControlCharacter},
        HostileCase{"delete", {File("a\x7f")}, PlanRefusal::ControlCharacter},
        HostileCase{"c1_next_line", {File("a\xc2\x85")}, PlanRefusal::ControlCharacter},
        HostileCase{"right_to_left_override", {File("photo\xe2\x80\xaegpj.exe")}, PlanRefusal::ControlCharacter},
        HostileCase{"control_below_a_folder", {Folder("ok"), File("ok/\t")}, PlanRefusal::ControlCharacter},
        HostileCase{"not_utf8", {File("\xff\xfe.txt")}, PlanRefusal::NotUtf8},
        HostileCase{"overlong_slash", {File("a\xc0\xaf..")}, PlanRefusal::NotUtf8},
        HostileCase{"surrogate", {File("\xed\xa0\x80")}, PlanRefusal::NotUtf8},
        HostileCase{"cut_character", {File("\xe6\xb1")}, PlanRefusal::NotUtf8},
        HostileCase{"symbolic_link", {{EntryKind::SymbolicLink, "link", 0}}, PlanRefusal::SymbolicLink},
        HostileCase{"link_in_a_folder", {Folder("f"), {EntryKind::SymbolicLink, "f/l", 0}},
                    PlanRefusal::SymbolicLink},
        HostileCase{"device", {{EntryKind::Device, "sda", 0}}, PlanRefusal::Device},
        HostileCase{"duplicate_file", {File("a"), File("a")}, PlanRefusal::Duplicate},
        HostileCase{"folder_and_file_of_one_name", {Folder("a"), File("a")}, PlanRefusal::Duplicate},
        HostileCase{"no_folder", {File("d/x")}, PlanRefusal::NoParentFolder},
        HostileCase{"folder_after_its_file", {File("d/x"), Folder("d")}, PlanRefusal::NoParentFolder},
        HostileCase{"file_as_folder", {File("d"), File("d/x")}, PlanRefusal::NoParentFolder}),
    [](const testing::TestParamInfo<HostileCase> &row) { return std::string(row.param.name); });

// Names in any script, and names that only look odd, are kept exactly.
TEST_F(SavePlanTest, NamesInAnyScriptAreKeptExactly)
{
    // These sit close to refused names: "..." is not "..", the backslash in "..\x" is no separator
    // here, and U+00A0 is a no-break space rather than a control.
    const std::vector<std::string> names = {"文件.txt", "файл", "ملف.pdf", "ファイル", "😀.png", "..\\x",
                                            " leading space", "trailing dot.", "...", ".hidden", "a\u00a0b"};
    std::vector<OfferEntry> entries = {Folder("夹")};
    for (const std::string &name : names) {
        entries.push_back(File(name));
        entries.push_back(File("夹/" + name));
    }
    const PlanResult result = PlanSave(OfferOf(entries), folder);
    // Must stop the test on a refusal, because targets is empty then and the loop below indexes
    // it.
    ASSERT_EQ(result.refusal, PlanRefusal::None) << result.line;
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(result.plan.targets[i], entries[i].path);
    EXPECT_EQ(result.plan.folder, folder);
}

// The state of the save folder, the offer, and the expected targets, one for each entry in offer
// order.
struct CollisionCase {
    const char *name;
    std::vector<std::string> existing; // files in the save folder ("/" at the end: a folder)
    std::vector<OfferEntry> entries;
    std::vector<std::string> targets;
};

void PrintTo(const CollisionCase &c, std::ostream *out)
{
    *out << c.name;
}

class Collision : public SavePlanTest, public testing::WithParamInterface<CollisionCase> {};

TEST_P(Collision, TakenTopLevelNamesGetANumber)
{
    for (const std::string &name : GetParam().existing) {
        // The slash marks a folder, for which Touch, which writes a file, will not do.
        if (name.ends_with('/'))
            fs::create_directory(folder + "/" + name);
        else
            Touch(name);
    }
    const PlanResult result = PlanSave(OfferOf(GetParam().entries), folder);
    ASSERT_EQ(result.refusal, PlanRefusal::None) << result.line;
    EXPECT_EQ(result.plan.targets, GetParam().targets);
}

// The number goes before the last extension, so x.tar.gz becomes "x.tar (1).gz"; a leading dot
// starts no extension, and folders take the number at the end, as in "v1.2 (1)". Names claimed
// earlier in the same offer count as taken too: a.txt moves to "a (1).txt", so the offered "a
// (1).txt" becomes "a (1) (1).txt". A partial's name also counts: x will be written through
// x.part, so the offered x.part turns into "x (1).part".
INSTANTIATE_TEST_SUITE_P(
    Cases, Collision,
    testing::Values(
        CollisionCase{"free", {}, {File("a.txt")}, {"a.txt"}},
        CollisionCase{"taken", {"a.txt"}, {File("a.txt")}, {"a (1).txt"}},
        CollisionCase{"taken_twice", {"a.txt", "a (1).txt"}, {File("a.txt")}, {"a (2).txt"}},
        CollisionCase{"another_transfer_s_partial", {"a.txt.part"}, {File("a.txt")}, {"a (1).txt"}},
        CollisionCase{"taken_by_a_folder", {"a.txt/"}, {File("a.txt")}, {"a (1).txt"}},
        CollisionCase{"no_extension", {"README"}, {File("README")}, {"README (1)"}},
        CollisionCase{"hidden_file", {".bashrc"}, {File(".bashrc")}, {".bashrc (1)"}},
        CollisionCase{"last_extension", {"x.tar.gz"}, {File("x.tar.gz")}, {"x.tar (1).gz"}},
        CollisionCase{"folder_keeps_its_tree",
                      {"照片/"},
                      {Folder("照片"), Folder("照片/2024"), File("照片/2024/海.jpg")},
                      {"照片 (1)", "照片 (1)/2024", "照片 (1)/2024/海.jpg"}},
        CollisionCase{"folder_with_a_dot", {"v1.2/"}, {Folder("v1.2")}, {"v1.2 (1)"}},
        CollisionCase{"names_inside_a_new_folder_are_kept", {"a.txt", "f/"}, {Folder("f"), File("f/a.txt")},
                      {"f (1)", "f (1)/a.txt"}},
        CollisionCase{"numbered_name_offered_too",
                      {"a.txt"},
                      {File("a.txt"), File("a (1).txt")},
                      {"a (1).txt", "a (1) (1).txt"}},
        CollisionCase{"file_and_its_partial_s_name", {}, {File("x"), File("x.part")}, {"x", "x (1).part"}}),
    [](const testing::TestParamInfo<CollisionCase> &row) { return std::string(row.param.name); });

// A link in the save folder is a taken name like any other: nothing is
// planned through it, wherever it points, also when it points nowhere.
TEST_F(SavePlanTest, LinksInTheSaveFolderAreNeverFollowed)
{
    const std::string outside = temp.file("outside");
    fs::create_directory(outside);
    // If this link were followed, docs/passwd would land in the folder outside.
    fs::create_directory_symlink(outside, folder + "/docs");
    // A check that follows links, such as fs::exists, reports this dangling one as absent and
    // would call the name free.
    fs::create_symlink(temp.file("nowhere"), folder + "/gone.txt");
    const PlanResult result =
        PlanSave(OfferOf({Folder("docs"), File("docs/passwd"), File("gone.txt")}), folder);
    ASSERT_EQ(result.refusal, PlanRefusal::None);
    EXPECT_EQ(result.plan.targets, (std::vector<std::string>{"docs (1)", "docs (1)/passwd", "gone (1).txt"}));
}

TEST_F(SavePlanTest, PartialsLieBesideTheirFilesAndNeverOnAnotherEntry)
{
    const PlanResult result = PlanSave(
        OfferOf({File("a.iso"), Folder("f"), File("f/x"), File("f/x.part"), File("f/y.part"), File("f/y")}), folder);
    ASSERT_EQ(result.refusal, PlanRefusal::None);
    // The folder f has an empty partial, which keeps the indexes in step with the entries. f/x
    // would use f/x.part, but that is an offered file, so it gets f/x.~1.part. The y pair comes in
    // the opposite order and shows that later entries are considered as well.
    EXPECT_EQ(result.plan.partials,
              (std::vector<std::string>{"a.iso.part", "", "f/x.~1.part", "f/x.part.part", "f/y.part.part",
                                        "f/y.~1.part"}));
}

TEST_F(SavePlanTest, SaveFolderThatIsAFileIsRefused)
{
    Touch("file");
    const PlanResult result = PlanSave(OfferOf({File("a")}), folder + "/file");
    EXPECT_EQ(result.refusal, PlanRefusal::FolderUnusable);
    EXPECT_NE(result.line.find("无法写入"), std::string::npos) << result.line;
}

TEST_F(SavePlanTest, MissingSaveFolderIsPlannedIntoAndLeftToBeMade)
{
    // Two levels are missing, not just the last one.
    const std::string missing = folder + "/新/更新";
    const PlanResult result = PlanSave(OfferOf({File("a")}), missing);
    ASSERT_EQ(result.refusal, PlanRefusal::None) << result.line;
    EXPECT_EQ(result.plan.folder, missing);
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(SavePlanTest, OfferLargerThanTheFreeSpaceIsRefused)
{
    // The path does not exist, yet a figure for it must be known.
    const FreeSpace free = FreeSpaceAt(folder + "/not/yet");
    ASSERT_TRUE(free.known);
    // Keeps free.bytes + 1 within MaxTotalBytes, so that free space is what decides the refusal
    // below.
    ASSERT_LT(free.bytes, OfferLimits::MaxTotalBytes);
    const PlanResult refused = PlanSave(OfferOf({File("big", free.bytes + 1)}), folder);
    EXPECT_EQ(refused.refusal, PlanRefusal::NoSpace);
    EXPECT_NE(refused.line.find("磁盘空间不足"), std::string::npos) << refused.line;
    // Half leaves room for other programs using the disk between the measurement and this call.
    EXPECT_EQ(PlanSave(OfferOf({File("fits", free.bytes / 2)}), folder).refusal, PlanRefusal::None);
}

TEST(ShownName, ControlsAndBrokenBytesShowAsQuestionMarks)
{
    // The line feed, the escape byte and the invalid FF each become one question mark, while "[1m"
    // is ordinary text and stays. The limit is 60 characters: with 61 the first 60 are kept and an
    // ellipsis is added.
    EXPECT_EQ(ShownName("好\n\x1b[1m\xff.txt"), "好??[1m?.txt");
    EXPECT_EQ(ShownName(std::string(61, 'a')), std::string(60, 'a') + "…");
    EXPECT_EQ(ShownName(std::string(60, 'a')), std::string(60, 'a'));
}

struct SizeCase {
    std::uint64_t bytes;
    const char *text;
};

class SizeTextTest : public testing::TestWithParam<SizeCase> {};

// Below 1000 the count is shown whole. Above that, three digits are kept after rounding: 1,536,000
// gives 1.54 MB and 25,400,000 gives 25.4 MB. The unit has to be chosen with rounding in mind:
// 999,999 bytes are 999.999 KB, which would round to 1000 KB, so the text is 1.00 MB.
TEST_P(SizeTextTest, ThreeDigitsInUnitsOfAThousand)
{
    EXPECT_EQ(SizeText(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeTextTest,
                         testing::Values(SizeCase{0, "0 字节"}, SizeCase{999, "999 字节"}, SizeCase{1000, "1.00 KB"},
                                         SizeCase{1'536'000, "1.54 MB"}, SizeCase{999'999, "1.00 MB"},
                                         SizeCase{25'400'000, "25.4 MB"}, SizeCase{2'147'483'648, "2.15 GB"},
                                         SizeCase{5'000'000'000'000, "5.00 TB"}));

} // namespace
