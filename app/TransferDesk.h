#pragma once

#include "app/TransferParts.h"
#include "app/TransfersWindow.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ChatView;
class LinkService;
class QListWidget;
class QDropEvent;
class QMenu;
class ReceivedOffers;
class SentOffers;
struct LinkIdentity;
struct SettingsVariables;

// File transfers as the main window runs them: "发送文件..." on a member,
// the window "文件传输", and the link's file frames and data connections
// handed to the sending or the receiving side. Building offers and save
// plans runs on the thread pool and the data on threads of its own: nothing
// here waits for disk or network.
class TransferDesk final : public QObject {
    Q_OBJECT
public:
    struct Window {
        LinkService &service;
        QWidget &mainWindow;
        // List_Friends: "发送文件..." offers to its selected entry, or to
        // every member known to be ours when entry 0 (the group) is selected.
        QListWidget &friends;
        // Menu_Set: gets "发送文件..." and "发送文件夹..." before its about box.
        QMenu &menu;
        // Where files go and whether they come unasked; null: the defaults.
        const SettingsVariables *settings;
        // Whether a peer is one the user knows: in the address book, its
        // identity not in question. Unset: none is.
        std::function<bool(const FilePeer &peer)> known;
        std::function<void(const std::string &text, std::int32_t colour, unsigned style)> appendLine;
        // How news reaches the user while the window is away (the tray, a
        // notification), as for a chat message; null: the offers only show.
        ChatView *chatView = nullptr;
    };

    explicit TransferDesk(Window window, QObject *parent = nullptr);
    ~TransferDesk() override;

    // With the link's identity, before the link starts: data connections
    // are taken from then on.
    void Start(const LinkIdentity &identity);
    // Offers the files and folders at paths to each of members.
    void Offer(const std::vector<std::string> &members, const std::vector<std::string> &paths);
    // Files handed over by `mirelo-chat --send`: to member, or to the one a
    // small dialog asks for when it is empty; once the link has had time to
    // hear who is ours.
    void OfferFromElsewhere(const QStringList &paths, const QString &member);
    TransfersWindow &window() { return *m_view; }

    void N_SendFileClick();
    void N_SendFolderClick();

protected:
    // Files and folders dropped on the main window or on the members' list
    // are offered to the selected member or group; so is a picture pasted
    // into the input box, as a PNG file.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::vector<std::string> SelectedMembers() const;
    // Where received files go now.
    std::string SaveFolder() const;
    // 另存为...: a file name for a single file, else a folder, in the file dialog.
    std::optional<SavePlace> AskSavePlace(const FileOffer &offer);
    // The file dialog, in Chinese, in mode; then the offer of what was chosen.
    void ChooseAndOffer(const QString &title, bool folder);
    void Clicked(const QString &key, TransferRow::Button button);
    // A new offer (its line) or a resumed one: shown in 文件传输, or, while
    // the window is away, the tray blinks, a notification tells of a new
    // one, and 文件传输 shows once the window is back.
    void OfferShown(const std::string &line);
    void Sample();
    void OfferHandedOver(const QStringList &paths, const QString &member);
    bool Dropped(QDropEvent &drop);
    // A picture on the clipboard and no text: kept as a PNG file away from
    // this thread, then offered. False when the clipboard holds none.
    bool PastePicture();

    Window m_parts;
    TransfersWindow *m_view; // a child of the main window
    TransferKeys m_keys;
    QTimer m_sampler;
    std::unique_ptr<SentOffers> m_sent;
    std::unique_ptr<ReceivedOffers> m_received;
    // Handed over before the link ran: offered once it does.
    std::vector<std::pair<QStringList, QString>> m_handedOver;
    bool m_linkReady = false;
    bool m_showWhenBack = false;
    // Pictures pasted this run, removed with it.
    std::unique_ptr<QTemporaryDir> m_pasted;
};
