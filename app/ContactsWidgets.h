#pragma once

#include "contacts/ContactsView.h"

class QListWidget;
class QTreeWidget;
class QWidget;

// The address book as the window shows it: the group tree TreeV_Team, the
// friend list List_Friends, and the boxes of the friend commands.
class ContactsWidgets final : public ContactsView {
public:
    // window: closed when a command cannot go on.
    ContactsWidgets(QTreeWidget &groups, QListWidget &friends, QWidget &window);

    // Selects the group node at index and scrolls it to the top; nothing
    // for an index outside the tree.
    void SelectGroupAt(int index);

    // The selected group's text; empty when none is selected.
    std::string SelectedGroupText() const;

    std::vector<std::string> GroupNodeTexts() const override;
    int SelectedGroupIndex() const override;
    void AddGroupNode(const std::string &text) override;
    void DeleteSelectedGroupNode() override;
    void SetSelectedGroupNodeText(const std::string &text) override;
    std::vector<std::string> FriendEntries() const override;
    int SelectedFriendIndex() const override;
    void ClearFriends() override;
    void AppendFriend(const std::string &entry) override;
    void DeleteSelectedFriend() override;
    void SelectFriend(int index) override;
    void FocusFriends() override;
    void ShowInfo(const std::string &text) override;
    int AskYesNo(const std::string &text) override;
    bool InputBoxText(const std::string &caption, const std::string &prompt, const std::string &defaultValue,
                      std::string &value) override;
    void CloseMainWindow() override;

private:
    QTreeWidget &TreeV_Team;
    QListWidget &List_Friends;
    QWidget &m_window;
};
