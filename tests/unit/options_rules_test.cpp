/*
 * Drives OptionsRules, the logic behind the options dialog, against a fake view, fake settings and
 * fake hotkey registration, with a real folder for the sound files. A test prepares the settings,
 * calls Open to fill the view, changes view fields as a user would, and then leaves a page with
 * PageCtrChanging or confirms with Button_OkClick. Leaving a page checks it and may already change
 * the registered hotkey; the other settings are expected to change on a successful OK. Results are
 * read back from settings, hotkeys and view.infos, the messages shown to the user.
 */
#include "desktop_fakes.h"
#include "settings/OptionsRules.h"
#include "settings/Unit_Ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The same keys in two forms: the 16-bit word that settings and view hold, with the letter in the
// low byte (Z gives 0xC05A, X gives 0xC058), and below it the key and modifier pair that is
// registered. Both forms must change together.
constexpr std::uint16_t CtrlAltZ = 0x4000 | 0x8000 | 'Z';
constexpr std::uint16_t CtrlAltX = 0x4000 | 0x8000 | 'X';
constexpr HotKeyCombination Z{'Z', 3};
constexpr HotKeyCombination X{'X', 3};

// Compared whole with view.infos, so these must match the texts of the dialog to the character.
const std::string Taken = "该快捷键正在被其他应用程序使用，请重新设置！";
const std::string NoFile = "请输入提示用的声音文件！";
const std::string NotWav = "不是有效的WAV文件！";
const std::string Missing = "文件不存在！";

// A program folder with Sound/Alter.WAV and a few other files.
class ProgramFolder {
public:
    ProgramFolder()
    {
        // The process id keeps test programs that run at the same time out of each other's folder.
        path = fs::temp_directory_path() / ("mirelo-options-" + std::to_string(::getpid()));
        fs::create_directories(path / "Sound");
        // A folder whose name passes the WAV name check, to show that a matching name alone is not
        // enough.
        fs::create_directories(path / "folder.wav");
        // ding.wav and Ding.Wav are two files on a case-sensitive file system. The content is four
        // bytes only, so a path counts as valid here by its name and by being a file, not by
        // holding sound.
        for (const char *name : {"Sound/Alter.WAV", "ding.wav", "Ding.Wav", "ding.wave", "dingwav"})
            std::ofstream(path / name) << "RIFF";
    }
    ~ProgramFolder() { fs::remove_all(path); }

    std::string File(const std::string &name) const { return (path / name).string(); }

    fs::path path;
};

class OptionsRulesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The settings must be in place before RegisterStored, which registers the combination it
        // finds there; every test therefore starts with Z registered and a valid sound path.
        settings.hotKey = CtrlAltZ;
        settings.isSound = true;
        settings.soundPath = folder.File("ding.wav");
        hotKey.RegisterStored();
    }

    // The user opens the dialog.
    void Open() { rules.Fill(); }

    // The order of these members matters: hotKey refers to hotkeys and settings, and rules refers
    // to view, settings and hotKey and takes the folder's path, so each must be built before its
    // user and destroyed after it.
    ProgramFolder folder;
    FakeHotkeys hotkeys;
    FakeSettings settings;
    FakeOptionsView view;
    GlobalHotKey hotKey{hotkeys, settings};
    OptionsRules rules{view, settings, hotKey, folder.path.string()};
};

// One row of the options dialog's state table.
struct DialogRow {
    std::string name;
    // Combinations another program holds; registering one of them is refused.
    std::vector<HotKeyCombination> taken;
    // What the user does after the dialog opened; returns the last result.
    std::function<bool(OptionsRules &, FakeOptionsView &)> does;
    bool result;
    std::uint16_t hotKeyAfter;
    std::vector<HotKeyCombination> registeredAfter;
    // True when OK got through, because the test switches the sound off in the view and that
    // reaches the settings only with OK.
    bool soundChanged;
    std::vector<std::string> infos;
};

// Lets gtest name a failing row; the std::function inside has no readable form.
std::ostream &operator<<(std::ostream &os, const DialogRow &row)
{
    return os << row.name;
}

class OptionsStateTable : public OptionsRulesTest, public testing::WithParamInterface<DialogRow> {};

TEST_P(OptionsStateTable, SettingsAndRegistration)
{
    const DialogRow &row = GetParam();
    // Filled after SetUp has registered Z, so only the tries made by the row itself can be
    // refused.
    for (const HotKeyCombination &c : row.taken)
        hotkeys.taken.insert({c.vk, c.modifiers});
    Open();
    // The user also turns the sound off on the sound page.
    view.soundChecked = false;

    // Must run before the checks below, which look at the state it leaves behind.
    EXPECT_EQ(row.does(rules, view), row.result);
    EXPECT_EQ(settings.hotKey, row.hotKeyAfter);
    EXPECT_EQ(hotkeys.Combinations(), row.registeredAfter);
    EXPECT_EQ(settings.isSound, !row.soundChanged);
    EXPECT_EQ(view.infos, row.infos);
}

bool LeavePage0With(OptionsRules &rules, FakeOptionsView &view, std::uint16_t shortcut)
{
    view.hotKey = shortcut;
    return rules.PageCtrChanging(0);
}

// Each row gives the action, its result, the stored word, the registered pairs, whether the sound
// setting changed, and the messages. Leaving page 0 with X registers X at once, but the stored
// word stays Z until OK; leaving it with an empty field stores 0 at once. A refused X leaves
// nothing registered, since Z is given up before X is tried.
INSTANTIATE_TEST_SUITE_P(
    Settings, OptionsStateTable,
    testing::Values(
        DialogRow{"ok_both_pages_valid",
                  {},
                  [](OptionsRules &r, FakeOptionsView &v) {
                      // OK without leaving page 0 first: it checks that page itself, so X replaces
                      // Z in both the settings and the registration.
                      v.hotKey = CtrlAltX;
                      return r.Button_OkClick();
                  },
                  true,
                  CtrlAltX,
                  {X},
                  true,
                  {}},
        DialogRow{"ok_with_empty_control",
                  {},
                  [](OptionsRules &r, FakeOptionsView &v) {
                      // 0 is the empty field. It is a valid choice, meaning no hotkey, and so Z is
                      // released and nothing takes its place.
                      v.hotKey = 0;
                      return r.Button_OkClick();
                  },
                  true,
                  0,
                  {},
                  true,
                  {}},
        // HotKey is emptied at once; cancelling afterwards changes nothing more.
        DialogRow{"leave_page0_empty_then_cancel",
                  {},
                  [](OptionsRules &r, FakeOptionsView &v) { return LeavePage0With(r, v, 0); },
                  true,
                  0,
                  {},
                  false,
                  {}},
        DialogRow{"leave_page0_with_combination_then_cancel",
                  {},
                  [](OptionsRules &r, FakeOptionsView &v) { return LeavePage0With(r, v, CtrlAltX); },
                  true,
                  CtrlAltZ,
                  {X},
                  false,
                  {}},
        DialogRow{"leave_page0_with_combination_then_close_image",
                  {},
                  [](OptionsRules &r, FakeOptionsView &v) {
                      LeavePage0With(r, v, CtrlAltX);
                      // Registers the stored Z again but does not release X, so the row expects
                      // both pairs while the stored word never changed.
                      r.RestoreHotKey();
                      return true;
                  },
                  true,
                  CtrlAltZ,
                  {X, Z},
                  false,
                  {}},
        DialogRow{"refused_combination_then_cancel",
                  {X},
                  [](OptionsRules &r, FakeOptionsView &v) { return LeavePage0With(r, v, CtrlAltX); },
                  false,
                  CtrlAltZ,
                  {},
                  false,
                  {Taken}},
        DialogRow{"refused_combination_on_ok",
                  {X},
                  [](OptionsRules &r, FakeOptionsView &v) {
                      // The refusal on the hotkey page stops OK before anything is stored: the
                      // sound setting stays on although the view has it off.
                      v.hotKey = CtrlAltX;
                      return r.Button_OkClick();
                  },
                  false,
                  CtrlAltZ,
                  {},
                  false,
                  {Taken}}),
    [](const auto &p) { return p.param.name; });

TEST_F(OptionsRulesTest, RefusalShowsTheStoredCombinationAgainAndTheNextTryRegistersIt)
{
    hotkeys.taken.insert({'X', 3});
    Open();
    view.hotKey = CtrlAltX;
    EXPECT_FALSE(rules.PageCtrChanging(0));
    // The refused X is gone from the field, so the second try below works on Z without the user
    // typing anything.
    EXPECT_EQ(view.hotKey, CtrlAltZ);
    // Keeps the combination last tried, even though its registration failed.
    EXPECT_EQ(settings.registered, X);
    EXPECT_TRUE(rules.PageCtrChanging(0));
    EXPECT_EQ(hotkeys.Combinations(), std::vector<HotKeyCombination>{Z});
}

// A Wayland session without the portal's shortcuts: no key is "taken by
// another program", the user gets through, and HotKey stays for X11.
TEST_F(OptionsRulesTest, WithoutGlobalHotKeysTheStoredKeyStaysAndTheDialogCloses)
{
    // Must be set before Open, because Fill passes the availability on to the view.
    hotkeys.available = false;
    Open();
    EXPECT_FALSE(view.hotKeyAvailable);
    view.hotKey = CtrlAltX;
    EXPECT_TRUE(rules.PageCtrChanging(0));
    // With hotkeys available an empty field would store 0; here even that leaves the stored word
    // alone.
    view.hotKey = 0;
    EXPECT_TRUE(rules.PageCtrChanging(0));
    EXPECT_TRUE(rules.Button_OkClick());
    EXPECT_EQ(settings.hotKey, CtrlAltZ);
    EXPECT_TRUE(view.infos.empty());
}

TEST_F(OptionsRulesTest, FillTakesTheSettingsAndStartsOnTheHotkeyPage)
{
    // With the sound off the path is still shown, but its field is disabled.
    settings.isSound = false;
    Open();
    EXPECT_FALSE(view.soundChecked);
    EXPECT_FALSE(view.pathEnabled);
    EXPECT_EQ(view.path, folder.File("ding.wav"));
    EXPECT_EQ(view.hotKey, CtrlAltZ);
    EXPECT_EQ(view.page, 0);

    view.soundChecked = true;
    // The fake check box triggers nothing by itself, so the test calls the handler that enables
    // the path field.
    rules.CheckSoundClick();
    EXPECT_TRUE(view.pathEnabled);
}

TEST_F(OptionsRulesTest, EmptySoundPathProposesTheSoundFolderFile)
{
    settings.soundPath.clear();
    Open();
    // The proposal is built from the program folder given to the constructor of OptionsRules.
    EXPECT_EQ(view.path, folder.File("Sound/Alter.WAV"));
    EXPECT_TRUE(view.pathEnabled);
}

TEST_F(OptionsRulesTest, MissingProposedFileThenEmptyField)
{
    settings.soundPath.clear();
    // Each test has its own ProgramFolder, so removing the file does not disturb the others.
    fs::remove(folder.path / "Sound/Alter.WAV");
    Open();
    // The first OK finds the proposed file missing and empties the field; the second therefore
    // fails for another reason, the empty field. That gives the two different messages in this
    // order.
    EXPECT_FALSE(rules.Button_OkClick());
    EXPECT_EQ(view.path, "");
    EXPECT_FALSE(rules.Button_OkClick());
    EXPECT_EQ(view.infos, (std::vector<std::string>{Missing, NoFile}));
}

// With the sound off the path is stored as the field holds it, unchecked.
TEST_F(OptionsRulesTest, SoundOffStoresTheFieldWithoutCheck)
{
    settings.soundPath.clear();
    Open();
    view.soundChecked = false;
    // No such file exists; with the sound on, the same path would be refused as missing.
    view.path = folder.File("gone.wav");
    EXPECT_TRUE(rules.Button_OkClick());
    EXPECT_FALSE(settings.isSound);
    EXPECT_EQ(settings.soundPath, folder.File("gone.wav"));
    EXPECT_TRUE(view.infos.empty());
}

// File names are relative to the program folder; an empty one stands for an empty setting.
struct ProposalCase {
    std::string name;
    std::string stored; // the sound path before the dialog opened
    bool soundOn;
    std::string storedAfter;
};

std::ostream &operator<<(std::ostream &os, const ProposalCase &c)
{
    return os << c.name;
}

class ProposedSound : public OptionsRulesTest, public testing::WithParamInterface<ProposalCase> {};

TEST_P(ProposedSound, IsNotStoredAsTheUsersChoice)
{
    // The empty case is kept apart because File("") would give the folder's own path with a slash,
    // not an empty setting.
    settings.soundPath = GetParam().stored.empty() ? "" : folder.File(GetParam().stored);
    Open();
    view.soundChecked = GetParam().soundOn;
    EXPECT_TRUE(rules.Button_OkClick());
    EXPECT_EQ(settings.soundPath, GetParam().storedAfter.empty() ? "" : folder.File(GetParam().storedAfter));
}

// In the first two cases the field shows Sound/Alter.WAV only as a proposal, so OK leaves the
// setting empty whether the sound is on or off. In the third the same path was already stored and
// must survive, which means that a path equal to the proposal cannot simply be dropped.
INSTANTIATE_TEST_SUITE_P(Settings, ProposedSound,
                         testing::Values(ProposalCase{"none_chosen_sound_on", "", true, ""},
                                         ProposalCase{"none_chosen_sound_off", "", false, ""},
                                         ProposalCase{"chosen_before", "Sound/Alter.WAV", true, "Sound/Alter.WAV"},
                                         ProposalCase{"other_file", "ding.wav", true, "ding.wav"}),
                         [](const auto &row) { return row.param.name; });

// OK runs the hotkey page again first: a failing sound page leaves the new
// combination registered while HotKey keeps the old one.
TEST_F(OptionsRulesTest, OkOnSoundPageRegistersBeforeTheSoundCheck)
{
    Open();
    view.hotKey = CtrlAltX;
    view.soundChecked = true;
    // Fails the sound page, as the name does not end in "wav", after the hotkey page has already
    // passed.
    view.path = folder.File("ding.mp3");
    EXPECT_FALSE(rules.Button_OkClick());
    EXPECT_EQ(hotkeys.Combinations(), std::vector<HotKeyCombination>{X});
    EXPECT_EQ(settings.hotKey, CtrlAltZ);
    EXPECT_EQ(settings.soundPath, folder.File("ding.wav"));
}

TEST_F(OptionsRulesTest, OkStoresTheSoundPage)
{
    Open();
    view.soundChecked = true;
    view.path = folder.File("Ding.Wav");
    EXPECT_TRUE(rules.Button_OkClick());
    EXPECT_TRUE(settings.isSound);
    // The path keeps the letter case in which it was entered, although the name check ignores
    // case.
    EXPECT_EQ(settings.soundPath, folder.File("Ding.Wav"));
}

TEST_F(OptionsRulesTest, NotificationsTravelBetweenSettingsAndCheckBox)
{
    // Both directions are run so that a value stuck at true or false cannot pass. The second turn
    // also shows that the same rules object can fill the view again after an OK.
    for (const bool on : {false, true}) {
        settings.isNotify = on;
        Open();
        EXPECT_EQ(view.notifyChecked, on);
        view.notifyChecked = !on;
        EXPECT_TRUE(rules.Button_OkClick());
        EXPECT_EQ(settings.isNotify, !on);
    }
}

// The LAN page shows one range a line; the settings keep them joined by ";".
TEST_F(OptionsRulesTest, RangesTravelBetweenSettingsAndPage)
{
    settings.extraRanges = "10.1.2.0/24;10.1.3.1-10.1.3.9";
    Open();
    EXPECT_EQ(view.ranges, "10.1.2.0/24\n10.1.3.1-10.1.3.9");
    // Spaces around a range and empty lines are dropped, so one clean range is stored with no
    // stray ";".
    view.ranges = " 10.1.4.0/24 \n\n";
    EXPECT_TRUE(rules.PageCtrChanging(2));
    EXPECT_TRUE(rules.Button_OkClick());
    EXPECT_EQ(settings.extraRanges, "10.1.4.0/24");
    EXPECT_TRUE(view.infos.empty());
}

struct BadRangesCase {
    const char *name;
    const char *ranges;
    // Part of the message, enough to tell the two reasons apart.
    const char *message;
};

class BadRanges : public OptionsRulesTest, public testing::WithParamInterface<BadRangesCase> {};

TEST_P(BadRanges, AreRefusedWithAMessageAndNotStored)
{
    settings.extraRanges = "10.1.2.0/24";
    Open();
    view.ranges = GetParam().ranges;
    EXPECT_FALSE(rules.PageCtrChanging(2));
    // OK repeats the check, so a page that could not be left cannot be stored this way either.
    // Each refusal shows one message, which makes the two counted below.
    EXPECT_FALSE(rules.Button_OkClick());
    EXPECT_EQ(settings.extraRanges, "10.1.2.0/24");
    ASSERT_EQ(view.infos.size(), 2U);
    EXPECT_NE(view.infos[0].find(GetParam().message), std::string::npos) << view.infos[0];
}

// In TooMany the first range alone is 4096 addresses; the /24 adds 256 more and goes over the
// limit. The limit is thus on the sum, not on a single range. In NoRange one bad line refuses the
// whole field, and the message names that line.
INSTANTIATE_TEST_SUITE_P(Cases, BadRanges,
                         testing::Values(BadRangesCase{"NoRange", "10.1.2.0/24\nabc", "无效的地址范围：abc"},
                                         BadRangesCase{"TooMany", "10.1.0.0/20\n10.2.0.0/24", "最多 4096 个地址"}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(OptionsRulesTest, CancelKeepsTheNotificationSetting)
{
    Open();
    view.notifyChecked = false;
    // Passes because the sound page holds the valid ding.wav from SetUp. Leaving the page only
    // checks it; without OK the cleared check box is not stored.
    EXPECT_TRUE(rules.PageCtrChanging(1));
    EXPECT_TRUE(settings.isNotify);
}

struct WavCase {
    std::string name;
    std::string file; // in the program folder; empty for the empty field
    std::string info; // empty when the page is valid
};

std::ostream &operator<<(std::ostream &os, const WavCase &c)
{
    return os << c.name;
}

class SoundPageCases : public OptionsRulesTest, public testing::WithParamInterface<WavCase> {};

TEST_P(SoundPageCases, LeavingTheSoundPage)
{
    const WavCase &c = GetParam();
    Open();
    view.soundChecked = true;
    view.path = c.file.empty() ? "" : folder.File(c.file);
    // A valid path must stay untouched, while a refused one is cleared, so the field is remembered
    // before the check.
    const std::string before = view.path;

    EXPECT_EQ(rules.PageCtrChanging(1), c.info.empty());
    if (c.info.empty()) {
        EXPECT_TRUE(view.infos.empty());
        EXPECT_EQ(view.path, before);
    } else {
        EXPECT_EQ(view.infos, std::vector<std::string>{c.info});
        EXPECT_EQ(view.path, "");
    }
}

// The name is checked before the file: "ding.wave" exists but ends in "ave", so it is no WAV,
// while "gone.wav" passes the name check and is then missing. A folder counts as missing because
// only a file will do.
INSTANTIATE_TEST_SUITE_P(Settings, SoundPageCases,
                         testing::Values(WavCase{"lower_case", "ding.wav", ""},
                                         WavCase{"upper_case", "Sound/Alter.WAV", ""},
                                         WavCase{"mixed_case", "Ding.Wav", ""},
                                         // the name check wants only the last three characters
                                         WavCase{"no_dot", "dingwav", ""},
                                         WavCase{"wave", "ding.wave", NotWav},
                                         WavCase{"gone", "gone.wav", Missing},
                                         WavCase{"folder", "folder.wav", Missing},
                                         WavCase{"empty", "", NoFile}),
                         [](const auto &p) { return p.param.name; });

TEST_F(OptionsRulesTest, ShortPathFailsTheNameCheck)
{
    Open();
    view.soundChecked = true;
    // Two characters, fewer than the three the name check compares; it must be refused without
    // reading before the start of the text.
    view.path = "wa";
    EXPECT_FALSE(rules.CheckWavFile());
    EXPECT_EQ(view.infos, std::vector<std::string>{NotWav});
}

TEST_F(OptionsRulesTest, SoundOffLeavesThePageWhateverThePath)
{
    Open();
    view.soundChecked = false;
    view.path = "nonsense";
    EXPECT_TRUE(rules.PageCtrChanging(1));
    // Unlike a refused path, one that was not checked stays in the field.
    EXPECT_EQ(view.path, "nonsense");
}

} // namespace

struct FilePageCase {
    const char *name;
    std::string stored;    // SaveFolder as the settings hold it
    std::string typed;     // what the page holds at 确定; empty: left as shown
    std::string expected;  // SaveFolder after 确定
};

class FilePageTable : public OptionsRulesTest, public testing::WithParamInterface<FilePageCase> {};

// The default folder shown for an empty setting is not the user's choice:
// it stays unwritten. AutoReceive goes both ways.
TEST_P(FilePageTable, SaveFolderAndAutoReceive)
{
    settings.saveFolder = GetParam().stored;
    settings.autoReceive = false;
    Open();
    // An empty setting is shown as the default folder, so the view never starts with an empty
    // field in these cases.
    EXPECT_EQ(view.saveFolder, GetParam().stored.empty() ? DefaultSaveFolder() : GetParam().stored);
    EXPECT_FALSE(view.autoReceive);
    if (!GetParam().typed.empty())
        view.saveFolder = GetParam().typed;
    view.autoReceive = true;
    EXPECT_TRUE(rules.Button_OkClick());
    EXPECT_EQ(settings.saveFolder, GetParam().expected);
    EXPECT_TRUE(settings.autoReceive);
}

// The default is left unwritten only while the setting is empty and the field untouched. Once
// another folder is stored, changing the field to the default is a real choice and is written, as
// the last case shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilePageTable,
    testing::Values(FilePageCase{"DefaultLeftAsShown", "", "", ""},
                    FilePageCase{"DefaultChosen", "", "/srv/收件", "/srv/收件"},
                    FilePageCase{"ChosenKept", "/srv/收件", "", "/srv/收件"},
                    FilePageCase{"ChosenChangedToTheDefault", "/srv/收件", DefaultSaveFolder(), DefaultSaveFolder()}),
    [](const auto &param) { return std::string(param.param.name); });
