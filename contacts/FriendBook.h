#pragma once

#include "contacts/ContactsView.h"
#include "platform/XmlDocument.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The address book file and the group and friend commands of the main
// window. Nothing is cached: every command loads the friend file, changes it,
// writes it back and releases it; between commands the book is visible only
// through the view's tree and list and the blacklist. Only changes that could
// not be written stay in memory, until a later write succeeds.
class FriendBook {
public:
    static inline const std::string DefaultFriendFile = "Friend.dat";
    // The two groups every file starts with; neither can be deleted or renamed.
    static inline const std::string EveryoneGroup = "大家";
    static inline const std::string BlackListGroup = "黑名单";

    // friendFile: relative names are taken from the current folder.
    FriendBook(ContactsView &view, std::string computerName, std::string friendFile = DefaultFriendFile);

    // Start-up, in this order: fills the tree (writing the default file when
    // the file cannot be loaded; new files that dead runs left beside it
    // go), then the blacklist.
    void LoadGroups();
    void LoadBlackList();

    // "*" + name for every blacklist member, in file order; built at start.
    const std::string &blackListText() const { return BlackListText; }
    // Whether LoadGroups wrote a new file: the user's first start here.
    bool CreatedAtStart() const { return m_createdAtStart; }
    // Whether datagrams from this address are dropped: an exact match with a
    // blacklist member as loaded at start.
    bool IsBlacklisted(const std::string &fromIp) const;

    // The members of every group but the blacklist, in file order, with
    // repeats; nothing when the file cannot be read (no box: nobody asked).
    std::vector<std::string> AllMembers();

    // Group commands on TreeV_Team.
    void TreeV_TeamClick();
    void N_AddClick();
    void N_DelClick();
    void N_RenameClick();

    // Writes the changes that could not be written before; why it failed
    // again, or nothing when the file holds the book.
    std::optional<std::string> SaveUnsavedChanges();

    // Friend commands on List_Friends.
    void N_AddFClick();
    void N_DelFClick();
    // Adds the entries to the selected group as 添加好友 does, each only when
    // the group does not hold it yet; the entries added.
    std::vector<std::string> AddToSelectedGroup(const std::vector<std::string> &entries);

    // Whether a member's name or address can be reached; asked after a member
    // is added, which is kept either way (the host may come later). Unset: not asked.
    std::function<bool(const std::string &entry)> HostFound;

private:
    bool CreateDefaultFriendFile();
    // Appends the entries to the group's element, saves, and shows them in
    // the list; without repeatsAllowed members the file holds are passed over.
    bool AppendMembers(const std::string &group, const std::vector<std::string> &entries, bool repeatsAllowed);
    // Writes the open document. On failure the user is told once and the
    // document stays open as the book, until a write succeeds.
    void SaveFriendFile();
    // Ends an operation on the document: it stays open while unsaved.
    void ReleaseDocument();
    // Loads the file; on failure runs the friend file failure.
    bool LoadFriendFile();
    void FriendFileFailure();
    // Moves an unloadable file aside under a new name and tells the user where.
    bool KeepDamagedFile();

    // The group name typed into the input dialog; nothing, after telling
    // the user, when it is empty.
    std::optional<std::string> AskGroupName(const std::string &caption, const std::string &prompt);
    // A new, not yet added element for the group name; none, after telling
    // the user (messages ending with ending), when the name is taken or is
    // no valid element name.
    XmlNode NewGroupElement(XmlNode &root, const std::string &name, const std::string &ending);
    // The selected node's text; nothing when no node is selected.
    std::optional<std::string> SelectedGroup() const;
    // The names of the group's element children that have one, in file order;
    // hand-edited comments, text and nameless elements are passed over.
    std::vector<std::string> MemberNames(const XmlNode &group) const;

    ContactsView &m_view;
    std::string ComputerName;
    std::string m_friendFile;
    XmlDocument MyXMLDoc;
    std::string BlackListText;
    std::vector<std::string> m_blackList;
    bool m_unsaved = false;
    bool m_createdAtStart = false;
};
