#pragma once

#include "app/MainWindowServices.h"
#include "app/WindowChrome.h"
#include "messaging/ChatSession.h"
#include "messaging/Transcript.h"
#include "settings/HotkeyService.h"
#include "settings/TrayService.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class ChatInput;
class ChatWidgets;
class ContactsWidgets;
class DesktopGlue;
class FriendBook;
class FriendPresence;
class LanFriendsDesk;
class LinkDesk;
struct MainWindowSettings;
class HistoryDesk;
class QAction;
class TForm_about;
class ReceiveStatus;
class TranscriptView;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QStyleOptionViewItem;
class QTextEdit;
class QTimer;
class QTreeWidget;
class QVBoxLayout;

// The main window: the only window the user works in. The address book and
// the chat logic work on it through the views beside it (ContactsWidgets,
// ChatWidgets), which it hands its controls.
class TForm_main final : public QWidget {
    Q_OBJECT
public:
    explicit TForm_main(MainWindowServices services, QWidget *parent = nullptr);
    ~TForm_main() override;

    // This host's identity on the wire; read once at start.
    const std::string &computerName() const { return ComputerName; }

    // Another copy asked this one to come to the front.
    void ShowFromElsewhere();
    // The link between our copies; the program starts it once the window
    // has painted.
    LinkDesk &link() const { return *m_link; }
    // While the channel cannot receive, every ReceiveStatus::RetryMs: tries
    // again, and says so once it receives.
    void RetryReceiving();
    // Shows the window as the settings say: normal, maximised, or to be
    // hidden: only the tray icon, or minimised where there is no tray.
    void ShowAtStart();
    // The settings keep the window hidden at start: in the tray if there is one.
    bool startsHidden() const { return m_hiddenAtStart; }
    // The settings could not be read: the program ends instead of running.
    bool endRequested() const { return m_endRequested; }
    // The desktop session ends or the program was told to stop: the run's
    // lines are stored and the program ends without the exit question; the
    // window's destruction then announces the departure and writes the
    // settings.
    void EndSession();

    // Appends text with a time stamp to the transcript and puts it into the
    // pending log. colour is a colour value; style a set of TextStyleBit.
    void AppendTranscript(const std::string &text, std::int32_t colour, unsigned style);
    // The same for several lines, added to the transcript in one edit.
    void AppendTranscriptLines(const std::vector<TranscriptEntry> &lines);
    const TPendingLog &pendingLog() const { return PendingLog; }
    // Menu_Tray, for a tray host that shows the menu itself.
    QMenu *trayMenu() const { return Menu_Tray; }

    // The colour value of this user's messages.
    std::int32_t FontColor() const { return m_fontColor; }
    bool PrivateMode() const;
    bool MessengerMode() const;

Q_SIGNALS:
    // The send command ran: from the send button, Alt+S or Ctrl+Enter.
    void sendRequested();
    // The user closed the window: the program ends.
    void closed();

protected:
    void showEvent(QShowEvent *event) override;
    // Keeps the restored placement and the tracked window state current; a
    // minimised window hides in the tray.
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Ends with the painted frame over the whole window.
    void paintEvent(QPaintEvent *event) override;
    // Sees every key of the window before the focused control does.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    bool FormClose();
    void FormDestroy();
    // Leaves the event loop without the exit question.
    void QuitApplication();

    // Start-up and shutdown steps, in the order FormCreate and FormDestroy run them.
    void ReplaceButtons();
    void LoadGroups();
    void LoadBlackList();
    void ReadSettings();
    void ApplySettings();
    void CreateHistory();
    void CollectSettings();
    void WriteSettings();
    // The settings as the window now holds them.
    MainWindowSettings LiveSettings() const;
    void SetPanelSizes(int listWidth, int treeHeight);
    void WindowStateChanged(Qt::WindowStates oldState);

    // The control tree.
    void CreateControls();
    void CreatePictures(QVBoxLayout *windowLayout);
    QWidget *CreateObjectPanel(QWidget *parent);
    QWidget *CreateBottomPanel(QWidget *parent);
    QWidget *CreateTopPanel(QWidget *parent);
    QWidget *CreateListPanel(QWidget *parent);
    void CreateSetMenu();
    void CreateTeamMenu();
    void CreateTrayMenu();

    void SendButtonClick();
    void N_colorClick();
    void N_MessageClick();
    void N_StayTopClick();
    void N_AboutClick();
    void N_ExitClick();
    void Btn_SetMouseDown(Qt::MouseButton button);
    void FormKeyDown(int key);
    // True when the key must not reach the input box.
    bool Chat_editKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void Chat_editKeyUp();
    void TreeV_TeamCustomDrawItem(QStyleOptionViewItem &option) const;

    // The tray and the hotkey: they do nothing while a modal box is open.
    void N_ShowClick();
    void TrayIconClicked(TrayService::Click click);
    void IfWindowEnabled(void (TForm_main::*handler)());
    void AppEventsMinimize();
    void N_SetClick();
    bool IsWindowEnabled() const;

    MainWindowServices m_services;
    std::int32_t m_fontColor = 0;
    QRect LastGoodRect;
    std::string ComputerName;
    TPendingLog PendingLog;
    std::unique_ptr<ChatInput> m_input;
    std::unique_ptr<TranscriptView> m_transcript;
    std::unique_ptr<ContactsWidgets> m_contacts;
    std::unique_ptr<FriendBook> m_friendBook;
    std::unique_ptr<DesktopGlue> m_desktop;
    std::unique_ptr<ChatWidgets> m_chatView;
    std::unique_ptr<ChatSession> m_chat;
    std::unique_ptr<FriendPresence> m_presence;
    std::unique_ptr<LanFriendsDesk> m_lanFriends;
    std::unique_ptr<ReceiveStatus> m_receiveStatus;
    // Shown from the tray and not yet on the screen (painted or active).
    bool m_comingBack = false;
    std::unique_ptr<HistoryDesk> m_history;
    // Goes before the history and the chat it confirms and sends through.
    std::unique_ptr<LinkDesk> m_link;
    int TrimPending = 0;
    // The painted frame; keeps LastGoodRect at every sizing step.
    WindowChrome m_chrome{this, LastGoodRect};
    // Whether the settings were read whole: only then are they written back.
    bool m_settingsRead = false;
    bool m_endRequested = false;
    bool m_hiddenAtStart = false;
    bool m_shown = false;
    // Panel_List's width and TreeV_Team's height as the settings gave them.
    QSize m_panelSizes;

    QPlainTextEdit *Chat_edit = nullptr;
    QTextEdit *Chat_Content = nullptr;
    QSplitter *Panel_Top = nullptr;
    QWidget *Panel_List = nullptr;
    QSplitter *m_listSplitter = nullptr;
    QWidget *Bottom_Part = nullptr;
    QPushButton *SendButton = nullptr;
    QPushButton *Btn_Set = nullptr;
    QTreeWidget *TreeV_Team = nullptr;
    QListWidget *List_Friends = nullptr;
    QMenu *Menu_Set = nullptr;
    QMenu *Menu_Team = nullptr;
    QMenu *Menu_Tray = nullptr;
    QTimer *Timer_Tray = nullptr;
    QAction *N_color = nullptr;
    QAction *N_private = nullptr;
    QAction *N_Message = nullptr;
    QAction *N_StayTop = nullptr;
    QAction *N_Exit = nullptr;

    // Made when first shown, so that the start does not wait for it; kept.
    TForm_about *Form_about = nullptr;
};
