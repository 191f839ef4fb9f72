// The friend file: any bytes as Friend.dat, loaded at start as the main
// window does, then the group and friend commands on the loaded tree. The
// file loads after every command and holds the groups the tree shows; a file
// that cannot be loaded is kept aside whole.

#include "contacts/FriendBook.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <functional>

namespace {

const ScratchFolder scratch;
const std::string Me = "PC2";
constexpr int Yes = 6;

// The group tree, the friend list and the boxes of the main window; every
// question is answered yes, every input dialog with the next answer.
class FakeContacts : public ContactsView {
public:
    std::vector<std::string> groups;
    int selectedGroup = -1;
    std::vector<std::string> friends;
    int selectedFriend = -1;
    std::string answer;
    int closeRequests = 0;

    std::vector<std::string> GroupNodeTexts() const override { return groups; }
    int SelectedGroupIndex() const override { return selectedGroup; }
    void AddGroupNode(const std::string &text) override { groups.push_back(text); }
    void DeleteSelectedGroupNode() override
    {
        groups.erase(groups.begin() + selectedGroup);
        selectedGroup = -1;
    }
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
    void FocusFriends() override {}
    void ShowInfo(const std::string &) override {}
    int AskYesNo(const std::string &) override { return Yes; }
    bool InputBoxText(const std::string &, const std::string &, const std::string &, std::string &value) override
    {
        value = answer;
        return true;
    }
    void CloseMainWindow() override { ++closeRequests; }
};

std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// The element children of the root, as the group tree lists them; nothing
// when the file does not load.
std::optional<std::vector<std::string>> FileGroups(const std::string &file)
{
    XmlDocument document;
    try {
        document.LoadFromFile(file);
    } catch (const XmlError &) {
        return std::nullopt;
    }
    std::vector<std::string> groups;
    for (XmlNode child = document.DocumentElement().ChildNodes().First(); child; child = child.NextSibling()) {
        if (child.IsElement())
            groups.push_back(child.NodeName());
    }
    return groups;
}

void CheckKeptAside(std::string_view original)
{
    for (const std::string &name : scratch.Names()) {
        if (name.starts_with("Friend.dat.bad-")) {
            Require(ReadBytes(scratch.File(name)) == original, "a damaged file is kept whole");
            return;
        }
    }
    Require(false, "a damaged file is kept aside");
}

void Select(FakeContacts &view, std::size_t group)
{
    view.selectedGroup = static_cast<int>(std::min(group, view.groups.size() - 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes = AsText(data, size);
    scratch.Empty();
    const std::string file = scratch.File("Friend.dat");
    WriteBytes(file, bytes);
    const bool loads = FileGroups(file).has_value();

    FakeContacts view;
    FriendBook book(view, Me, file);
    book.LoadGroups();
    book.LoadBlackList();
    if (!loads) {
        // The commands would go on with the default file, the same each time.
        CheckKeptAside(bytes);
        return 0;
    }

    // What a user may do next; a command that asked the window to close
    // ends the session.
    const std::vector<std::function<void()>> commands {
        [&] { Select(view, 0); book.TreeV_TeamClick(); },
        [&] { Select(view, 1); book.TreeV_TeamClick(); },
        [&] { Select(view, 2); book.TreeV_TeamClick(); },
        [&] { view.answer = "新组"; book.N_AddClick(); },
        [&] { view.answer = "1无效"; book.N_AddClick(); },
        [&] { Select(view, 2); view.answer = "10.0.0.9"; book.N_AddFClick(); },
        [&] { view.selectedFriend = 1; book.N_DelFClick(); },
        [&] { Select(view, 2); view.answer = "改名"; book.N_RenameClick(); },
        [&] { Select(view, 2); book.N_DelClick(); },
    };
    for (const auto &command : commands) {
        if (view.closeRequests > 0 || view.groups.empty())
            break;
        command();
    }

    const auto groups = FileGroups(file);
    Require(groups.has_value(), "the friend file loads after every command");
    if (view.closeRequests == 0)
        Require(Sorted(*groups) == Sorted(view.groups), "the tree shows the file's groups");
    return 0;
}
