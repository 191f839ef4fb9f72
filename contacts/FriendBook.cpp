/*
 * Runs the group and friend commands on an XML document whose root has one element per group,
 * holding Person elements with a name attribute. A command that edits takes its input from the
 * view first, then loads the document, changes it, saves and releases it, and updates the tree or
 * list last. The flag m_unsaved links these steps: while it is set, loading keeps the document
 * already in memory and releasing leaves it open. LoadGroups has to come before LoadBlackList,
 * because it puts a default file in place of an unreadable one. IsBlacklisted works on a copy
 * taken by LoadBlackList, so later edits of that group do not reach it.
 */
#include "contacts/FriendBook.h"

#include "platform/KeepAside.h"
#include "platform/ReplaceFile.h"

#include <algorithm>
#include <utility>

namespace {

// Compared with the result of AskYesNo. A deletion goes ahead on this value alone; with another
// result the book stays as it is.
constexpr int AnswerYes = 6;

const std::string MissingFileMessage = "找不到必须的文件，请重新启动应用程序！";
const std::string EmptyGroupNameMessage = "组名不能为空！";

// Needed because the default document is put together as text: a computer called R&D has to appear
// there as R&amp;D. AppendPerson does not use it and hands names to SetAttribute as they are.
std::string EscapeAttribute(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Written as references so that reading does not turn them into blanks.
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

// LoadBlackList and AllMembers find the blacklist by its element name. Under another name it would
// block nobody, and its members would be returned among the friends.
bool IsFixedGroup(const std::string &group)
{
    return group == FriendBook::EveryoneGroup || group == FriendBook::BlackListGroup;
}

// Does not look for an equal name, so a caller that wants no repeats has to check first. The
// change is in memory only until SaveFriendFile runs.
void AppendPerson(XmlDocument &document, XmlNode &group, const std::string &name)
{
    XmlNode person = document.CreateElement("Person");
    person.SetAttribute("name", name);
    group.ChildNodes().Add(person);
}

} // namespace

// Touches no file. The view is kept by reference and must outlive the book.
FriendBook::FriendBook(ContactsView &view, std::string computerName, std::string friendFile)
    : m_view(view)
    , ComputerName(std::move(computerName))
    , m_friendFile(std::move(friendFile))
{
}

// Until LoadBlackList has run, or when it could not load the file, the list is empty and the
// answer is false for every address.
bool FriendBook::IsBlacklisted(const std::string &fromIp) const
{
    return std::find(m_blackList.begin(), m_blackList.end(), fromIp) != m_blackList.end();
}

// Control comes back to the caller after the window is told to close, so callers return false and
// their commands must stop there.
void FriendBook::FriendFileFailure()
{
    MyXMLDoc.Release();
    m_view.ShowInfo(MissingFileMessage);
    m_view.CloseMainWindow();
}

bool FriendBook::LoadFriendFile()
{
    // Changes that could not be written are the book until they are.
    if (m_unsaved)
        return true;
    try {
        MyXMLDoc.LoadFromFile(m_friendFile);
        return true;
    } catch (const XmlError &) {
        FriendFileFailure();
        return false;
    }
}

// std::exchange sets the flag and yields its old value, so only the first failure in a row shows
// the box; a success clears the flag, and a failure after that is told again. The result is not
// returned: commands go on to update the view either way, since the change is in the document in
// memory.
void FriendBook::SaveFriendFile()
{
    try {
        MyXMLDoc.SaveToFile(m_friendFile);
        m_unsaved = false;
    } catch (const XmlError &error) {
        // Told once: the commands that follow keep changing the book in memory.
        if (!std::exchange(m_unsaved, true))
            m_view.ShowInfo("好友文件无法保存：" + std::string(error.what())
                            + "\n修改已保留在内存中，以后保存时会一并写入；退出时仍无法保存会先问你。");
    }
}

// Releasing while m_unsaved is set would lose the edits, and the next LoadFriendFile would still
// report success over the closed document.
void FriendBook::ReleaseDocument()
{
    if (!m_unsaved)
        MyXMLDoc.Release();
}

// Hands the error text to the caller where SaveFriendFile would show a box. A failure leaves both
// the flag and the document as they were, so the call can be repeated.
std::optional<std::string> FriendBook::SaveUnsavedChanges()
{
    if (!m_unsaved)
        return std::nullopt;
    try {
        MyXMLDoc.SaveToFile(m_friendFile);
    } catch (const XmlError &error) {
        return std::string(error.what());
    }
    m_unsaved = false;
    MyXMLDoc.Release();
    return std::nullopt;
}

std::optional<std::string> FriendBook::SelectedGroup() const
{
    const std::vector<std::string> groups = m_view.GroupNodeTexts();
    const int index = m_view.SelectedGroupIndex();
    // Covers -1 as well as an index beyond the texts. The negative test must come before the cast
    // to size_t, which would turn -1 into a huge position.
    if (index < 0 || index >= static_cast<int>(groups.size()))
        return std::nullopt;
    return groups[static_cast<std::size_t>(index)];
}

// Returns copies, so callers can release the document and still use the names.
std::vector<std::string> FriendBook::MemberNames(const XmlNode &group) const
{
    std::vector<std::string> names;
    for (XmlNode child = group.ChildNodes().First(); child; child = child.NextSibling()) {
        if (!child.IsElement())
            continue;
        if (auto name = child.Attributes("name"))
            names.push_back(std::move(*name));
    }
    return names;
}

void FriendBook::LoadGroups()
{
    RemoveLeftTemporaries(m_friendFile);
    m_view.ClearFriends();
    try {
        MyXMLDoc.LoadFromFile(m_friendFile);
    } catch (const XmlError &) {
        // The order matters: the unreadable file must be moved away before the default is written
        // under the same name, or its contents would be lost. If either step fails, the tree stays
        // empty. Otherwise the default document is open for the loop below.
        if (!KeepDamagedFile() || !CreateDefaultFriendFile())
            return;
    }
    // Each element directly under the root counts as a group, whatever its name; comments and text
    // between them are passed over.
    std::vector<std::string> groups;
    for (XmlNode child = MyXMLDoc.DocumentElement().ChildNodes().First(); child; child = child.NextSibling()) {
        if (child.IsElement())
            groups.push_back(child.NodeName());
    }
    ReleaseDocument();
    for (const std::string &group : groups)
        m_view.AddGroupNode(group);
}

// Returning false keeps LoadGroups from writing over a file that could not be moved. An outcome
// other than Failed or Kept passes without a box and still lets the default be created.
bool FriendBook::KeepDamagedFile()
{
    const KeptAside kept = KeepFileAside(m_friendFile);
    if (kept.outcome == KeptAside::Outcome::Failed) {
        FriendFileFailure();
        return false;
    }
    if (kept.outcome == KeptAside::Outcome::Kept)
        m_view.ShowInfo("好友文件 " + m_friendFile + " 已损坏，无法读取。原文件已另存为 " + kept.keptName
                        + "，现在改用新建的默认好友文件。");
    return true;
}

// For a computer named PC1 the new book has the group 大家 with the members 大家 and PC1, and an empty
// blacklist. The computer name is the only outside text here, so it alone is cleaned by
// XmlSafeText and then escaped.
bool FriendBook::CreateDefaultFriendFile()
{
    MyXMLDoc.SetXML({
        R"(<?xml version="1.0" encoding="gb2312" standalone="yes"?>)",
        "<Friend>",
        "<" + EveryoneGroup + ">",
        "<Person name=\"" + EveryoneGroup + "\"/>",
        "<Person name=\"" + EscapeAttribute(XmlSafeText(ComputerName)) + "\"/>",
        "</" + EveryoneGroup + ">",
        "<" + BlackListGroup + "/>",
        "</Friend>",
    });
    try {
        MyXMLDoc.SetActive(true);
    } catch (const XmlError &) {
        FriendFileFailure();
        return false;
    }
    SaveFriendFile();
    ReleaseDocument();
    // Set whatever the result of the write, so it is also true when the default book exists only
    // in memory.
    m_createdAtStart = true;
    // After a successful write this reads the new file back. After a failed one the document is
    // still open and LoadFriendFile returns true at once.
    return LoadFriendFile();
}

void FriendBook::LoadBlackList()
{
    // Both are emptied before loading, so a failure leaves no members from an earlier call.
    BlackListText.clear();
    m_blackList.clear();
    if (!LoadFriendFile())
        return;
    if (const XmlNode group = MyXMLDoc.DocumentElement().ChildNodes().FindNode(BlackListGroup))
        m_blackList = MemberNames(group);
    ReleaseDocument();
    // Members A and B give "*A*B"; no members give an empty string.
    for (const std::string &member : m_blackList)
        BlackListText += "*" + member;
}

std::vector<std::string> FriendBook::AllMembers()
{
    // Does not go through LoadFriendFile, whose failure path shows a box and closes the main
    // window.
    if (!m_unsaved) {
        try {
            MyXMLDoc.LoadFromFile(m_friendFile);
        } catch (const XmlError &) {
            return {};
        }
    }
    std::vector<std::string> members;
    for (XmlNode group = MyXMLDoc.DocumentElement().ChildNodes().First(); group; group = group.NextSibling()) {
        if (!group.IsElement() || group.NodeName() == BlackListGroup)
            continue;
        // The entry 大家 at the head of a new group is a Person like the others, so it is in the
        // result too.
        const std::vector<std::string> names = MemberNames(group);
        members.insert(members.end(), names.begin(), names.end());
    }
    ReleaseDocument();
    return members;
}

void FriendBook::TreeV_TeamClick()
{
    m_view.ClearFriends();
    const auto group = SelectedGroup();
    if (!group || !LoadFriendFile())
        return;
    std::vector<std::string> members;
    // A group that is in the tree but not in the file gives an empty list without a message.
    if (const XmlNode node = MyXMLDoc.DocumentElement().ChildNodes().FindNode(*group))
        members = MemberNames(node);
    ReleaseDocument();
    for (const std::string &member : members)
        m_view.AppendFriend(member);
    if (!members.empty())
        m_view.SelectFriend(0);
}

// Tests only for an empty answer. Whether the name is free and can be an element name is settled
// later, in NewGroupElement.
std::optional<std::string> FriendBook::AskGroupName(const std::string &caption, const std::string &prompt)
{
    // Cancel gives an empty answer too.
    std::string answer;
    if (!m_view.InputBoxText(caption, prompt, "", answer) || answer.empty()) {
        m_view.ShowInfo(EmptyGroupNameMessage);
        return std::nullopt;
    }
    return answer;
}

// The group name becomes the element name itself, so XML's rules for names apply: no blanks, no
// digit at the start. The document must be loaded. On refusal it is released here, and the caller
// only has to return.
XmlNode FriendBook::NewGroupElement(XmlNode &root, const std::string &name, const std::string &ending)
{
    // Renaming a group to the name it already has ends here too, because the old element is still
    // under the root.
    if (root.ChildNodes().FindNode(name)) {
        ReleaseDocument();
        m_view.ShowInfo("你已经使用过 '" + name + "' 这个组名" + ending);
        return {};
    }
    try {
        return MyXMLDoc.CreateElement(name);
    } catch (const XmlError &) {
        ReleaseDocument();
        m_view.ShowInfo("不能使用 '" + name + "' 这个组名" + ending);
        return {};
    }
}

void FriendBook::N_AddClick()
{
    const auto name = AskGroupName("增加组", "您要新建的组名");
    if (!name)
        return;
    const std::string &answer = *name;
    if (!LoadFriendFile())
        return;
    XmlNode root = MyXMLDoc.DocumentElement();
    // The messages of adding end without "！", those of renaming with it.
    XmlNode group = NewGroupElement(root, answer, "");
    if (!group)
        return;
    root.ChildNodes().Add(group);
    // 大家 goes in first because N_DelFClick refuses to delete the entry at position 0.
    AppendPerson(MyXMLDoc, group, EveryoneGroup);
    AppendPerson(MyXMLDoc, group, ComputerName);
    SaveFriendFile();
    ReleaseDocument();
    m_view.AddGroupNode(answer);
}

void FriendBook::N_DelClick()
{
    const auto group = SelectedGroup();
    if (!group)
        return;
    if (IsFixedGroup(*group)) {
        m_view.ShowInfo("不能删除该默认组！");
        return;
    }
    if (m_view.AskYesNo("确定删除 " + *group + "？") != AnswerYes)
        return;
    if (!LoadFriendFile())
        return;
    XmlNode root = MyXMLDoc.DocumentElement();
    // A group that is no longer in the file needs no write, but its tree node is still deleted
    // below, which brings the tree back in line.
    if (const XmlNode node = root.ChildNodes().FindNode(*group)) {
        root.ChildNodes().Remove(node);
        SaveFriendFile();
    }
    ReleaseDocument();
    m_view.DeleteSelectedGroupNode();
}

void FriendBook::N_RenameClick()
{
    const auto oldName = SelectedGroup();
    if (!oldName)
        return;
    if (IsFixedGroup(*oldName)) {
        m_view.ShowInfo("不能修改默认组的名字！");
        return;
    }
    const auto name = AskGroupName("修改组名", "您要把 '" + *oldName + "' 组改名为");
    if (!name)
        return;
    const std::string &answer = *name;
    if (!LoadFriendFile())
        return;
    XmlNode root = MyXMLDoc.DocumentElement();
    // The element is not renamed in place: a new one is built, filled from the old one, and takes
    // its place.
    XmlNode renamed = NewGroupElement(root, answer, "！");
    if (!renamed)
        return;
    const XmlNode old = root.ChildNodes().FindNode(*oldName);
    if (!old) {
        ReleaseDocument();
        m_view.ShowInfo("您要修改的组不存在，请重新启动软件！");
        m_view.CloseMainWindow();
        return;
    }
    // Deep copies leave the old group whole while NextSibling walks through it. All child nodes
    // are taken over, not just the Person elements.
    for (XmlNode child = old.ChildNodes().First(); child; child = child.NextSibling())
        renamed.ChildNodes().Add(child.CloneNode(true));
    root.ChildNodes().Add(renamed);
    root.ChildNodes().Remove(old);
    SaveFriendFile();
    ReleaseDocument();
    m_view.SetSelectedGroupNodeText(answer);
}

void FriendBook::N_AddFClick()
{
    const auto group = SelectedGroup();
    if (!group)
        return;
    const std::string prompt = *group == BlackListGroup ? "IP地址,注意只能是IP否则无效" : "IP地址或计算机名";
    std::string answer;
    // Unlike with group names, Cancel or an empty entry ends the command without a message.
    if (!m_view.InputBoxText("增加 '" + *group + "' 组中的好友", prompt, "", answer) || answer.empty())
        return;
    // A typed entry is added even when the group already holds it, hence true for repeatsAllowed.
    if (!AppendMembers(*group, {answer}, true))
        return;
    if (HostFound && !HostFound(answer))
        m_view.ShowInfo("已添加 '" + answer + "'，但在局域网中找不到它：发给它的消息现在送不到。");
}

std::vector<std::string> FriendBook::AddToSelectedGroup(const std::vector<std::string> &entries)
{
    const auto group = SelectedGroup();
    if (!group || entries.empty())
        return {};
    std::vector<std::string> added;
    const std::vector<std::string> listed = m_view.FriendEntries();
    // Drops entries already shown in the list as well as repeats within the input: with A listed,
    // the entries A, B, B leave only B.
    for (const std::string &entry : entries) {
        if (std::find(listed.begin(), listed.end(), entry) == listed.end()
            && std::find(added.begin(), added.end(), entry) == added.end())
            added.push_back(entry);
    }
    // With nothing new, the file is not loaded and the focus does not move.
    if (added.empty() || !AppendMembers(*group, added, false))
        return {};
    return added;
}

bool FriendBook::AppendMembers(const std::string &group, const std::vector<std::string> &entries, bool repeatsAllowed)
{
    // Read before the list changes, so that the same position can be selected again at the end.
    const int selected = m_view.SelectedFriendIndex();
    if (!LoadFriendFile())
        return false;
    XmlNode node = MyXMLDoc.DocumentElement().ChildNodes().FindNode(group);
    if (!node) {
        ReleaseDocument();
        return false;
    }
    // Taken once before the loop, so a repeat within entries is not noticed here;
    // AddToSelectedGroup removes those beforehand.
    const std::vector<std::string> members = MemberNames(node);
    std::vector<std::string> appended;
    for (const std::string &entry : entries) {
        if (repeatsAllowed || std::find(members.begin(), members.end(), entry) == members.end()) {
            AppendPerson(MyXMLDoc, node, entry);
            appended.push_back(entry);
        }
    }
    SaveFriendFile();
    ReleaseDocument();
    for (const std::string &entry : appended)
        m_view.AppendFriend(entry);
    // A private message must go where the user last pointed it.
    if (selected >= 0)
        m_view.SelectFriend(selected);
    m_view.FocusFriends();
    return true;
}

void FriendBook::N_DelFClick()
{
    const auto group = SelectedGroup();
    if (!group)
        return;
    const int index = m_view.SelectedFriendIndex();
    const std::vector<std::string> entries = m_view.FriendEntries();
    if (index < 0 || index >= static_cast<int>(entries.size()))
        return;
    if (index == 0) {
        m_view.ShowInfo("不能删除该项！");
        return;
    }
    const std::string entry = entries[static_cast<std::size_t>(index)];
    if (m_view.AskYesNo("确定删除 " + entry + "？") != AnswerYes)
        return;
    if (!LoadFriendFile())
        return;
    XmlNode node = MyXMLDoc.DocumentElement().ChildNodes().FindNode(*group);
    if (!node) {
        ReleaseDocument();
        return;
    }
    for (XmlNode child = node.ChildNodes().First(); child; child = child.NextSibling()) {
        // Matches by name and stops after one removal. Other entries of the same name stay, and
        // the walk does not go on from a node that has left the group.
        if (child.IsElement() && child.Attributes("name") == entry) {
            node.ChildNodes().Remove(child);
            break;
        }
    }
    SaveFriendFile();
    ReleaseDocument();
    m_view.DeleteSelectedFriend();
}
