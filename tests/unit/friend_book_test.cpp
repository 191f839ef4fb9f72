/*
 * Drives FriendBook through its view interface and a real friend file in a temporary folder, then
 * compares three things: what the view shows, what it was asked, and what is on disk. FakeView
 * holds the tree and the list, records messages and prompts, and gives scripted answers. A usual
 * test writes a file, starts the book, clicks a group, sets an answer and calls one command. The
 * file is read back with a separate XmlDocument, so the checks do not rely on the book's own
 * memory.
 */
#include "contacts/FriendBook.h"
#include "tests/unit/xml_test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Answers for AskYesNo. A delete goes ahead on Yes; No and Closed both leave things as they were.
constexpr int Yes = 6;
constexpr int No = 7;
constexpr int Closed = 2;

// Shown when the friend file is gone after a good start; the book then also asks the window to
// close.
const std::string MissingFileMessage = "找不到必须的文件，请重新启动应用程序！";

// Tree, list and boxes of the main window, with scripted answers.
class FakeView : public ContactsView {
public:
    // What the input box was asked with, kept so that a test can check the wording.
    struct Prompt {
        std::string caption;
        std::string prompt;
        std::string defaultValue;
    };

    // The tree and the list as the user would see them. An index of -1 means that nothing is
    // selected.
    std::vector<std::string> groups;
    int selectedGroup = -1;
    std::vector<std::string> friends;
    int selectedFriend = -1;
    bool listFocused = false;

    // Everything the book said or asked, in order; tests also count these to prove that a problem
    // is told once.
    std::vector<std::string> infos;
    std::vector<std::string> questions;
    std::vector<Prompt> prompts;
    // Yes is the default, so a test that sets no answer confirms each question.
    int answerYesNo = Yes;
    std::optional<std::string> answerInput; // nothing: Cancel
    int closeRequests = 0;

    std::vector<std::string> GroupNodeTexts() const override { return groups; }
    int SelectedGroupIndex() const override { return selectedGroup; }
    void AddGroupNode(const std::string &text) override { groups.push_back(text); }
    void DeleteSelectedGroupNode() override
    {
        // Needs a selected node: with -1 the iterator would lie before the first element. The book
        // therefore has to check the selection before it calls this.
        groups.erase(groups.begin() + selectedGroup);
        selectedGroup = -1;
    }
    // With nothing selected, at() throws, so a rename without a selection fails the test instead
    // of writing to a wrong place.
    void SetSelectedGroupNodeText(const std::string &text) override { groups.at(selectedGroup) = text; }

    std::vector<std::string> FriendEntries() const override { return friends; }
    int SelectedFriendIndex() const override { return selectedFriend; }
    void ClearFriends() override
    {
        friends.clear();
        selectedFriend = -1;
    }
    void AppendFriend(const std::string &entry) override { friends.push_back(entry); }
    void DeleteSelectedFriend() override
    {
        friends.erase(friends.begin() + selectedFriend);
        selectedFriend = -1;
    }
    void SelectFriend(int index) override { selectedFriend = index; }
    void FocusFriends() override { listFocused = true; }

    void ShowInfo(const std::string &text) override { infos.push_back(text); }
    int AskYesNo(const std::string &text) override
    {
        questions.push_back(text);
        return answerYesNo;
    }
    bool InputBoxText(const std::string &caption, const std::string &prompt, const std::string &defaultValue,
                      std::string &value) override
    {
        prompts.push_back({caption, prompt, defaultValue});
        // A cancelled box still leaves the default text in value, so only the return value tells
        // Cancel from an empty answer.
        value = defaultValue;
        if (!answerInput)
            return false;
        value = *answerInput;
        return true;
    }
    void CloseMainWindow() override { ++closeRequests; }

    // Moves the selection only, as the first half of a click; an unknown name selects nothing. The
    // book learns of it when one of its handlers runs.
    void SelectGroup(const std::string &name)
    {
        const auto it = std::find(groups.begin(), groups.end(), name);
        selectedGroup = it == groups.end() ? -1 : static_cast<int>(it - groups.begin());
    }
};

// The first line of a default file as the book writes it, also used for the files the tests
// prepare.
const std::string Declaration = "<?xml version=\"1.0\" encoding=\"gb2312\" standalone=\"yes\"?>\n";

// A friend file written as Windows writes it: GBK bytes under "gb2312".
std::string GbkFriendFile(const std::string &body)
{
    // The declaration is plain ASCII, the same bytes in GBK, so only the body needs converting.
    return Declaration + Gbk("<Friend>" + body + "</Friend>");
}

// The starting point of many tests. 朋友 has tree index 1 and three members, the two default groups
// stand around it, and the member 大家 appears in two groups.
const std::string ThreeGroups = "<大家><Person name=\"大家\"/><Person name=\"host-1\"/></大家>"
                                "<朋友><Person name=\"大家\"/><Person name=\"10.0.0.2\"/><Person name=\"pc-b\"/></朋友>"
                                "<黑名单><Person name=\"10.0.0.9\"/></黑名单>";

class FriendBookTest : public ::testing::Test {
protected:
    void WriteFriendFile(const std::string &body) { WriteBytes(path, GbkFriendFile(body)); }
    std::string FileBytes() const { return ReadBytes(path); }

    // Starts with body as the friend file, as the main window does.
    void Start(const std::string &body)
    {
        WriteFriendFile(body);
        book.LoadGroups();
        book.LoadBlackList();
    }

    // The handler reads the selection from the view, so the selection has to be set first.
    void Click(const std::string &group)
    {
        view.SelectGroup(group);
        book.TreeV_TeamClick();
    }

    // Groups in file order with the names of their members.
    std::vector<std::pair<std::string, std::vector<std::string>>> FileGroups()
    {
        // Loads the file again from disk, so a change that stayed in memory does not show up here.
        XmlDocument doc;
        doc.LoadFromFile(path);
        std::vector<std::pair<std::string, std::vector<std::string>>> groups;
        for (XmlNode group = doc.DocumentElement().ChildNodes().First(); group; group = group.NextSibling()) {
            groups.emplace_back(group.NodeName(), std::vector<std::string> {});
            // A member without a name becomes "(none)", which keeps it visible in a comparison.
            for (XmlNode member = group.ChildNodes().First(); member; member = member.NextSibling())
                groups.back().second.push_back(member.Attributes("name").value_or("(none)"));
        }
        return groups;
    }

    // A missing group and a group without members both give an empty list; to tell them apart, use
    // FileGroups.
    std::vector<std::string> FileMembers(const std::string &group)
    {
        for (auto &[name, members] : FileGroups()) {
            if (name == group)
                return members;
        }
        return {};
    }

    std::vector<std::string> KeptFiles() const
    {
        std::vector<std::string> kept;
        for (const auto &entry : fs::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("Friend.dat.bad-"))
                kept.push_back(name);
        }
        // The order of a directory listing is not defined, so the names are sorted to be
        // comparable.
        std::sort(kept.begin(), kept.end());
        return kept;
    }

    // Members are built in this order and each needs those before it: path comes from folder, and
    // book takes view and path. They are destroyed in reverse, so the book goes before its view.
    TempFolder folder;
    std::string path = folder.file("Friend.dat");
    FakeView view;
    FriendBook book {view, "host-1", path};
};

using Names = std::vector<std::string>;

// ---- the friend file at start ----

class DefaultFileTest : public FriendBookTest, public ::testing::WithParamInterface<const char *> {};

// The computer name is the changing part. One value is full of markup characters, which must be
// escaped in the file and read back unchanged, and one is empty and still makes a member.
TEST_P(DefaultFileTest, FirstStartWritesTheDefaultFile)
{
    const std::string computerName = GetParam();
    // The fixture's own book is already tied to "host-1", so this test builds another with the
    // name from the row.
    FriendBook fresh(view, computerName, path);
    // An entry left from before must be gone after the start.
    view.friends = {"stale"};
    fresh.LoadGroups();
    fresh.LoadBlackList();

    const std::string bytes = FileBytes();
    EXPECT_TRUE(bytes.starts_with(Declaration)) << bytes;
    EXPECT_NE(bytes.find("\xB4\xF3\xBC\xD2"), std::string::npos) << "大家 in GB2312";
    EXPECT_NE(bytes.find("\xBA\xDA\xC3\xFB\xB5\xA5"), std::string::npos) << "黑名单 in GB2312";
    EXPECT_EQ(FileGroups(), (std::vector<std::pair<std::string, Names>> {{"大家", {"大家", computerName}}, {"黑名单", {}}}));
    EXPECT_EQ(view.groups, (Names {"大家", "黑名单"}));
    EXPECT_TRUE(view.friends.empty());
    EXPECT_EQ(fresh.blackListText(), "");
    EXPECT_TRUE(view.infos.empty());
    EXPECT_EQ(view.closeRequests, 0);
}

INSTANTIATE_TEST_SUITE_P(ComputerNames, DefaultFileTest, ::testing::Values("host-1", "a<b&c\"d'e>f", ""));

TEST_F(FriendBookTest, DefaultFileHoldsThePlainComputerName)
{
    book.LoadGroups();
    // Looks at the raw bytes, since a parser would also accept other spellings of the same
    // attribute.
    EXPECT_NE(FileBytes().find("<Person name=\"host-1\"/>"), std::string::npos) << FileBytes();
}

TEST_F(FriendBookTest, GroupsShowInFileOrderAndTheTreeIsNotCleared)
{
    // Groups are appended to the tree, so loading twice into one view would list them twice.
    view.groups = {"earlier"};
    Start(ThreeGroups);
    EXPECT_EQ(view.groups, (Names {"earlier", "大家", "朋友", "黑名单"}));
}

TEST_F(FriendBookTest, GbkFileLoadsAndRoundTrips)
{
    // 镕 and 堃 are in GBK but not in GB2312, although the file declares "gb2312". Reading it
    // strictly by its declaration would fail on these names.
    Start("<大家><Person name=\"大家\"/></大家><镕组><Person name=\"大家\"/><Person name=\"王堃\"/></镕组><黑名单/>");
    EXPECT_EQ(view.groups, (Names {"大家", "镕组", "黑名单"}));
    Click("镕组");
    EXPECT_EQ(view.friends, (Names {"大家", "王堃"}));

    // Adding a friend forces a save, so the checks below look at what the book wrote and not at
    // the prepared file.
    view.answerInput = "10.0.0.3";
    book.N_AddFClick();
    const std::string bytes = FileBytes();
    EXPECT_TRUE(bytes.starts_with(Declaration)) << bytes;
    EXPECT_NE(bytes.find(Gbk("<镕组>")), std::string::npos);
    EXPECT_NE(bytes.find(Gbk("王堃")), std::string::npos);
    EXPECT_EQ(FileMembers("镕组"), (Names {"大家", "王堃", "10.0.0.3"}));
}

// declared and iconv are separate because a UTF-16 file declares just "UTF-16" and shows its byte
// order by the mark, while the converter has to be told LE or BE.
struct EncodingCase {
    const char *label;
    std::string declared; // the declaration's encoding name
    const char *iconv;    // how the bytes are made
    std::string mark;     // byte-order mark in front
    std::string group;    // a group name the encoding can carry
};

std::ostream &operator<<(std::ostream &os, const EncodingCase &c)
{
    return os << c.label;
}

class DeclaredEncodingTest : public FriendBookTest, public ::testing::WithParamInterface<EncodingCase> {};

// text in the encoding. UTF-7 as mail programs write it: markup characters
// direct (iconv would write "<" in base64), other runs in base64.
std::string Encoded(const char *encoding, const std::string &text)
{
    if (std::string_view(encoding) != "UTF-7")
        return Iconv(encoding, "UTF-8", text);
    std::string out;
    // Each round takes the longest run that is all ASCII or all non-ASCII. The bytes of a
    // non-ASCII UTF-8 character are all 0x80 or higher, so a run cannot split one: "<朋友>" gives
    // "<", the six bytes of 朋友, and ">".
    for (std::size_t pos = 0; pos < text.size();) {
        const bool ascii = static_cast<unsigned char>(text[pos]) < 0x80;
        std::size_t end = pos;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) < 0x80) == ascii)
            ++end;
        const std::string run = text.substr(pos, end - pos);
        out += ascii ? run : Iconv("UTF-7", "UTF-8", run);
        pos = end;
    }
    return out;
}

// A file another tool wrote in its own encoding loads, and the first save
// writes the program's own form, which holds any group name.
TEST_P(DeclaredEncodingTest, LoadsAndIsSavedInTheProgramsOwnForm)
{
    const EncodingCase &c = GetParam();
    // 大家 as character references: every encoding carries those.
    const std::string text = "<?xml version=\"1.0\" encoding=\"" + c.declared + "\"?>\n<Friend><" + c.group
                           + "><Person name=\"&#x5927;&#x5BB6;\"/><Person name=\"pc-b\"/></" + c.group
                           + "><Empty/></Friend>";
    WriteBytes(path, c.mark + Encoded(c.iconv, text));
    book.LoadGroups();
    book.LoadBlackList();
    // The file has no 黑名单 group. Loading the black list must accept that without a message and
    // without adding the group.
    EXPECT_EQ(view.groups, (Names {c.group, "Empty"}));
    Click(c.group);
    EXPECT_EQ(view.friends, (Names {"大家", "pc-b"}));

    // beyond GB2312 (堃) and beyond the Basic Multilingual Plane (𠀀)
    view.answerInput = "堃𠀀组";
    book.N_AddClick();
    EXPECT_EQ(view.infos, Names {});
    EXPECT_EQ(view.closeRequests, 0);
    // The encoding name has become "gb2312", but there is no standalone part because the loaded
    // file had none.
    EXPECT_TRUE(FileBytes().starts_with("<?xml version=\"1.0\" encoding=\"gb2312\"?>\n")) << FileBytes();
    const std::vector<std::pair<std::string, Names>> tree = {
        {c.group, {"大家", "pc-b"}}, {"Empty", {}}, {"堃𠀀组", {"大家", "host-1"}}};
    EXPECT_EQ(FileGroups(), tree);

    // A second book with a view of its own reads the saved file, which proves that names beyond
    // GB2312 survive writing and reading. No kept file means that the book did not take its own
    // output for damage.
    FakeView restartedView;
    FriendBook restarted(restartedView, "host-1", path);
    restarted.LoadGroups();
    EXPECT_EQ(restartedView.groups, (Names {c.group, "Empty", "堃𠀀组"}));
    EXPECT_TRUE(restartedView.infos.empty());
    EXPECT_TRUE(KeptFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, DeclaredEncodingTest,
    ::testing::Values(EncodingCase {"us_ascii", "US-ASCII", "ASCII", "", "Team"},
                      EncodingCase {"iso_8859_1", "ISO-8859-1", "ISO-8859-1", "", "Équipe"},
                      EncodingCase {"utf_8", "UTF-8", "UTF-8", "", "朋友𠀀"},
                      EncodingCase {"utf_8_bom", "UTF-8", "UTF-8", "\xEF\xBB\xBF", "朋友𠀀"},
                      EncodingCase {"utf_16le_bom", "UTF-16", "UTF-16LE", "\xFF\xFE", "朋友𠀀"},
                      EncodingCase {"utf_16be_bom", "UTF-16", "UTF-16BE", "\xFE\xFF", "朋友𠀀"},
                      EncodingCase {"utf_7", "UTF-7", "UTF-7", "", "朋友𠀀"},
                      EncodingCase {"gbk", "GBK", "GBK", "", "朋友镕"},
                      EncodingCase {"gb18030", "GB18030", "GB18030", "", "朋友𠀀"},
                      EncodingCase {"gb2312", "GB2312", "GB2312", "", "朋友"}),
    [](const auto &row) { return std::string(row.param.label); });

// text is the expected joined form with a "*" in front of each member, so an empty group gives an
// empty text.
struct BlackListCase {
    const char *label;
    std::string body;
    std::string text;
};

class BlackListTest : public FriendBookTest, public ::testing::WithParamInterface<BlackListCase> {};

TEST_P(BlackListTest, TextJoinsTheMembersInFileOrder)
{
    Start(GetParam().body);
    EXPECT_EQ(book.blackListText(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Members, BlackListTest,
    ::testing::Values(BlackListCase {"none", "<大家/><黑名单/>", ""},
                      BlackListCase {"one", "<大家/><黑名单><Person name=\"10.0.0.5\"/></黑名单>", "*10.0.0.5"},
                      BlackListCase {"three",
                                     "<大家/><黑名单><Person name=\"10.0.0.5\"/><Person name=\"10.0.0.7\"/>"
                                     "<Person name=\"pc-x\"/></黑名单>",
                                     "*10.0.0.5*10.0.0.7*pc-x"},
                      BlackListCase {"missing_group", "<大家><Person name=\"10.0.0.5\"/></大家>", ""}),
    [](const auto &row) { return std::string(row.param.label); });

TEST_F(FriendBookTest, OnlyExactBlacklistMembersAreDropped)
{
    Start("<大家/><黑名单><Person name=\"192.168.0.12\"/><Person name=\"10.1.1.1\"/></黑名单>");
    EXPECT_TRUE(book.IsBlacklisted("192.168.0.12"));
    EXPECT_TRUE(book.IsBlacklisted("10.1.1.1"));
    for (const char *other : {"192.168.0.1", "92.168.0.12", "192.168.0.123", "*192.168.0.12", "", "10.1.1.1*"})
        EXPECT_FALSE(book.IsBlacklisted(other)) << other;
}

TEST_F(FriendBookTest, HandEditedFileSkipsCommentsTextAndNamelessMembers)
{
    // Comments, loose text and elements without a name are passed over. The element's own name
    // does not matter, so Other with a name counts as a member.
    Start("<!-- mine -->text<大家><Person name=\"大家\"/><!-- x --><Person/>loose<Other name=\"pc-o\"/></大家>"
          "<黑名单><Person/><Person name=\"10.0.0.5\"/></黑名单>");
    EXPECT_EQ(view.groups, (Names {"大家", "黑名单"}));
    EXPECT_EQ(book.blackListText(), "*10.0.0.5");
    Click("大家");
    EXPECT_EQ(view.friends, (Names {"大家", "pc-o"}));
    EXPECT_TRUE(view.infos.empty());
}

TEST_F(FriendBookTest, AllMembersLeaveOutTheBlacklistAndNeverAsk)
{
    Start(ThreeGroups);
    EXPECT_EQ(book.AllMembers(), (Names {"大家", "host-1", "大家", "10.0.0.2", "pc-b"}));
    // With the file gone this query gives an empty list and stays silent, whereas a click on a
    // group in the same state shows a message and closes the window.
    fs::remove(path);
    EXPECT_TRUE(book.AllMembers().empty());
    EXPECT_TRUE(view.infos.empty());
    EXPECT_EQ(view.closeRequests, 0);
}

TEST_F(FriendBookTest, FoundPeersJoinTheSelectedGroupOnce)
{
    Start(ThreeGroups);
    // No group is selected yet, so there is nowhere to add and nothing is returned.
    EXPECT_TRUE(book.AddToSelectedGroup({"10.0.0.7"}).empty());
    Click("朋友");
    view.selectedFriend = 1;
    EXPECT_EQ(book.AddToSelectedGroup({"10.0.0.2", "10.0.0.7", "10.0.0.7", "10.0.0.8"}),
              (Names {"10.0.0.7", "10.0.0.8"}));
    EXPECT_EQ(FileMembers("朋友"), (Names {"大家", "10.0.0.2", "pc-b", "10.0.0.7", "10.0.0.8"}));
    EXPECT_EQ(view.friends, (Names {"大家", "10.0.0.2", "pc-b", "10.0.0.7", "10.0.0.8"}));
    // Reloading the list must not move the user's selection.
    EXPECT_EQ(view.selectedFriend, 1);
    EXPECT_TRUE(book.AddToSelectedGroup({"10.0.0.8"}).empty());
    EXPECT_EQ(FileMembers("朋友").size(), 5U);
}

TEST_F(FriendBookTest, IllFormedFileIsKeptAsideAndReplaced)
{
    // The Person element is not closed, so the end tags do not match and the file is not
    // well-formed XML.
    const std::string damaged = Declaration + Gbk("<Friend><大家><Person name=\"pc\"></Friend>");
    WriteBytes(path, damaged);
    book.LoadGroups();
    book.LoadBlackList();

    const Names kept = KeptFiles();
    ASSERT_EQ(kept.size(), 1U);
    // The damaged file must be kept byte for byte, and the message has to name the copy so that
    // the user can find it.
    EXPECT_EQ(ReadBytes(folder.file(kept[0])), damaged);
    ASSERT_EQ(view.infos.size(), 1U);
    EXPECT_NE(view.infos[0].find(kept[0]), std::string::npos) << view.infos[0];
    EXPECT_EQ(view.groups, (Names {"大家", "黑名单"}));
    EXPECT_EQ(FileMembers("大家"), (Names {"大家", "host-1"}));
    EXPECT_EQ(view.closeRequests, 0);

    // The second book uses the same view, so an unchanged count of messages shows that the
    // replacement file loaded without complaint.
    FriendBook restarted(view, "host-1", path);
    restarted.LoadGroups();
    EXPECT_EQ(view.infos.size(), 1U);
    EXPECT_EQ(KeptFiles().size(), 1U);
}

// A run killed while it saved left its new file beside the friend file.
TEST_F(FriendBookTest, TheStartRemovesWhatADeadRunsSaveLeft)
{
    const pid_t dead = fork();
    // _exit ends the child at once, without running the exit handlers it inherited from the test
    // program.
    if (dead == 0)
        _exit(0);
    // Collects the child, so that its process number no longer belongs to any process, not even a
    // finished one waiting for its parent.
    waitpid(dead, nullptr, 0);
    // The name holds the process number of the run that wrote it. The file of a finished process
    // is removed, while one with the number of this live process must stay.
    const std::string left = path + ".tmp-" + std::to_string(dead) + "-0";
    const std::string ours = path + ".tmp-" + std::to_string(getpid()) + "-0";
    WriteBytes(left, Declaration + Gbk("<Friend><大"));
    WriteBytes(ours, Declaration);
    Start(ThreeGroups);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(ours));
    EXPECT_EQ(view.groups, (Names {"大家", "朋友", "黑名单"}));
}

TEST_F(FriendBookTest, KeptFilesAreNeverOverwritten)
{
    // Occupy the names of this second and the next ones.
    const std::time_t now = std::time(nullptr);
    Names occupied;
    // Three names are taken, for now and the next two seconds, so the clock may tick during the
    // test and the book still meets an occupied name.
    for (int offset = 0; offset < 3; ++offset) {
        const std::time_t when = now + offset;
        std::tm local {};
        localtime_r(&when, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        occupied.push_back(std::string("Friend.dat.bad-") + stamp);
        WriteBytes(folder.file(occupied.back()), "older " + std::to_string(offset));
    }
    WriteBytes(path, "not xml");
    book.LoadGroups();

    for (int offset = 0; offset < 3; ++offset)
        EXPECT_EQ(ReadBytes(folder.file(occupied[offset])), "older " + std::to_string(offset));
    const Names kept = KeptFiles();
    // Three older files and the new one. A result of three would mean that one was overwritten or
    // that nothing was kept.
    ASSERT_EQ(kept.size(), 4U);
    // The new name is not known beforehand, so it is found as the one that was not occupied.
    const auto fresh = std::find_if(kept.begin(), kept.end(), [&](const std::string &name) {
        return std::find(occupied.begin(), occupied.end(), name) == occupied.end();
    });
    ASSERT_NE(fresh, kept.end());
    EXPECT_EQ(ReadBytes(folder.file(*fresh)), "not xml");
}

// ---- friend file failure ----

struct UnwritableCase {
    // prepare makes a place where writing fails and returns the path to use; reason is the part of
    // the message that must explain this failure.
    const char *label;
    std::function<std::string(const TempFolder &)> prepare; // returns the friend file path
    bool needsNonRoot;
    std::string reason;
};

class UnwritableTest : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableTest, DefaultFileThatCannotBeWrittenIsToldAndKeptInMemory)
{
    if (GetParam().needsNonRoot && geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    TempFolder folder;
    FakeView view;
    const std::string path = GetParam().prepare(folder);
    // The path comes from the row, so this test builds its own folder, view and book and does not
    // use the fixture.
    FriendBook book(view, "host-1", path);
    book.LoadGroups();
    book.LoadBlackList();
    ASSERT_EQ(view.infos.size(), 1U);
    EXPECT_TRUE(view.infos[0].starts_with("好友文件无法保存：")) << view.infos[0];
    EXPECT_NE(view.infos[0].find(fs::absolute(path).string()), std::string::npos) << view.infos[0];
    EXPECT_NE(view.infos[0].find(GetParam().reason), std::string::npos) << view.infos[0];
    EXPECT_EQ(view.closeRequests, 0);
    EXPECT_EQ(view.groups, (Names {"大家", "黑名单"}));
    view.SelectGroup("大家");
    // No file was ever written here, yet the click works: while changes are unsaved, the book
    // shows what it holds in memory.
    book.TreeV_TeamClick();
    EXPECT_EQ(view.friends, (Names {"大家", "host-1"}));
    EXPECT_EQ(view.infos.size(), 1U) << "told once";
    // A value is the failure, and nullopt means that everything is on disk. The default groups are
    // still waiting to be written.
    EXPECT_TRUE(book.SaveUnsavedChanges().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Places, UnwritableTest,
    ::testing::Values(UnwritableCase {"read_only_folder",
                                      [](const TempFolder &folder) {
                                          // The folder can be listed and entered, but no file can
                                          // be created in it.
                                          fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
                                          return folder.file("Friend.dat");
                                      },
                                      true, "没有写入权限"},
                      UnwritableCase {"missing_folder", [](const TempFolder &folder) { return folder.file("gone/Friend.dat"); },
                                      false, "文件夹不存在"}),
    [](const auto &row) { return std::string(row.param.label); });

TEST_F(FriendBookTest, FileLostBetweenCommandsClosesTheWindow)
{
    Start(ThreeGroups);
    // Start has left nothing unsaved, so the click goes to the file and finds it missing. The book
    // does not quietly make a new one here, as it does at the start.
    fs::remove(path);
    Click("朋友");
    EXPECT_EQ(view.infos, (Names {MissingFileMessage}));
    EXPECT_EQ(view.closeRequests, 1);
    EXPECT_TRUE(view.friends.empty());
}

TEST_F(FriendBookTest, ChangesThatCannotBeWrittenStayInMemoryUntilAWriteSucceeds)
{
    // A hundred members of at least 25 bytes each make the file larger than 2500 bytes, far above
    // the limit of 512 set below.
    std::string many;
    for (int i = 0; i < 100; ++i)
        many += "<Person name=\"10.0.1." + std::to_string(i) + "\"/>";
    Start("<大家>" + many + "</大家><黑名单/>");
    const std::string before = FileBytes();
    Click("大家");
    view.selectedFriend = 0;
    {
        // The limit holds until the end of this block, so all three saves inside fail and the
        // later one can succeed.
        const FileSizeLimit limit(512);
        view.answerInput = "10.0.2.1";
        book.N_AddFClick();
        view.answerInput = "同事";
        book.N_AddClick();
        EXPECT_TRUE(book.SaveUnsavedChanges().has_value());
    }
    ASSERT_EQ(view.infos.size(), 1U) << "told once";
    EXPECT_TRUE(view.infos[0].starts_with("好友文件无法保存：")) << view.infos[0];
    EXPECT_NE(view.infos[0].find(fs::absolute(path).string()), std::string::npos) << view.infos[0];
    EXPECT_EQ(view.closeRequests, 0);
    // A failed save must leave the earlier file as it was, and the single directory entry checked
    // next shows that no half-written file stays beside it.
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), 1);
    EXPECT_EQ(view.friends.back(), "10.0.2.1");
    EXPECT_EQ(view.groups, (Names {"大家", "黑名单", "同事"}));
    Click("大家");
    EXPECT_EQ(view.friends.back(), "10.0.2.1") << "the book in memory is shown";

    // The next write takes every change along.
    EXPECT_EQ(book.SaveUnsavedChanges(), std::nullopt);
    EXPECT_EQ(FileMembers("大家").back(), "10.0.2.1");
    EXPECT_EQ(FileMembers("同事"), (Names {"大家", "host-1"}));
    // With nothing left to save, the call again reports success.
    EXPECT_EQ(book.SaveUnsavedChanges(), std::nullopt);
    EXPECT_EQ(view.infos.size(), 1U);
}

// ---- refusals of the group and friend commands ----

struct RefusalCase {
    // command is a pointer to the FriendBook method under test, so one test body can serve all the
    // commands.
    const char *label;
    std::string group;                 // selected before the command
    int friendIndex;                   // selected entry of its list
    std::optional<std::string> answer; // of the input dialog
    void (FriendBook::*command)();
    std::string message;
};

class RefusalTest : public FriendBookTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ShowsItsMessageAndChangesNothing)
{
    const RefusalCase &c = GetParam();
    Start(ThreeGroups);
    Click(c.group);
    view.selectedFriend = c.friendIndex;
    view.answerInput = c.answer;
    const std::string before = FileBytes();
    // A copy of the whole view, taken after the setup, to compare with once the command has run.
    const FakeView untouched = view;

    (book.*c.command)();

    EXPECT_EQ(view.infos, (Names {c.message}));
    // The refusal has to come before any confirmation, so no question may have been asked.
    EXPECT_TRUE(view.questions.empty());
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(view.groups, untouched.groups);
    EXPECT_EQ(view.selectedGroup, untouched.selectedGroup);
    EXPECT_EQ(view.friends, untouched.friends);
    EXPECT_EQ(view.closeRequests, 0);
}

// The texts are compared exactly: the messages for a used or invalid name end in "！" for a rename
// and without it for a new group. "rename_same" shows that a group's own name counts as used.
// Entry 0 cannot be deleted in any group tried, not even in 黑名单, where it is an ordinary address.
INSTANTIATE_TEST_SUITE_P(
    Messages, RefusalTest,
    ::testing::Values(
        RefusalCase {"add_cancelled", "朋友", 0, std::nullopt, &FriendBook::N_AddClick, "组名不能为空！"},
        RefusalCase {"add_empty", "朋友", 0, "", &FriendBook::N_AddClick, "组名不能为空！"},
        RefusalCase {"add_used", "朋友", 0, "大家", &FriendBook::N_AddClick, "你已经使用过 '大家' 这个组名"},
        RefusalCase {"add_digit", "朋友", 0, "1组", &FriendBook::N_AddClick, "不能使用 '1组' 这个组名"},
        RefusalCase {"add_blank", "朋友", 0, "my group", &FriendBook::N_AddClick, "不能使用 'my group' 这个组名"},
        RefusalCase {"add_slash", "朋友", 0, "a/b", &FriendBook::N_AddClick, "不能使用 'a/b' 这个组名"},
        RefusalCase {"delete_everyone", "大家", 0, "x", &FriendBook::N_DelClick, "不能删除该默认组！"},
        RefusalCase {"delete_blacklist", "黑名单", 0, "x", &FriendBook::N_DelClick, "不能删除该默认组！"},
        RefusalCase {"rename_everyone", "大家", 0, "x", &FriendBook::N_RenameClick, "不能修改默认组的名字！"},
        RefusalCase {"rename_blacklist", "黑名单", 0, "x", &FriendBook::N_RenameClick, "不能修改默认组的名字！"},
        RefusalCase {"rename_cancelled", "朋友", 0, std::nullopt, &FriendBook::N_RenameClick, "组名不能为空！"},
        RefusalCase {"rename_used", "朋友", 0, "黑名单", &FriendBook::N_RenameClick, "你已经使用过 '黑名单' 这个组名！"},
        RefusalCase {"rename_same", "朋友", 0, "朋友", &FriendBook::N_RenameClick, "你已经使用过 '朋友' 这个组名！"},
        RefusalCase {"rename_invalid", "朋友", 0, "2b", &FriendBook::N_RenameClick, "不能使用 '2b' 这个组名！"},
        RefusalCase {"delete_entry_0", "朋友", 0, "x", &FriendBook::N_DelFClick, "不能删除该项！"},
        RefusalCase {"delete_first_blacklisted", "黑名单", 0, "x", &FriendBook::N_DelFClick, "不能删除该项！"}),
    [](const auto &row) { return std::string(row.param.label); });

TEST_F(FriendBookTest, CommandsWithoutSelectionDoNothing)
{
    Start(ThreeGroups);
    view.answerInput = "x";
    const std::string before = FileBytes();
    // Start selects no group. N_AddClick is not in this list because adding a group needs no
    // selection.
    for (auto command : {&FriendBook::N_DelClick, &FriendBook::N_RenameClick, &FriendBook::N_AddFClick,
                         &FriendBook::N_DelFClick})
        (book.*command)();
    Click("朋友");
    // Now a group is selected but no entry in its list, which must also stop the delete before it
    // asks.
    view.selectedFriend = -1;
    book.N_DelFClick();
    EXPECT_TRUE(view.infos.empty());
    EXPECT_TRUE(view.questions.empty());
    EXPECT_TRUE(view.prompts.empty());
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(view.groups, (Names {"大家", "朋友", "黑名单"}));
}

// ---- group commands ----

TEST_F(FriendBookTest, ClickListsMembersAndSelectsEntry0)
{
    Start(ThreeGroups);
    view.friends = {"stale"};
    Click("朋友");
    EXPECT_EQ(view.friends, (Names {"大家", "10.0.0.2", "pc-b"}));
    EXPECT_EQ(view.selectedFriend, 0);

    // A node without a matching group in the file gives an empty list and no selection, and no
    // message.
    view.groups.push_back("notInFile");
    Click("notInFile");
    EXPECT_TRUE(view.friends.empty());
    EXPECT_EQ(view.selectedFriend, -1);

    // Without a selected group, the handler still empties the list.
    view.selectedGroup = -1;
    view.friends = {"stale"};
    book.TreeV_TeamClick();
    EXPECT_TRUE(view.friends.empty());
}

TEST_F(FriendBookTest, AddedGroupHoldsEveryoneAndThisHost)
{
    Start(ThreeGroups);
    Click("朋友");
    view.answerInput = "同事";
    book.N_AddClick();
    EXPECT_EQ(view.prompts.at(0).caption, "增加组");
    EXPECT_EQ(view.prompts.at(0).prompt, "您要新建的组名");
    EXPECT_EQ(view.prompts.at(0).defaultValue, "");
    EXPECT_EQ(view.groups, (Names {"大家", "朋友", "黑名单", "同事"}));
    // The new group is added to the tree but not selected, and the list still shows 朋友.
    EXPECT_EQ(view.selectedGroup, 1);
    EXPECT_EQ(view.friends, (Names {"大家", "10.0.0.2", "pc-b"}));
    // A new group goes to the end of the file, behind 黑名单.
    EXPECT_EQ(FileGroups().back(), (std::pair<std::string, Names> {"同事", {"大家", "host-1"}}));

    Click("同事");
    EXPECT_EQ(view.friends, (Names {"大家", "host-1"}));
    EXPECT_EQ(view.selectedFriend, 0);
    EXPECT_TRUE(view.infos.empty());
}

TEST_F(FriendBookTest, GroupNamesDifferingInCaseAreTwoGroups)
{
    Start("<大家/><Team><Person name=\"a\"/></Team><黑名单/>");
    // XML names are case-sensitive, so "team" is not taken as used, and Team keeps its own member.
    view.answerInput = "team";
    book.N_AddClick();
    EXPECT_TRUE(view.infos.empty());
    Click("Team");
    EXPECT_EQ(view.friends, (Names {"a"}));
}

TEST_F(FriendBookTest, DeleteGroupAsksAndRemovesOnYesOnly)
{
    Start(ThreeGroups);
    Click("朋友");
    const std::string before = FileBytes();
    // Both ways of not agreeing are tried, which is why the same question is expected twice below.
    for (const int answer : {No, Closed}) {
        view.answerYesNo = answer;
        book.N_DelClick();
        EXPECT_EQ(FileBytes(), before);
        EXPECT_EQ(view.groups.size(), 3U);
    }
    EXPECT_EQ(view.questions, (Names {"确定删除 朋友？", "确定删除 朋友？"}));

    view.answerYesNo = Yes;
    book.N_DelClick();
    EXPECT_EQ(view.groups, (Names {"大家", "黑名单"}));
    // The count proves the removal; an empty member list would also fit a group that has no
    // members.
    EXPECT_EQ(FileGroups().size(), 2U);
    EXPECT_EQ(FileMembers("朋友"), Names {});
    // The list keeps showing the deleted group until another is clicked.
    EXPECT_EQ(view.friends, (Names {"大家", "10.0.0.2", "pc-b"}));
}

TEST_F(FriendBookTest, DeletingAGroupMissingFromTheFileOnlyDropsTheNode)
{
    Start(ThreeGroups);
    view.groups.push_back("ghost");
    view.SelectGroup("ghost");
    const std::string before = FileBytes();
    // The group is not in the file, so only the tree changes and the file is not touched. Renaming
    // such a group is treated as an error instead.
    book.N_DelClick();
    EXPECT_EQ(view.groups, (Names {"大家", "朋友", "黑名单"}));
    EXPECT_EQ(FileBytes(), before);
    EXPECT_TRUE(view.infos.empty());
}

TEST_F(FriendBookTest, RenameKeepsTheTreePlaceAndMovesTheGroupLastInTheFile)
{
    Start(ThreeGroups);
    Click("朋友");
    view.answerInput = "老朋友";
    book.N_RenameClick();
    EXPECT_EQ(view.prompts.at(0).caption, "修改组名");
    EXPECT_EQ(view.prompts.at(0).prompt, "您要把 '朋友' 组改名为");
    // In the tree the group keeps index 1, but in the file it now stands last, with its members
    // moved along.
    EXPECT_EQ(view.groups, (Names {"大家", "老朋友", "黑名单"}));
    EXPECT_EQ(view.selectedGroup, 1);
    EXPECT_EQ(FileGroups(), (std::vector<std::pair<std::string, Names>> {{"大家", {"大家", "host-1"}},
                                                                           {"黑名单", {"10.0.0.9"}},
                                                                           {"老朋友", {"大家", "10.0.0.2", "pc-b"}}}));
    EXPECT_TRUE(view.infos.empty());

    FakeView restartedView;
    FriendBook restarted(restartedView, "host-1", path);
    restarted.LoadGroups();
    // After a restart the tree follows the file, so the renamed group has moved from second to
    // last place.
    EXPECT_EQ(restartedView.groups, (Names {"大家", "黑名单", "老朋友"}));
}

TEST_F(FriendBookTest, RenamingAGroupMissingFromTheFileClosesTheWindow)
{
    Start(ThreeGroups);
    view.groups.push_back("ghost");
    view.SelectGroup("ghost");
    view.answerInput = "found";
    const std::string before = FileBytes();
    book.N_RenameClick();
    EXPECT_EQ(view.infos, (Names {"您要修改的组不存在，请重新启动软件！"}));
    // The tree and the file no longer agree, so the book asks the window to close; the node keeps
    // its old name.
    EXPECT_EQ(view.closeRequests, 1);
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(view.groups.back(), "ghost");
}

// ---- friend commands ----

struct AddPromptCase {
    // The prompt depends on the group: the black list asks for an IP address, other groups also
    // for a computer name.
    const char *group;
    const char *caption;
    const char *prompt;
};

class AddFriendPromptTest : public FriendBookTest, public ::testing::WithParamInterface<AddPromptCase> {};

TEST_P(AddFriendPromptTest, AsksWithTheGroupsPromptAndStoresAnyText)
{
    Start(ThreeGroups);
    Click(GetParam().group);
    const Names before = view.friends;
    // The text is neither an address nor a likely host name, and it is stored all the same in both
    // groups; the prompt's wording is not enforced.
    view.answerInput = "not an address";
    book.N_AddFClick();
    ASSERT_EQ(view.prompts.size(), 1U);
    EXPECT_EQ(view.prompts[0].caption, GetParam().caption);
    EXPECT_EQ(view.prompts[0].prompt, GetParam().prompt);
    EXPECT_EQ(view.prompts[0].defaultValue, "");
    EXPECT_EQ(FileMembers(GetParam().group).back(), "not an address");
    EXPECT_EQ(view.friends.size(), before.size() + 1);
    EXPECT_EQ(view.friends.back(), "not an address");
    // The click had selected entry 0, and adding leaves it selected while the list takes the
    // focus.
    EXPECT_EQ(view.selectedFriend, 0);
    EXPECT_TRUE(view.listFocused);
}

// before is the selected index when the friend is added; -1 checks that having no selection is
// kept as well.
struct SelectionCase {
    const char *label;
    int before;
};

class AddFriendSelectionTest : public FriendBookTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(AddFriendSelectionTest, StaysOnTheEntryItWasOn)
{
    Start(ThreeGroups);
    Click("朋友");
    view.selectedFriend = GetParam().before;
    view.answerInput = "10.0.0.7";
    book.N_AddFClick();
    EXPECT_EQ(view.friends.back(), "10.0.0.7");
    EXPECT_EQ(view.selectedFriend, GetParam().before);
}

INSTANTIATE_TEST_SUITE_P(Selections, AddFriendSelectionTest,
                         ::testing::Values(SelectionCase {"everyone", 0}, SelectionCase {"member", 2},
                                           SelectionCase {"none", -1}),
                         [](const auto &row) { return std::string(row.param.label); });

// infos lists the messages expected for this answer of the lookup.
struct FoundCase {
    const char *label;
    bool found;
    Names infos;
};

class AddFriendLookupTest : public FriendBookTest, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(AddFriendLookupTest, ANameNotFoundIsAddedAndTold)
{
    Start(ThreeGroups);
    Click("朋友");
    Names asked;
    // HostFound is asked once, with the text as typed. Its answer decides whether a message is
    // shown and not whether the friend is stored.
    book.HostFound = [&](const std::string &entry) {
        asked.push_back(entry);
        return GetParam().found;
    };
    view.answerInput = "nosuchhost";
    book.N_AddFClick();
    EXPECT_EQ(asked, (Names {"nosuchhost"}));
    EXPECT_EQ(view.infos, GetParam().infos);
    EXPECT_EQ(FileMembers("朋友").back(), "nosuchhost");
    EXPECT_EQ(view.friends.back(), "nosuchhost");
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, AddFriendLookupTest,
    ::testing::Values(FoundCase {"found", true, {}},
                      FoundCase {"not_found", false,
                                 {"已添加 'nosuchhost'，但在局域网中找不到它：发给它的消息现在送不到。"}}),
    [](const auto &row) { return std::string(row.param.label); });

INSTANTIATE_TEST_SUITE_P(Groups, AddFriendPromptTest,
                         ::testing::Values(AddPromptCase {"朋友", "增加 '朋友' 组中的好友", "IP地址或计算机名"},
                                           AddPromptCase {"黑名单", "增加 '黑名单' 组中的好友", "IP地址,注意只能是IP否则无效"}));

TEST_F(FriendBookTest, AddingAFriendTwiceStoresItTwice)
{
    Start(ThreeGroups);
    Click("朋友");
    view.answerInput = "10.0.0.2";
    // Typing a name that is already a member is accepted here, unlike in AddToSelectedGroup, which
    // skips it.
    book.N_AddFClick();
    EXPECT_EQ(FileMembers("朋友"), (Names {"大家", "10.0.0.2", "pc-b", "10.0.0.2"}));
    EXPECT_EQ(view.friends, (Names {"大家", "10.0.0.2", "pc-b", "10.0.0.2"}));
}

TEST_F(FriendBookTest, CancelledOrEmptyFriendChangesNothing)
{
    Start(ThreeGroups);
    Click("朋友");
    const std::string before = FileBytes();
    // The first answer is Cancel and the second is OK with an empty text. Both end silently, while
    // N_AddClick shows a message for the same answers.
    for (const std::optional<std::string> &answer : {std::optional<std::string>(), std::optional<std::string>("")}) {
        view.answerInput = answer;
        book.N_AddFClick();
    }
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(view.friends.size(), 3U);
    EXPECT_TRUE(view.infos.empty());
    EXPECT_FALSE(view.listFocused);
}

TEST_F(FriendBookTest, AddingToAGroupMissingFromTheFileChangesNothing)
{
    Start(ThreeGroups);
    view.groups.push_back("ghost");
    view.SelectGroup("ghost");
    view.answerInput = "10.0.0.4";
    const std::string before = FileBytes();
    book.N_AddFClick();
    // The friend has nowhere to go, so the file stays the same and the list gets no entry that
    // would be lost later.
    EXPECT_EQ(FileBytes(), before);
    EXPECT_TRUE(view.friends.empty());
    EXPECT_TRUE(view.infos.empty());
}

TEST_F(FriendBookTest, DeleteFriendRemovesTheFirstEqualElement)
{
    Start("<大家/><朋友><Person name=\"大家\"/><Person name=\"pc-a\"/><Person name=\"pc-b\"/>"
          "<Person name=\"pc-a\"/></朋友><黑名单/>");
    Click("朋友");
    // Index 3 is the second pc-a. The list drops exactly that entry, but the file drops the first
    // member with the same name, at index 1. Both keep the same three names, in a different order
    // until the group is clicked again.
    view.selectedFriend = 3;
    book.N_DelFClick();
    EXPECT_EQ(view.questions, (Names {"确定删除 pc-a？"}));
    EXPECT_EQ(FileMembers("朋友"), (Names {"大家", "pc-b", "pc-a"}));
    EXPECT_EQ(view.friends, (Names {"大家", "pc-a", "pc-b"}));
}

TEST_F(FriendBookTest, DeleteFriendOnlyOnYes)
{
    Start(ThreeGroups);
    Click("朋友");
    const std::string before = FileBytes();
    for (const int answer : {No, Closed}) {
        // Entry 2 is an ordinary member, so the question is really asked and only the answer
        // prevents the deletion.
        view.selectedFriend = 2;
        view.answerYesNo = answer;
        book.N_DelFClick();
    }
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(view.friends.size(), 3U);
}

TEST_F(FriendBookTest, DeletingAFriendMissingFromTheFileDropsTheEntry)
{
    Start(ThreeGroups);
    Click("朋友");
    // The entry exists in the list alone. Deleting it must bring the list back in line with the
    // file, without an error and without removing another member.
    view.friends.push_back("only-in-list");
    view.selectedFriend = 3;
    book.N_DelFClick();
    EXPECT_EQ(FileMembers("朋友"), (Names {"大家", "10.0.0.2", "pc-b"}));
    EXPECT_EQ(view.friends, (Names {"大家", "10.0.0.2", "pc-b"}));
}

} // namespace
