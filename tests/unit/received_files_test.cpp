/*
 * Exercises how a received file reaches the disk. SaveFolderHandle opens the save folder,
 * PartialFile collects bytes under a ".part" name inside it, and Finish gives the result its final
 * name or Discard drops it. Failures come back as errno values, which WriteFailureLine turns into
 * a line for the user. FileHasher covers the bytes already held, so a resumed transfer can be
 * checked as a whole.
 */
#include "link/transfer/ReceivedFiles.h"
#include "tests/unit/xml_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class ReceivedFilesTest : public testing::Test {
protected:
    TempFolder temp;
    // Built from temp, so it has to stay declared after it.
    const std::string folder = temp.file("保存");
    std::optional<SaveFolderHandle> handle;

    void SetUp() override
    {
        int error = 0;
        // Open has to make the folder: the tests write into it without creating it themselves.
        handle = SaveFolderHandle::Open(folder + "/新", error);
        ASSERT_TRUE(handle) << error;
    }
    std::string In(const std::string &name) const { return folder + "/新/" + name; }

    // Target is relative to the save folder; the partial gets the same name with ".part" added.
    std::optional<PartialFile> Open(const std::string &target, std::uint64_t size, int &error) const
    {
        return PartialFile::Open(*handle, target, target + ".part", size, error);
    }
};

struct HeldCase {
    const char *name;
    std::optional<std::string> held; // the partial's bytes before, if there is one
    std::uint64_t size;
    // Where the transfer goes on: 3 when "abc" of 10 bytes is there, 0 when 12 bytes are held for
    // a file of 10.
    std::uint64_t offset;
};

void PrintTo(const HeldCase &c, std::ostream *out)
{
    *out << c.name;
}

class HeldBytes : public ReceivedFilesTest, public testing::WithParamInterface<HeldCase> {};

// The resume offset is what the partial holds, unless it cannot belong to the file.
TEST_P(HeldBytes, GiveTheResumeOffset)
{
    if (GetParam().held)
        WriteBytes(In("a.bin.part"), *GetParam().held);
    int error = 0;
    const std::optional<PartialFile> file = Open("a.bin", GetParam().size, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->Offset(), GetParam().offset);
    // The size on disk has to match the offset too: a partial that is too long is emptied on
    // opening, or its old bytes would remain behind the new ones.
    EXPECT_EQ(fs::file_size(In("a.bin.part")), GetParam().offset);
    FileHasher held;
    ASSERT_EQ(file->HashHeld(held), 0);
    FileHasher expected;
    // Only the bytes up to the offset count. For the partial that was too long this hashes
    // nothing, the same as for an absent one.
    expected.Update(GetParam().held.value_or("").data(), GetParam().offset);
    EXPECT_EQ(held.Digest(), expected.Digest());
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldBytes,
                         testing::Values(HeldCase{"none", std::nullopt, 10, 0}, HeldCase{"empty", "", 10, 0},
                                         HeldCase{"part", "abc", 10, 3}, HeldCase{"whole", "0123456789", 10, 10},
                                         HeldCase{"longer_than_the_file", "0123456789ab", 10, 0},
                                         HeldCase{"empty_file", std::nullopt, 0, 0}),
                         [](const testing::TestParamInfo<HeldCase> &row) { return std::string(row.param.name); });

TEST_F(ReceivedFilesTest, AppendedFileGetsItsFinalNameWhenFinished)
{
    int error = 0;
    std::optional<PartialFile> file = Open("报告.pdf", 6, error);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->Append("abc", 3), 0);
    ASSERT_EQ(file->Append("def", 3), 0);
    // Read through the path while the file is still open, so appended bytes must have left the
    // program before Finish.
    EXPECT_EQ(ReadBytes(In("报告.pdf.part")), "abcdef");
    ASSERT_EQ(file->Finish(), 0);
    EXPECT_EQ(ReadBytes(In("报告.pdf")), "abcdef");
    EXPECT_FALSE(fs::exists(In("报告.pdf.part")));
}

// A file that took the final name meanwhile is never replaced; the partial stays.
TEST_F(ReceivedFilesTest, FinishNeverReplacesAFile)
{
    int error = 0;
    std::optional<PartialFile> file = Open("a.txt", 3, error);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->Append("new", 3), 0);
    // Written after Open, so a check made on opening cannot notice it; Finish itself has to
    // refuse.
    WriteBytes(In("a.txt"), "theirs");
    EXPECT_EQ(file->Finish(), EEXIST);
    EXPECT_EQ(ReadBytes(In("a.txt")), "theirs");
    EXPECT_EQ(ReadBytes(In("a.txt.part")), "new");
    // The user has to learn that the data is still there under the ".part" name.
    EXPECT_NE(WriteFailureLine("a.txt", EEXIST).find(".part"), std::string::npos);
}

TEST_F(ReceivedFilesTest, DiscardRemovesThePartial)
{
    int error = 0;
    std::optional<PartialFile> file = Open("a.txt", 3, error);
    ASSERT_TRUE(file);
    file->Discard();
    EXPECT_TRUE(fs::is_empty(folder + "/新"));
}

// What stands in a partial's place and is no plain file is refused, not
// followed or waited on.
TEST_F(ReceivedFilesTest, PartialThatIsNoPlainFileIsRefused)
{
    const std::string outside = temp.file("outside.txt");
    WriteBytes(outside, "keep");
    fs::create_symlink(outside, In("link.part"));
    // Opening a pipe normally waits for its other end, so a wrong way of opening would hang the
    // test here.
    ASSERT_EQ(mkfifo(In("pipe.part").c_str(), 0600), 0);
    fs::create_directory(In("dir.part"));
    for (const char *name : {"link", "pipe", "dir"}) {
        int error = 0;
        // "keep" is four bytes long, so by its size alone the link's target would pass for a
        // complete partial. What refuses it is its kind.
        EXPECT_FALSE(Open(name, 4, error)) << name;
        EXPECT_NE(error, 0) << name;
    }
    EXPECT_EQ(ReadBytes(outside), "keep");
}

// A folder on the way that became a link after the plan leads nowhere.
TEST_F(ReceivedFilesTest, LinkedFolderOnTheWayIsNotEntered)
{
    const std::string outside = temp.file("outside");
    fs::create_directory(outside);
    ASSERT_EQ(handle->MakeFolder("夹"), 0);
    ASSERT_EQ(handle->MakeFolder("夹/子"), 0);
    // Swaps the folder just made for a link, while the handle stays open.
    fs::remove(In("夹/子"));
    fs::create_directory_symlink(outside, In("夹/子"));
    int error = 0;
    EXPECT_FALSE(Open("夹/子/x", 1, error));
    EXPECT_EQ(error, ENOTDIR);
    // As the last step of the path the link is refused with any error; as a step on the way,
    // below, it gives ENOTDIR.
    EXPECT_NE(handle->MakeFolder("夹/子"), 0);
    EXPECT_EQ(handle->MakeFolder("夹/子/更深"), ENOTDIR);
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ReceivedFilesTest, FoldersAreMadeOnceAndKept)
{
    ASSERT_EQ(handle->MakeFolder("夹"), 0);
    WriteBytes(In("夹/已有"), "x");
    // A folder that exists already counts as success, and its content stays. A plain file of that
    // name gives ENOTDIR.
    EXPECT_EQ(handle->MakeFolder("夹"), 0);
    EXPECT_TRUE(fs::exists(In("夹/已有")));
    WriteBytes(In("文件"), "x");
    EXPECT_EQ(handle->MakeFolder("文件"), ENOTDIR);
    EXPECT_TRUE(handle->Holds("夹/已有"));
    EXPECT_FALSE(handle->Holds("夹/没有"));
}

TEST_F(ReceivedFilesTest, SaveFolderThatCannotBeMadeGivesItsError)
{
    // A plain file stands where the parent folder would be, so nothing can be made below it.
    WriteBytes(temp.file("file"), "x");
    int error = 0;
    EXPECT_FALSE(SaveFolderHandle::Open(temp.file("file") + "/sub", error));
    EXPECT_NE(error, 0);
}

struct FailureCase {
    int error;
    const char *words;
};

class FailureLine : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureLine, SaysWhatHappenedAndNamesTheFileSafely)
{
    // The line break in the name must come out as "?", or the name would split the message in two.
    const std::string line = WriteFailureLine("a\nb.iso", GetParam().error);
    EXPECT_NE(line.find(GetParam().words), std::string::npos) << line;
    EXPECT_NE(line.find("a?b.iso"), std::string::npos) << line;
}

// ENOSPC is listed twice because a row checks one piece of text: the reason, then the mention of
// the partial.
INSTANTIATE_TEST_SUITE_P(Errors, FailureLine,
                         testing::Values(FailureCase{ENOSPC, "磁盘已满"}, FailureCase{EDQUOT, "磁盘已满"},
                                         FailureCase{ENOSPC, ".part"}, FailureCase{EROFS, "没有权限"},
                                         FailureCase{EIO, "失败"}));

TEST(FileHash, DigestIsXxh3Of128BitsInItsCanonicalForm)
{
    FileHasher hasher;
    // The digest of no data at all. Taking it does not end the hashing: the "a" added next gives
    // the same digest as after a Reset.
    EXPECT_EQ(DigestText(hasher.Digest()), "99aa06d3014798d86001c324468d497f");
    hasher.Update("a", 1);
    const FileDigest whole = hasher.Digest();
    hasher.Reset();
    // An empty update must leave the digest as it was.
    hasher.Update("", 0);
    hasher.Update("a", 1);
    EXPECT_EQ(hasher.Digest(), whole);
    EXPECT_EQ(DigestText(whole), "a96faf705af16834e6c632b61e964e1f");
}

} // namespace
