#pragma once

#include "app/FriendRows.h"
#include "messaging/PeerSearch.h"
#include "messaging/Presence.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class ChatSession;
class DatagramChannel;
class FriendBook;
struct MainWindowServices;
struct SettingsVariables;
class QListWidget;
class QListWidgetItem;

// Who of the address book is on the LAN, shown as marks in List_Friends and
// kept current by rounds of quiet probes: after the arrival, every interval,
// and when another group is selected. A round sends hellos over the link
// port; only the copies known to be ours answer them, and only their silence
// counts. An older copy plays its alert for every datagram: it gets one
// quiet probe on port 80 in a run, in the rounds of the group selected at
// start, and is otherwise marked by what it sends. Sends are paced at one a
// millisecond; names are looked up in the background, never while the
// window waits.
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
    // The link: whether an address is a copy of ours, a hello to it, and the
    // identity a member is known by (fingerprint groups; empty when none).
    // Unset: nobody is ours.
    std::function<bool(const std::string &address)> IsOurs;
    std::function<void(const std::string &address)> SendHello;
    std::function<std::string(const std::string &entry)> IdentityOf;

    // The arrival was sent to group: the first round after delay, then one
    // every interval. Names are looked up from the first round on.
    void Start(const std::string &group, std::chrono::milliseconds interval, std::chrono::milliseconds delay);
    // The rounds wait for the link to start (or fail) as well.
    void WaitForLink();
    // The link started: hellos go to the group now, and the rounds begin
    // once their answers had answerWait to come.
    void LinkStarted(std::chrono::milliseconds answerWait);
    // A group was clicked: a round when it is another one than before.
    void GroupSelected(const std::string &group);
    // What the link knows changed: the marks' words are made again.
    void RefreshMarks();
    // Peers just added because they answered a search: online at once,
    // under the names they answered with.
    void ShowOnline(const std::vector<FoundPeer> &peers);
    // Looks name up in the background; answer gets its IPv4 address, or an
    // empty text when it is not found. No answer comes once this is gone.
    void LookUp(const std::string &name, std::function<void(const std::string &address)> answer);

private:
    void BeginRounds();
    // What a round of the group shown sends to.
    QuietRound PlanRound() const;
    void ProbeRound();
    void SendNextProbe();
    // The one quiet probe on port 80 an address gets in a run, if still due.
    void ProbeOnce(const std::string &address);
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
    Presence::Now m_now;
    Presence m_presence;
    std::string m_probePayload;
    QTimer m_roundTimer;
    QTimer m_paceTimer;
    QTimer m_retrackTimer;
    QTimer m_missedTimer;
    std::deque<std::string> m_probeQueue;
    std::string m_probedGroup;
    std::chrono::milliseconds m_interval{0};
    bool m_delayOver = false;
    bool m_linkPending = false;
    bool m_started = false;
    // Port 80 probes are sent only until another group is selected, and to
    // each address once.
    bool m_startProbes = true;
    std::set<std::string> m_probedOnce;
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
