#pragma once

#include <string>
#include <vector>

// What the friend commands need of the main window: the group tree
// TreeV_Team, the friend list List_Friends, the message boxes and the input
// dialog, and the close request. The main window implements it; tests use a
// fake. Texts are UTF-8.
class ContactsView {
public:
    virtual ~ContactsView() = default;

    // TreeV_Team: top-level node texts in tree order.
    virtual std::vector<std::string> GroupNodeTexts() const = 0;
    // -1 when no node is selected.
    virtual int SelectedGroupIndex() const = 0;
    virtual void AddGroupNode(const std::string &text) = 0;
    virtual void DeleteSelectedGroupNode() = 0;
    // Renames the selected node in place and repaints the tree.
    virtual void SetSelectedGroupNodeText(const std::string &text) = 0;

    // List_Friends.
    virtual std::vector<std::string> FriendEntries() const = 0;
    // -1 when no entry is selected.
    virtual int SelectedFriendIndex() const = 0;
    virtual void ClearFriends() = 0;
    virtual void AppendFriend(const std::string &entry) = 0;
    virtual void DeleteSelectedFriend() = 0;
    virtual void SelectFriend(int index) = 0;
    virtual void FocusFriends() = 0;

    // The boxes of MsgDlg and InputBox. AskYesNo gives 6 (yes), 7 (no) or 2
    // (closed without an answer); InputBoxText is true when confirmed, value
    // then holding the text.
    virtual void ShowInfo(const std::string &text) = 0;
    virtual int AskYesNo(const std::string &text) = 0;
    virtual bool InputBoxText(const std::string &caption, const std::string &prompt, const std::string &defaultValue,
                              std::string &value) = 0;

    // Asks the main window to close, as the exit command does (the user is
    // still asked). Callers touch nothing of theirs afterwards.
    virtual void CloseMainWindow() = 0;
};
