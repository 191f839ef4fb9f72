#pragma once

#include "messaging/PeerSearch.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ChatSession;
class FriendBook;
class FriendPresence;
class LanSearch;
struct MainWindowServices;
class QLabel;
class QPushButton;
class QTreeWidget;

// The dialog "局域网好友": the copies that answered a search of the LAN, one
// row each with check box, name, addresses and whether the address book
// knows them; the checked ones join the selected group and are unchecked.
// A name shows as received, every character in sight, shortened when long;
// the row's tip has it whole with the addresses. Borderless, dragged by its
// title panel, closed by its close glyph; the main window stays usable.
class LanFriends final : public QDialog {
    Q_OBJECT
public:
    LanFriends(LanSearch &search, QWidget *parent);

    // Adds the peers to the selected group.
    std::function<void(const std::vector<FoundPeer> &peers)> AddToGroup;

    // Shows the dialog and searches again.
    void Open();
    // Shows the dialog with the rows found so far.
    void ShowFound();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateTitlePanel();
    void CreateContent();
    void Btn_RefreshClick();
    void Btn_AddClick();
    void RowChanged(int row);

    LanSearch &m_search;
    QLabel *Panel_Title = nullptr;
    QLabel *Image_close = nullptr;
    QTreeWidget *List_Peers = nullptr;
    QPushButton *Btn_Refresh = nullptr;
    QPushButton *Btn_Add = nullptr;
};

// The search of the LAN, there from the start, and its dialog, made when it
// first shows: the window's start does not wait for a window the user may
// never open.
class LanFriendsDesk final {
public:
    LanFriendsDesk(std::unique_ptr<LanSearch> search, QWidget *window);
    ~LanFriendsDesk();

    // What the dialog's "添加到当前组" adds.
    std::function<void(const std::vector<FoundPeer> &peers)> AddToGroup;

    // Shows the dialog and searches again.
    void Open();
    // Searches without showing; shows the dialog when anyone answered
    // within two seconds.
    void SearchAtFirstStart();
    // The dialog once it was made.
    LanFriends *Dialog() const { return m_dialog.get(); }
    LanSearch &search() { return *m_search; }

private:
    LanFriends &MadeDialog();

    std::unique_ptr<LanSearch> m_search;
    QWidget *m_window;
    std::unique_ptr<LanFriends> m_dialog;
};

// The desk of the main window, its search fed by the chat session's
// answers; what it adds shows online at once.
std::unique_ptr<LanFriendsDesk> MakeLanFriends(QWidget &window, ChatSession &chat, FriendBook &book,
                                               FriendPresence &presence, const MainWindowServices &services);
