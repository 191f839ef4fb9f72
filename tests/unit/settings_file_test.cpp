/*
 * Checks how settings travel between SettingsVariables and an INI file: ReadSettings fills the
 * variables from the file or from defaults, and WriteSettings merges them back into the text
 * already there. Most tests put exact bytes on disk, read, write, and compare the bytes again,
 * since lines the program does not own must survive. Values are UTF-8 in memory and GB18030 on
 * disk. Reading follows a fixed key order, and a bad integer in a main key ends it there, while
 * the later optional keys fall back instead. The remaining tests use IniFile directly, and check
 * where the settings file and the save folder are looked for.
 */
#include "settings/IniFile.h"
#include "settings/Unit_Ini.h"
#include "tests/unit/xml_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// The default window position is worked out from this screen: a window of 550 by 450 is centred at
// (1024 - 550) / 2 = 237 and (768 - 450) / 2 = 159.
constexpr ScreenSize Xga{1024, 768};

} // namespace

// Stands outside the unnamed namespaces because gtest finds it through the namespace of its
// argument, and that lookup does not enter an unnamed one.
void PrintTo(const SettingsVariables &v, std::ostream *out)
{
    *out << "{" << v.StartupWindowState << ' ' << v.TrackedWindowState << " \"" << v.WindowPos << "\" \"" << v.HotKey
         << "\" " << v.TreeWidth << ' ' << v.TreeHeight << " \"" << v.FontColorText << "\" " << v.IsMessage << ' '
         << v.IsSound << " \"" << v.SoundPath << "\" " << v.isPrivate << ' ' << v.isStayTop << ' ' << v.TeamIndex
         << ' ' << v.FriendIndex << ' ' << v.IsNotify << " \"" << v.SaveFolder << "\" " << v.AutoReceive << "}";
}

namespace {

// What the first exit of a new user writes.
const std::string CreatedFile = "[General Option]\n"
                                "MinimizeAfterStartUp=0\n"
                                "WindowPos=237,159,550,450\n"
                                "HotKey=Ctrl+Alt+Z\n"
                                "TreeWidth=137\n"
                                "TreeHeight=73\n"
                                "FontColor=clBlack\n"
                                "IsMessage=0\n"
                                "IsSound=1\n"
                                "SoundPath=\n"
                                "IsNotify=1\n"
                                "\n"
                                "[Selection Option]\n"
                                "isPrivate=0\n"
                                "isStayTop=0\n"
                                "TeamIndex=0\n"
                                "FriendIndex=0\n";

// What a read without a file gives on the Xga screen. Fields not set here keep the values the
// struct starts with; IsNotify is among them and starts as 1. The colour reads as "0", while the
// text of a first exit has clBlack, so tests that compare with CreatedFile set that themselves.
SettingsVariables Defaults()
{
    SettingsVariables v;
    v.WindowPos = "237,159,550,450";
    v.HotKey = "Ctrl+Alt+Z";
    v.TreeWidth = 137;
    v.TreeHeight = 73;
    v.FontColorText = "0";
    v.IsSound = 1;
    return v;
}

// Each key of the two main sections differs from its default here, so a key that is dropped or
// mixed up shows in a comparison. The negative numbers check the sign, and the sound path has
// Chinese characters and a blank.
SettingsVariables Changed()
{
    SettingsVariables v;
    v.StartupWindowState = 2;
    v.TrackedWindowState = 2;
    v.WindowPos = "-8,20,700,520";
    v.HotKey = "Shift+Alt+F12";
    v.TreeWidth = 200;
    v.TreeHeight = 120;
    v.FontColorText = "$00123456";
    v.IsMessage = 1;
    v.IsSound = 0;
    v.SoundPath = "/home/用户/声音 1.wav";
    v.isPrivate = 1;
    v.isStayTop = 1;
    v.TeamIndex = 2;
    v.FriendIndex = -1;
    v.IsNotify = 0;
    return v;
}

class SettingsFile : public testing::Test {
protected:
    TempFolder folder;
    // Only the folder exists at the start; a test that needs the file writes it first.
    const std::string file = folder.file("Mirelo_Chat.ini");

    // Called without an argument, it also demands that the read succeeds, so a plain Read() is a
    // check in itself. Tests that expect a failure pass a result and judge it themselves. The
    // check is an EXPECT because gtest allows ASSERT only in functions that return void.
    SettingsVariables Read(SettingsReadResult *result = nullptr)
    {
        SettingsVariables v;
        const SettingsReadResult r = ReadSettings(file, v, Xga);
        if (result)
            *result = r;
        else
            EXPECT_TRUE(r.ok) << r.failedKey;
        return v;
    }
};

TEST_F(SettingsFile, WithoutFileEveryKeyHasItsDefaultAndNothingIsWritten)
{
    EXPECT_EQ(Read(), Defaults());
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SettingsFile, FirstExitCreatesAllKeysInOrder)
{
    SettingsVariables v = Defaults();
    v.FontColorText = "clBlack";
    const SettingsWriteResult result = WriteSettings(file, v);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(ReadBytes(file), CreatedFile);
    EXPECT_EQ(fs::directory_iterator(folder.path())->path().filename(), "Mirelo_Chat.ini");
    // Exactly one entry in the folder: no temporary file may be left beside the settings.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsFile, WrittenValuesReadBack)
{
    SettingsVariables v = Changed();
    v.StartupWindowState = 0; // only TrackedWindowState is written
    ASSERT_TRUE(WriteSettings(file, v).ok);
    // The file has one key for the window state. It is written from TrackedWindowState and read
    // into StartupWindowState, so the expected value moves from one field to the other, and the
    // tracked field stays at 0.
    v.StartupWindowState = v.TrackedWindowState;
    v.TrackedWindowState = 0;
    EXPECT_EQ(Read(), v);
    // GB18030 on disk
    EXPECT_NE(ReadBytes(file).find("SoundPath=/home/" + Gbk("用户/声音 1.wav") + "\n"), std::string::npos);
}

TEST_F(SettingsFile, MinimizeAfterStartUpIsWrittenFromTheTrackedState)
{
    SettingsVariables v = Defaults();
    // The two states differ, so the 0 read back can only come from the tracked one.
    v.StartupWindowState = 1;
    v.TrackedWindowState = 0;
    ASSERT_TRUE(WriteSettings(file, v).ok);
    EXPECT_EQ(Read().StartupWindowState, 0);
}

TEST_F(SettingsFile, EmptyTreeWidthStopsTheReadThere)
{
    // An empty integer is an error, not a request for the default. TreeHeight=99 and TeamIndex=3
    // come after it in reading order and must not be taken over.
    const std::string bytes = "[General Option]\nMinimizeAfterStartUp=2\nWindowPos=1,2,300,400\nHotKey=^Q\n"
                              "TreeWidth=\nTreeHeight=99\n[Selection Option]\nTeamIndex=3\n";
    WriteBytes(file, bytes);
    SettingsReadResult result;
    const SettingsVariables v = Read(&result);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failedKey, "TreeWidth");
    // Starts from a bare struct, not from Defaults(): keys after the failure get neither the
    // file's value nor their default, so TreeHeight is not 73.
    SettingsVariables expected;
    expected.StartupWindowState = 2;
    expected.WindowPos = "1,2,300,400";
    expected.HotKey = "^Q";
    EXPECT_EQ(v, expected);
    EXPECT_EQ(ReadBytes(file), bytes);
}

// An empty optional means that the read must fail at this value.
struct IntegerKeyCase {
    std::string value;
    std::optional<std::int32_t> read;
};

class IntegerKey : public SettingsFile, public testing::WithParamInterface<IntegerKeyCase> {};

TEST_P(IntegerKey, FollowsTheIntegerRule)
{
    WriteBytes(file, "[General Option]\nTreeWidth=" + GetParam().value + "\n");
    SettingsReadResult result;
    const SettingsVariables v = Read(&result);
    EXPECT_EQ(result.ok, GetParam().read.has_value());
    // A failed key leaves TreeWidth at its initial 0, not at the default of 137.
    EXPECT_EQ(v.TreeWidth, GetParam().read.value_or(0));
}

// "$" and "0x" both introduce hexadecimal, so $80 is 128 and 0x10 is 16, the latter after its
// quotes are taken off. 4294967296 is 2 to the power of 32 and must fail instead of wrapping round
// to 0. "1 2" fails because the whole text has to be one number.
INSTANTIATE_TEST_SUITE_P(Values, IntegerKey,
                         testing::Values(IntegerKeyCase{"$80", 128}, IntegerKeyCase{"abc", {}},
                                         IntegerKeyCase{"  -5  ", -5}, IntegerKeyCase{"\"0x10\"", 16},
                                         IntegerKeyCase{"4294967296", {}}, IntegerKeyCase{"1 2", {}}));

TEST_F(SettingsFile, NamesMatchWithoutRegardToCase)
{
    WriteBytes(file, "[gENERAL oPTION]\ntreewidth=200\nHOTKEY=alt+a\n[selection option]\nTEAMINDEX=4\n");
    const SettingsVariables v = Read();
    EXPECT_EQ(v.TreeWidth, 200);
    EXPECT_EQ(v.HotKey, "alt+a");
    EXPECT_EQ(v.TeamIndex, 4);
}

TEST_F(SettingsFile, PresentEmptyValueIsEmptyNotTheDefault)
{
    // Text keys differ from integers here: an empty value is accepted. The three blanks of
    // WindowPos are trimmed and leave an empty text as well.
    WriteBytes(file, "[General Option]\nHotKey=\nWindowPos=   \nFontColor=\n");
    const SettingsVariables v = Read();
    EXPECT_EQ(v.HotKey, "");
    EXPECT_EQ(v.WindowPos, "");
    EXPECT_EQ(v.FontColorText, "");
}

TEST_F(SettingsFile, ValuesLoseSurroundingBlanksAndQuotes)
{
    // The first line has blanks around the name, the equals sign and the quoted value, and a
    // carriage return at its end. Quotes come off only as a matching pair, so the value that opens
    // with a double quote and closes with a single one keeps both.
    WriteBytes(file, "[General Option]\n  SoundPath  =  \"/tmp/a b.wav\"  \r\nHotKey='Ctrl+Q'\nWindowPos=\"1,2,3,4'\n");
    const SettingsVariables v = Read();
    EXPECT_EQ(v.SoundPath, "/tmp/a b.wav");
    EXPECT_EQ(v.HotKey, "Ctrl+Q");
    EXPECT_EQ(v.WindowPos, "\"1,2,3,4'");
}

TEST_F(SettingsFile, ValuesAreReadUpTo2047BytesWithoutCuttingACharacter)
{
    WriteBytes(file, "[General Option]\nSoundPath=" + std::string(3000, 'a') + "\nHotKey=" + Gbk(std::string(1500, 'x'))
                         + "\n");
    // Each of these characters takes two bytes in GB18030, so 1024 of them make 2048, one byte
    // over the limit. The cut has to fall back to 1023 characters, 2046 bytes. In memory a
    // character has three bytes of UTF-8, hence 1023 * 3 below.
    std::string chinese;
    for (int i = 0; i < 1024; ++i)
        chinese += "中";
    WriteBytes(file, "[General Option]\nSoundPath=" + std::string(3000, 'a') + "\nHotKey=" + Gbk(chinese) + "\n");
    const SettingsVariables v = Read();
    EXPECT_EQ(v.SoundPath, std::string(2047, 'a'));
    EXPECT_EQ(v.HotKey, chinese.substr(0, 1023 * 3));
}

TEST_F(SettingsFile, WritingKeepsEveryOtherLineByteForByte)
{
    // Mixes what a write has to respect: CRLF line ends, comments, other spellings of known names,
    // an unknown key, a known key in a foreign section, and bytes that are not text.
    const std::string original = "; settings of my chat\r\n"
                                 "\r\n"
                                 "[general OPTION]\r\n"
                                 "# written by hand\r\n"
                                 "TREEWIDTH = 99\r\n"
                                 "Unknown=" + Gbk("保留") + "\r\n"
                                 "HotKey=\r\n"
                                 "\r\n"
                                 "[Other]\r\n"
                                 "TeamIndex=7\r\n"
                                 "\xFF\xFE\x01 binary line\r\n";
    WriteBytes(file, original);
    ASSERT_TRUE(WriteSettings(file, Changed()).ok);
    // Existing keys change in place and keep their spelling and spacing, as "TREEWIDTH = 200"
    // shows. Missing keys follow the last filled line of their section, before its closing blank
    // line. The missing section goes to the end after a new blank line, and the added lines take
    // over the CRLF of the file. TeamIndex=7 belongs to [Other] and must not be mistaken for the
    // one in [Selection Option].
    const std::string expected = "; settings of my chat\r\n"
                                 "\r\n"
                                 "[general OPTION]\r\n"
                                 "# written by hand\r\n"
                                 "TREEWIDTH = 200\r\n"
                                 "Unknown=" + Gbk("保留") + "\r\n"
                                 "HotKey=Shift+Alt+F12\r\n"
                                 "MinimizeAfterStartUp=2\r\n"
                                 "WindowPos=-8,20,700,520\r\n"
                                 "TreeHeight=120\r\n"
                                 "FontColor=$00123456\r\n"
                                 "IsMessage=1\r\n"
                                 "IsSound=0\r\n"
                                 "SoundPath=/home/" + Gbk("用户/声音 1.wav") + "\r\n"
                                 "IsNotify=0\r\n"
                                 "\r\n"
                                 "[Other]\r\n"
                                 "TeamIndex=7\r\n"
                                 "\xFF\xFE\x01 binary line\r\n"
                                 "\r\n"
                                 "[Selection Option]\r\n"
                                 "isPrivate=1\r\n"
                                 "isStayTop=1\r\n"
                                 "TeamIndex=2\r\n"
                                 "FriendIndex=-1\r\n";
    EXPECT_EQ(ReadBytes(file), expected);
    // A second exit changes nothing more.
    ASSERT_TRUE(WriteSettings(file, Changed()).ok);
    // Guards against keys or blank lines piling up with each exit.
    EXPECT_EQ(ReadBytes(file), expected);
}

// The file of a copy that knew no notifications: they are on; a later
// choice is kept in a key of its own.
TEST_F(SettingsFile, NotificationsAreOnUntilTurnedOff)
{
    WriteBytes(file, "[General Option]\nIsSound=0\nSoundPath=\n[Selection Option]\nTeamIndex=1\n");
    SettingsVariables v = Read();
    EXPECT_EQ(v.IsNotify, 1);
    v.IsNotify = 0;
    ASSERT_TRUE(WriteSettings(file, v).ok);
    // The section has no blank line at its end, so the new key comes directly before the next
    // header.
    EXPECT_NE(ReadBytes(file).find("\nIsNotify=0\n[Selection Option]"), std::string::npos) << ReadBytes(file);
    EXPECT_EQ(Read().IsNotify, 0);
}

// The text as it stands in the file and the interval that must result, in seconds.
struct ProbeIntervalCase {
    const char *text;
    std::int32_t seconds;
};

class ProbeInterval : public SettingsFile, public testing::WithParamInterface<ProbeIntervalCase> {};

// Only read: a bad value falls back and never stops the other keys.
TEST_P(ProbeInterval, IsReadFromItsOwnSection)
{
    WriteBytes(file, std::string("[General Option]\nIsSound=0\n[Selection Option]\nTeamIndex=1\n"
                                 "[Network Option]\nProbeIntervalSeconds=")
                         + GetParam().text + "\n");
    // Read() without an argument also requires success, so a bad interval may not count as a
    // failed key.
    SettingsVariables v = Read();
    EXPECT_EQ(v.ProbeIntervalSeconds, GetParam().seconds);
    EXPECT_EQ(v.IsSound, 0);
    ASSERT_TRUE(WriteSettings(file, v).ok);
    const std::string written = ReadBytes(file);
    // The write must leave the text as it was: "abc" stays "abc" and is not replaced by the 180 in
    // use.
    const std::size_t kept = written.find(std::string("[Network Option]\nProbeIntervalSeconds=") + GetParam().text);
    ASSERT_NE(kept, std::string::npos) << written;
    EXPECT_GT(kept, written.find("[Selection Option]")) << written;
}

// Only positive numbers are taken, in decimal or as "$" hexadecimal, where $10 is 16. An empty
// text, zero, a negative number and a word all give 180.
INSTANTIATE_TEST_SUITE_P(Values, ProbeInterval,
                         testing::Values(ProbeIntervalCase{"2", 2}, ProbeIntervalCase{"$10", 16},
                                         ProbeIntervalCase{"", 180}, ProbeIntervalCase{"0", 180},
                                         ProbeIntervalCase{"-5", 180}, ProbeIntervalCase{"abc", 180}));

// Written once set, in a section after the two older copies know; a file
// without ranges stays as it was.
TEST_F(SettingsFile, ExtraRangesGoIntoASectionOfTheirOwn)
{
    SettingsVariables v = Defaults();
    v.FontColorText = "clBlack";
    ASSERT_TRUE(WriteSettings(file, v).ok);
    EXPECT_EQ(ReadBytes(file), CreatedFile);
    v = Read();
    EXPECT_EQ(v.ExtraRanges, "");
    v.ExtraRanges = "10.1.2.0/24;10.1.3.1-10.1.3.9";
    ASSERT_TRUE(WriteSettings(file, v).ok);
    EXPECT_EQ(ReadBytes(file), CreatedFile + "\n[Network Option]\nExtraRanges=10.1.2.0/24;10.1.3.1-10.1.3.9\n");
    EXPECT_EQ(Read().ExtraRanges, v.ExtraRanges);
    // Empty again, but the key is in the file by now. It must be written as empty, because leaving
    // it out of the write would keep the old ranges and bring them back at the next read.
    v.ExtraRanges.clear();
    ASSERT_TRUE(WriteSettings(file, v).ok);
    EXPECT_EQ(Read().ExtraRanges, "");
    EXPECT_NE(ReadBytes(file).find("ExtraRanges=\n"), std::string::npos);
}

// Written once set, after every older section; a file without them stays
// as it was, and one that holds them keeps them when they go back.
TEST_F(SettingsFile, FileOptionsGoIntoASectionOfTheirOwn)
{
    SettingsVariables v = Defaults();
    v.FontColorText = "clBlack";
    ASSERT_TRUE(WriteSettings(file, v).ok);
    EXPECT_EQ(ReadBytes(file), CreatedFile);
    v = Read();
    EXPECT_EQ(v.SaveFolder, "");
    EXPECT_EQ(v.AutoReceive, 0);
    // Sets a network key too, so that the order of both optional sections at the end of the file
    // is fixed.
    v.ExtraRanges = "10.1.2.0/24";
    v.SaveFolder = "/home/用户/收到的文件";
    v.AutoReceive = 1;
    ASSERT_TRUE(WriteSettings(file, v).ok);
    EXPECT_EQ(ReadBytes(file), CreatedFile + "\n[Network Option]\nExtraRanges=10.1.2.0/24\n\n[File Option]\n"
                                             "SaveFolder=/home/" + Gbk("用户/收到的文件") + "\nAutoReceive=1\n");
    EXPECT_EQ(Read(), v);
    // Both values are back at what a new file would leave out, yet they have to be written, since
    // the file still holds the old ones.
    v.SaveFolder.clear();
    v.AutoReceive = 0;
    ASSERT_TRUE(WriteSettings(file, v).ok);
    EXPECT_NE(ReadBytes(file).find("[File Option]\nSaveFolder=\nAutoReceive=0\n"), std::string::npos);
    EXPECT_EQ(Read(), v);
}

TEST_F(SettingsFile, AutoReceiveSetAloneLeavesTheSaveFolderOut)
{
    SettingsVariables v = Defaults();
    // Whether an optional key is written is decided for each key: this one is set, while
    // SaveFolder is empty and not in the file.
    v.AutoReceive = 1;
    ASSERT_TRUE(WriteSettings(file, v).ok);
    const std::string written = ReadBytes(file);
    EXPECT_NE(written.find("[File Option]\nAutoReceive=1\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("SaveFolder"), std::string::npos) << written;
}

struct AutoReceiveCase {
    const char *text;
    std::int32_t value;
};

class AutoReceiveValue : public SettingsFile, public testing::WithParamInterface<AutoReceiveCase> {};

// Written by tests or by hand: only 1 turns it on, and no value stops the
// keys before it from being read.
TEST_P(AutoReceiveValue, OnlyOneTurnsItOn)
{
    WriteBytes(file, std::string("[General Option]\nIsSound=0\n[File Option]\nSaveFolder=/tmp/") + Gbk("收")
                         + "\nAutoReceive="
                         + GetParam().text + "\n");
    // Success is required here as well: unlike TreeWidth, an empty or unreadable AutoReceive does
    // not fail the read.
    const SettingsVariables v = Read();
    EXPECT_EQ(v.AutoReceive, GetParam().value);
    EXPECT_EQ(v.SaveFolder, "/tmp/收");
    EXPECT_EQ(v.IsSound, 0);
}

// The value is compared with 1, not tested for being nonzero, so 2 and -1 stay off. "$1" is
// hexadecimal for 1 and turns it on.
INSTANTIATE_TEST_SUITE_P(Values, AutoReceiveValue,
                         testing::Values(AutoReceiveCase{"1", 1}, AutoReceiveCase{"$1", 1}, AutoReceiveCase{"0", 0},
                                         AutoReceiveCase{"", 0}, AutoReceiveCase{"2", 0}, AutoReceiveCase{"yes", 0},
                                         AutoReceiveCase{"-1", 0}));

TEST(SaveFolder, DefaultIsMireloChatInTheDownloadFolder)
{
    TempFolder folder;
    // The file in which desktops name the user's folders; it is looked up in the folder that
    // XDG_CONFIG_HOME gives.
    WriteBytes(folder.file("user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"" + folder.file("下载") + "\"\n");
    // Keeps the test independent of the real user's configuration.
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1), 0);
    SettingsVariables v;
    EXPECT_EQ(SaveFolderOf(v), folder.file("下载") + "/Mirelo Chat");
    // A folder that is set is used as it is, with no program folder added below it.
    v.SaveFolder = "/media/u盘";
    EXPECT_EQ(SaveFolderOf(v), "/media/u盘");
    // The environment belongs to the whole process, and the temporary folder is gone after this
    // test, so later tests must not see the variable.
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(SettingsFile, RepeatedSectionsAndKeysUseTheFirst)
{
    const std::string original = "[General Option]\nTreeWidth=200\nTreeWidth=300\n"
                                 "[General Option]\nTreeWidth=400\nTreeHeight=99\n";
    WriteBytes(file, original);
    const SettingsVariables v = Read();
    EXPECT_EQ(v.TreeWidth, 200);
    // TreeHeight is only in the repeated section, which is not read, so the default of 73 applies
    // and not 99.
    EXPECT_EQ(v.TreeHeight, 73);
    ASSERT_TRUE(WriteSettings(file, v).ok);
    const std::string written = ReadBytes(file);
    // Cuts out the first section, up to the line break before the next header. The write changes
    // the first TreeWidth, keeps the repeated one, and adds the missing keys here, even
    // TreeHeight, which the second section has.
    EXPECT_EQ(written.substr(0, written.find("\n[") + 1), "[General Option]\nTreeWidth=200\nTreeWidth=300\n"
                                                      "MinimizeAfterStartUp=0\nWindowPos=237,159,550,450\n"
                                                      "HotKey=Ctrl+Alt+Z\nTreeHeight=73\nFontColor=0\nIsMessage=0\n"
                                                      "IsSound=1\nSoundPath=\nIsNotify=1\n");
    EXPECT_NE(written.find("[General Option]\nTreeWidth=400\nTreeHeight=99\n"), std::string::npos);
}

TEST_F(SettingsFile, LastLineWithoutLineBreak)
{
    WriteBytes(file, "[Selection Option]\r\nFriendIndex=3");
    EXPECT_EQ(Read().FriendIndex, 3);
    SettingsVariables v = Defaults();
    v.FriendIndex = 5;
    ASSERT_TRUE(WriteSettings(file, v).ok);
    const std::string written = ReadBytes(file);
    // The last line had no line break, so one must be added before further keys follow, or
    // isPrivate would run on from the 5. It is CRLF, like the only line break in the file.
    EXPECT_TRUE(written.starts_with("[Selection Option]\r\nFriendIndex=5\r\nisPrivate=0\r\n")) << written;
    EXPECT_EQ(Read().FriendIndex, 5);
}

// Damaged files: nothing crashes or hangs, the rules decide what is read,
// and what the program does not own survives a write.
struct DamagedCase {
    const char *name;
    std::string bytes;
    std::int32_t treeWidth; // as read
};

std::ostream &operator<<(std::ostream &out, const DamagedCase &c)
{
    return out << c.name;
}

// Tells which lines a write may change, so that the test does not ask for them back. The match is
// exact, from the start of the line; a key in another spelling or with a NUL inside counts as
// foreign and has to survive.
bool IsKeyOfOurs(const std::string &line)
{
    for (const char *key : {"MinimizeAfterStartUp=", "WindowPos=", "HotKey=", "TreeWidth=", "TreeHeight=", "FontColor=",
                            "IsMessage=", "IsSound=", "SoundPath=", "isPrivate=", "isStayTop=", "TeamIndex=",
                            "FriendIndex=", "IsNotify="}) {
        if (line.starts_with(key))
            return true;
    }
    return false;
}

class DamagedFile : public SettingsFile, public testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFile, ReadsByTheRulesAndKeepsForeignBytes)
{
    const std::string &bytes = GetParam().bytes;
    WriteBytes(file, bytes);
    // Also demands success: damage around the keys must not turn into a failed key.
    const SettingsVariables v = Read();
    EXPECT_EQ(v.TreeWidth, GetParam().treeWidth);
    ASSERT_TRUE(WriteSettings(file, v).ok);
    const std::string written = ReadBytes(file);
    // Every line that is no key of ours is still there, in order.
    std::size_t from = 0;
    // Walks over the original lines, while from marks the end of the previous match in the new
    // text. Searching onward from there proves the order as well as the presence of each line. A
    // carriage return stays part of its line, and a last line without a line break is taken to the
    // end.
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto end = bytes.find('\n', pos);
        const std::string line = bytes.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? bytes.size() : end + 1;
        if (IsKeyOfOurs(line))
            continue;
        const auto found = written.find(line, from);
        ASSERT_NE(found, std::string::npos) << "lost line of " << line.size() << " bytes";
        from = found + line.size();
    }
    // Reading the merged file must give the same values, so the lines that were added did not
    // change how the damaged ones are understood.
    SettingsVariables again;
    EXPECT_TRUE(ReadSettings(file, again, Xga).ok);
    EXPECT_EQ(again, v);
}

using namespace std::string_literals;

// Gives 3 << 20 = 3,145,728 bytes, far beyond the 2047 bytes that are read of a value.
std::string MegabyteLine(char c)
{
    return std::string(3 << 20, c);
}

// Literals with a NUL carry the s suffix, since without it the text would end there. In GB18030
// the second byte of 乚 equals "]" and that of 乕 equals "[": scanned byte by byte, "[乚" would look
// like a section header, and TreeWidth=143 would fall outside [General Option]. Rows that expect
// 137 hold no valid TreeWidth and show the default; in the last one the unclosed bracket opens no
// section, so its key belongs to none.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFile,
    testing::Values(
        DamagedCase{"binary", "\x00\x01\xFF\xFE[\x80]\x00=\x81\n\x7F\x7F\n[General Option]\n"s, 137},
        DamagedCase{"nul in names and values",
                    "[General Option\0]\nTreeWidth=5\n[General Option]\nTree\0Width=6\nTreeWidth=7\n"s,
                    7},
        DamagedCase{"megabyte lines",
                    "[General Option]\n" + MegabyteLine('x') + "\nTreeWidth=140\n" + MegabyteLine('[') + "\n", 140},
        DamagedCase{"megabyte value", "[General Option]\nSoundPath=" + MegabyteLine('y') + "\nTreeWidth=141\n", 141},
        DamagedCase{"invalid gb18030", "[General Option]\n\x81\x30=1\n\xFE\xFF\xA1\nTreeWidth=142\nHotKey=\x81\n", 142},
        DamagedCase{"gb18030 trail bytes look like brackets",
                    "[General Option]\n" + Gbk("[乚") + "\n" + Gbk("乕x]=1") + "\nTreeWidth=143\n", 143},
        DamagedCase{"no final line break", "[General Option]\nTreeWidth=144", 144},
        DamagedCase{"only line breaks", "\n\n\r\n\r\r\n", 137},
        DamagedCase{"keys before any section", "TreeWidth=1\n[General Option]\nTreeWidth=145\n", 145},
        DamagedCase{"section without closing bracket", "[General Option\nTreeWidth=1\n", 137}));

TEST_F(SettingsFile, BlanksAroundNamesDoNotCount)
{
    // Blanks are ignored before and after the brackets, before a key, and inside the brackets next
    // to the name.
    WriteBytes(file, "  [General Option]  \n TreeWidth=150\n[ Selection Option ]\nTeamIndex=5\n");
    const SettingsVariables v = Read();
    EXPECT_EQ(v.TreeWidth, 150);
    EXPECT_EQ(v.TeamIndex, 5);
}

TEST_F(SettingsFile, ReadOnlyFileIsNotWritten)
{
    WriteBytes(file, "[General Option]\nTreeWidth=150\n");
    // The folder stays writable, so a new file could still be put in place of this one; the write
    // has to respect the permissions of the file itself.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const SettingsWriteResult result = WriteSettings(file, Changed());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Unable to write to " + file);
    EXPECT_EQ(ReadBytes(file), "[General Option]\nTreeWidth=150\n");
}

TEST_F(SettingsFile, FailedWriteKeepsTheOldFileWhole)
{
    // The long comment must be kept by a write, so the new text is over 4000 bytes and cannot fit
    // under the limit of 1024 set below. The failure therefore comes while writing, after the old
    // file has been read.
    const std::string old = "[General Option]\nTreeWidth=150\n; " + std::string(4000, 'c') + "\n";
    WriteBytes(file, old);
    {
        // Lives in its own block so that the limit covers just the write and not the checks after
        // it.
        const FileSizeLimit limit(1024);
        EXPECT_EQ(WriteSettings(file, Changed()).error, "Unable to write to " + file);
    }
    EXPECT_EQ(ReadBytes(file), old);
    // The half-written file must be gone too.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsFile, FileThatIsNoPlainFileIsNeitherReadNorReplaced)
{
    // A pipe without a writer would block a plain open for reading, so the kind of the file has to
    // be noticed first. Reading then acts as if there were no file.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(Read(), Defaults());
    EXPECT_EQ(WriteSettings(file, Changed()).error, "Unable to write to " + file);
    EXPECT_TRUE(fs::is_fifo(file));
}

TEST_F(SettingsFile, FileThatCannotBeReadIsNotReplaced)
{
    // A folder in place of the file makes reading its bytes impossible. Defaults are fine for a
    // read, but a write must not go ahead on the belief that the file was empty.
    fs::create_directory(file);
    EXPECT_EQ(Read(), Defaults());
    EXPECT_FALSE(WriteSettings(file, Changed()).ok);
    EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(SettingsFile, MissingFolderIsCreated)
{
    // Both folders above the file are missing, so more than the last level has to be made.
    const std::string nested = folder.file("config/mirelo-chat/Mirelo_Chat.ini");
    ASSERT_TRUE(WriteSettings(nested, Defaults()).ok);
    SettingsVariables v;
    EXPECT_TRUE(ReadSettings(nested, v, Xga).ok);
    EXPECT_EQ(v, Defaults());
}

TEST(IniFileValues, LineBreaksInAValueAreLeftOut)
{
    TempFolder folder;
    IniFile ini(folder.file("x.ini"));
    // Kept as it is, the line break would turn the rest of the value into a TreeWidth line of its
    // own, and a bad one that stops the next read. Only the two line break characters go; the text
    // around them closes up.
    ini.WriteString("S", "K", "a\r\nTreeWidth=abc\nb");
    EXPECT_EQ(ini.Bytes(), "[S]\nK=aTreeWidth=abcb\n");
    // Names are matched without regard to case here too, and a missing key or section gives the
    // default that was passed.
    EXPECT_EQ(ini.ReadString("s", "k", "d"), "aTreeWidth=abcb");
    EXPECT_EQ(ini.ReadString("s", "missing", "d"), "d");
    EXPECT_EQ(ini.ReadString("missing", "k", "d"), "d");
}

TEST(IniFileValues, BlanksAndQuotesAtTheEndsReadBackAsWritten)
{
    TempFolder folder;
    IniFile ini(folder.file("x.ini"));
    // Reading trims blanks and takes off one pair of quotes, so a write has to add quotes wherever
    // an end would be lost: a value already in quotes needs a second pair. Each turn replaces the
    // value of the same key.
    for (const std::string value : {" /tmp/a b.wav ", "\"quoted\"", "'x'", "\"", "a\"b", "\t", ""}) {
        ini.WriteString("S", "K", value);
        EXPECT_EQ(ini.ReadString("S", "K", "d"), value);
    }
    ini.WriteString("S", "K", "plain value");
    // Blanks inside the value are no reason for quotes; only the ends matter, as the padded value
    // below shows.
    EXPECT_EQ(ini.Bytes(), "[S]\nK=plain value\n");
    ini.WriteString("S", "K", " padded");
    EXPECT_EQ(ini.Bytes(), "[S]\nK=\" padded\"\n");
}

TEST(IniFileValues, NewSectionAfterABlankLineGetsNoSecondOne)
{
    TempFolder folder;
    // The file already ends with a blank line, which serves as the gap before the new section.
    WriteBytes(folder.file("x.ini"), "[A]\nk=1\n\n");
    IniFile ini(folder.file("x.ini"));
    ini.WriteString("B", "k", "2");
    EXPECT_EQ(ini.Bytes(), "[A]\nk=1\n\n[B]\nk=2\n");
}

// The program folder exists and can be written; the user folder is only a path until a test makes
// it.
class SettingsLocation : public testing::Test {
protected:
    TempFolder folder;
    std::string program = folder.file("program");
    std::string user = folder.file("user");

    void SetUp() override { fs::create_directory(program); }
};

TEST_F(SettingsLocation, BesideTheProgram)
{
    // The file does not exist yet: the result is also the place where it will be created.
    EXPECT_EQ(LocateSettingsFile(program, user), program + "/Mirelo_Chat.ini");
}

TEST_F(SettingsLocation, ExistingFileMatchesWithoutRegardToCase)
{
    WriteBytes(program + "/mirelo_chat.INI", "");
    EXPECT_EQ(LocateSettingsFile(program, user), program + "/mirelo_chat.INI");
    // With both spellings present, the exact one wins.
    WriteBytes(program + "/Mirelo_Chat.ini", "");
    EXPECT_EQ(LocateSettingsFile(program, user), program + "/Mirelo_Chat.ini");
}

TEST_F(SettingsLocation, FolderWithTheNameIsNoSettingsFile)
{
    // The name matches apart from case, but a folder cannot hold settings, so the search goes on
    // to the normal name.
    fs::create_directory(program + "/MIRELO_CHAT.INI");
    EXPECT_EQ(LocateSettingsFile(program, user), program + "/Mirelo_Chat.ini");
}

TEST_F(SettingsLocation, UserFolderWhenTheProgramFolderCannotBeWritten)
{
    // A missing program folder counts as one that cannot be written. The user folder does not
    // exist yet either, and its path is returned all the same.
    EXPECT_EQ(LocateSettingsFile(folder.file("not-there"), user), user + "/Mirelo_Chat.ini");
    fs::create_directory(user);
    // The search without regard to case applies in the user folder as well.
    WriteBytes(user + "/MIRELO_chat.ini", "");
    EXPECT_EQ(LocateSettingsFile(folder.file("not-there"), user), user + "/MIRELO_chat.ini");
}

} // namespace
