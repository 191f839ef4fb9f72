#pragma once

#include "messaging/PeerSearch.h"
#include "messaging/Presence.h"

#include <QIcon>
#include <QObject>
#include <QStyledItemDelegate>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ChatSession;
class DatagramChannel;
class FriendBook;
struct MainWindowServices;
struct SettingsVariables;
class QListWidget;
class QListWidgetItem;

// The small mark of a friend-list entry and the words of its state; the
// entry's tooltip and accessible description add the computer name an
// address answered with, or the address a name was found at.
QIcon PresenceMark(PresenceState state);
QString PresenceWords(PresenceState state);
// The mark and words of a computer name that no look-up finds.
QIcon NotFoundPresenceMark();
QString NotFoundWords();

// A friend-list row's presence mark, a QIcon; none for entry 0.
inline constexpr int PresenceMarkRole = Qt::UserRole + 2;

// The friend list's rows: a fixed height, the text where it always was, and
// the presence mark at the row's right end. The first pixels of the list lie
// in the strip that the boxes centred on the desktop (关于 and 历史记录, 288
// wide) cover while the window has its designed size and place: marks at the
// left end vanished behind their edge.
class FriendRowDelegate final : public QStyledItemDelegate {
public:
    FriendRowDelegate(int height, QObject *parent);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int m_height;
};

// Who of the address book is on the LAN, shown as marks in List_Friends and
// kept current with quiet probes: after the arrival, every interval, and when
// another group is selected. Probes are paced at one datagram a millisecond;
// names are looked up in the background, never while the window waits.
class FriendPresence final : public QObject {
    Q_OBJECT
public:
    FriendPresence(QListWidget &friends, DatagramChannel &channel, std::string computerName, Presence::Now now,
                   QObject *parent);

    Presence &model() { return m_presence; }

    // Blacklisted addresses and this host's own are never probed; own
    // entries show as online.
    std::function<bool(const std::string &address)> IsBlacklisted;
    std::function<bool(const std::string &address)> IsOwnAddress;
    // Every entry of the address book: only those are tracked.
    std::function<std::vector<std::string>()> AddressBook;

    // The arrival was sent to group: the first round after delay, then one
    // every interval. Names are looked up from the first round on.
    void Start(const std::string &group, std::chrono::milliseconds interval, std::chrono::milliseconds delay);
    // A group was clicked: a round when it is another one than before.
    void GroupSelected(const std::string &group);
    // Peers just added because they answered a search: online at once,
    // under the names they answered with.
    void ShowOnline(const std::vector<FoundPeer> &peers);
    // Looks name up in the background; answer gets its IPv4 address, or an
    // empty text when it is not found. No answer comes once this is gone.
    void LookUp(const std::string &name, std::function<void(const std::string &address)> answer);

private:
    void ProbeRound();
    void SendNextProbe();
    void LookUpDueNames();
    void NameLookedUp(const std::string &name, const std::string &address);
    void Retrack();
    void MarkRows(int first, int last);
    void MarkChanged();
    void Mark(QListWidgetItem &item);
    PresenceState ShownState(const std::string &entry) const;
    QString MarkWords(const std::string &entry, PresenceState state) const;

    QListWidget &m_list;
    DatagramChannel &m_channel;
    std::string m_computerName;
    Presence m_presence;
    std::string m_probePayload;
    QTimer m_roundTimer;
    QTimer m_paceTimer;
    QTimer m_retrackTimer;
    QTimer m_missedTimer;
    std::deque<std::string> m_probeQueue;
    std::string m_probedGroup;
    bool m_started = false;
};

// How long after the arrival the first round waits: the window paints first.
inline constexpr std::chrono::seconds FirstRoundDelay{1};

// The marks of the main window's friend list, fed by its chat session: this
// host's own addresses, read once at start; blacklist and address book from the book.
std::unique_ptr<FriendPresence> WatchPresence(QListWidget &friends, ChatSession &chat, FriendBook &book,
                                              const MainWindowServices &services, const std::string &computerName,
                                              const std::vector<std::string> &own);

// The time between quiet probe rounds: as the settings say, else the usual.
std::chrono::milliseconds ProbeInterval(const SettingsVariables *settings);
