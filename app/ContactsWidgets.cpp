/*
 * Lets the address book's logic work on the group tree and the friend list through plain strings
 * and indexes. An index is a row counted from 0, in the order in which GroupNodeTexts and
 * FriendEntries return their texts, and -1 means no selection. The deleting and renaming methods
 * take no index but act on the widgets' state at the time of the call, so an index needed
 * afterwards must be fetched first.
 */
#include "app/ContactsWidgets.h"

#include "controls/InputBox.h"
#include "controls/MsgDlg.h"

#include <QListWidget>
#include <QTreeWidget>

ContactsWidgets::ContactsWidgets(QTreeWidget &groups, QListWidget &friends, QWidget &window)
    : TreeV_Team(groups)
    , List_Friends(friends)
    , m_window(window)
{
}

void ContactsWidgets::SelectGroupAt(int index)
{
    QTreeWidgetItem *node = TreeV_Team.topLevelItem(index);
    if (!node)
        return;
    TreeV_Team.setCurrentItem(node);
    TreeV_Team.scrollToItem(node, QAbstractItemView::PositionAtTop);
}

std::vector<std::string> ContactsWidgets::GroupNodeTexts() const
{
    std::vector<std::string> texts;
    for (int i = 0; i < TreeV_Team.topLevelItemCount(); ++i)
        texts.push_back(TreeV_Team.topLevelItem(i)->text(0).toStdString());
    return texts;
}

int ContactsWidgets::SelectedGroupIndex() const
{
    QTreeWidgetItem *node = TreeV_Team.currentItem();
    // A node can stay current without being selected, hence both tests. A node below the top level
    // gives -1 too, as indexOfTopLevelItem does not find it.
    return node && node->isSelected() ? TreeV_Team.indexOfTopLevelItem(node) : -1;
}

std::string ContactsWidgets::SelectedGroupText() const
{
    const int index = SelectedGroupIndex();
    return index < 0 ? std::string() : TreeV_Team.topLevelItem(index)->text(0).toStdString();
}

void ContactsWidgets::AddGroupNode(const std::string &text)
{
    // The tree takes ownership of the new node.
    TreeV_Team.addTopLevelItem(new QTreeWidgetItem({QString::fromStdString(text)}));
}

void ContactsWidgets::DeleteSelectedGroupNode()
{
    // Taking a node out passes its ownership to the caller, so it is deleted here. With no
    // selection the index is -1, the tree returns null and the delete does nothing.
    delete TreeV_Team.takeTopLevelItem(SelectedGroupIndex());
}

void ContactsWidgets::SetSelectedGroupNodeText(const std::string &text)
{
    if (QTreeWidgetItem *node = TreeV_Team.currentItem())
        node->setText(0, QString::fromStdString(text));
    TreeV_Team.viewport()->update();
}

std::vector<std::string> ContactsWidgets::FriendEntries() const
{
    std::vector<std::string> entries;
    for (int i = 0; i < List_Friends.count(); ++i)
        entries.push_back(List_Friends.item(i)->text().toStdString());
    return entries;
}

int ContactsWidgets::SelectedFriendIndex() const
{
    const QListWidgetItem *entry = List_Friends.currentItem();
    return entry && entry->isSelected() ? List_Friends.row(entry) : -1;
}

void ContactsWidgets::ClearFriends()
{
    List_Friends.clear();
}

void ContactsWidgets::AppendFriend(const std::string &entry)
{
    List_Friends.addItem(QString::fromStdString(entry));
}

// The list would select the next entry: a private message must not go to
// someone the user did not pick.
void ContactsWidgets::DeleteSelectedFriend()
{
    delete List_Friends.takeItem(SelectedFriendIndex());
    SelectFriend(-1);
}

void ContactsWidgets::SelectFriend(int index)
{
    // With 3 entries, -1 and 3 both end here. Afterwards SelectedFriendIndex returns -1.
    if (index < 0 || index >= List_Friends.count()) {
        List_Friends.setCurrentRow(-1);
        List_Friends.clearSelection();
        return;
    }
    List_Friends.setCurrentRow(index);
}

void ContactsWidgets::FocusFriends()
{
    List_Friends.setFocus();
}

void ContactsWidgets::ShowInfo(const std::string &text)
{
    ::ShowInfo(QString::fromStdString(text));
}

int ContactsWidgets::AskYesNo(const std::string &text)
{
    return ::AskYesNo(QString::fromStdString(text));
}

bool ContactsWidgets::InputBoxText(const std::string &caption, const std::string &prompt,
                                   const std::string &defaultValue, std::string &value)
{
    QString answer;
    // value is written only after the box was confirmed; on a cancel the caller's string stays as
    // it was.
    if (!::InputBoxText(QString::fromStdString(caption), QString::fromStdString(prompt),
                        QString::fromStdString(defaultValue), answer))
        return false;
    value = answer.toStdString();
    return true;
}

// Asked as the exit command asks, once the command that failed is over.
void ContactsWidgets::CloseMainWindow()
{
    // A queued call is dropped if the window is destroyed before the event loop reaches it.
    QMetaObject::invokeMethod(&m_window, &QWidget::close, Qt::QueuedConnection);
}
