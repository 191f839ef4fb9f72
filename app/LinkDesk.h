#pragma once

#include "link/LinkService.h"
#include "messaging/LinkDelivery.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

class ChatSession;
class ChatView;
class FriendBook;
class FriendPresence;
class HistoryDesk;
class LanSearch;
class QAction;
class QListWidget;
class QMenu;
class TransferDesk;
struct SettingsVariables;

// The link between our copies as the main window shows it. It is there from
// the window's start, so that the chat logic chooses per member from the
// first message on; until it runs nobody is ours. Its start reads this
// copy's identity on a thread of its own (it takes milliseconds), then opens
// the link port here. It feeds the presence (hellos in the rounds, the
// members' identities in their tips), tells of a changed key in red in the
// transcript, offers 信任新身份 on a member that showed one, and confirms a
// message once its line is in the history's journal.
class LinkDesk final : public QObject {
    Q_OBJECT
public:
    // What it works with; all of it outlives the desk.
    struct Window {
        ChatSession &chat;
        FriendPresence &presence;
        FriendBook &book;
        HistoryDesk &history;
        // Its searches send hellos too.
        LanSearch &search;
        // List_Friends: the member 信任新身份 acts on is its selected entry.
        QListWidget &friends;
        // Menu_Set: 信任新身份 is its last entry.
        QMenu &menu;
        // A line for the transcript: text, colour value, TextStyleBit set.
        std::function<void(const std::string &text, std::int32_t colour, unsigned style)> appendLine;
        // The settings the transfers read (save folder, automatic receiving); null: defaults.
        const SettingsVariables *settings = nullptr;
        // Where an offer asks for the user's eye while the window is away; null: nowhere.
        ChatView *chatView = nullptr;
    };

    LinkDesk(const std::string &computerName, Window window, QObject *parent = nullptr);
    ~LinkDesk() override;

    // Reads the identity away from this thread, then listens on port (UDP
    // and TCP) of address; once. What the user should know is told in boxes.
    void Start(std::uint16_t port, const QHostAddress &address = QHostAddress(QHostAddress::AnyIPv4));
    // This copy's fingerprint in groups; empty while the link does not run.
    std::string OwnIdentity() const;
    // The fingerprint member is known by: pinned, and the one its hello
    // tells; empty for a member not known to be ours.
    std::string IdentityOf(const std::string &member) const;
    // Runs what the messages sent over the link have due; to be called after
    // a send.
    void CheckDue();

    LinkService &service() { return m_service; }
    TransferDesk &transfers() { return *m_transfers; }

    // What Start does away from the window's thread: reads (or makes) the
    // identity through the module beside the program, and loads the TLS
    // backend the link's start would load.
    static IdentityLoad ReadIdentity();

    // 信任新身份 on the selected member: after a confirmation its new key
    // replaces the pinned one.
    void N_TrustKeyClick();

Q_SIGNALS:
    // The start is over, running or not.
    void started();

private:
    void Started(const IdentityLoad &load);
    void Show(const LinkPeer &peer, const LinkMessage &message);
    void KeyChanged(const KeyChange &change);
    const KeyChange *RefusedFor(const std::string &member) const;
    // In the address book under its name or address, and no other key waits for 信任新身份.
    bool Known(const FilePeer &peer) const;
    std::string SelectedMember() const;
    void RefreshSoon();

    Window m_window;
    LinkService m_service;
    LinkDelivery m_delivery;
    QTimer m_dueTimer;
    QTimer m_refreshTimer;
    QAction *N_TrustKey = nullptr;
    // The last key each name was refused with, by NameKey.
    std::map<std::string, KeyChange> m_refused;
    std::uint16_t m_port = 0;
    QHostAddress m_address;
    std::thread m_reading;
    std::unique_ptr<TransferDesk> m_transfers;
};
