#pragma once

#include "app/MainWindowServices.h"
#include "app/WindowChrome.h"
#include "messaging/Transcript.h"

#include <QWidget>

#include <cstdint>
#include <string>

class QAction;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStyleOptionViewItem;
class QTextCharFormat;
class QTextEdit;
class QTreeWidget;
class QVBoxLayout;

// The main window: the only window the user works in.
class TForm_main final : public QWidget {
    Q_OBJECT
public:
    explicit TForm_main(MainWindowServices services, QWidget *parent = nullptr);
    ~TForm_main() override;

    // This host's identity on the wire; read once at start.
    const std::string &computerName() const { return ComputerName; }

    // Another copy asked this one to come to the front.
    void ShowFromElsewhere();

    // Appends text with a time stamp to the transcript and puts it into the
    // pending log. colour is a colour value; style a set of TextStyleBit.
    void AppendTranscript(const std::string &text, std::int32_t colour, unsigned style);
    const TPendingLog &pendingLog() const { return PendingLog; }

    // The colour value of this user's messages.
    std::int32_t FontColor() const { return m_fontColor; }
    bool PrivateMode() const;
    bool MessengerMode() const;

Q_SIGNALS:
    // The send command ran: from the send button, Alt+S or Ctrl+Enter.
    void sendRequested();

protected:
    void showEvent(QShowEvent *event) override;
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

    // Start-up and shutdown steps, in the order FormCreate and FormDestroy run them.
    void ReplaceButtons();
    void LoadGroups();
    void LoadBlackList();
    void AddTrayIcon();
    void ReadSettings();
    void ApplySettings();
    void SendToGroup(const std::string &text);
    void RemoveTrayIcon();
    void CollectSettings();
    void WriteSettings();
    // Stores text as today's block of the history; false when that failed.
    bool AppendDayRecord(const std::string &text);

    // The control tree.
    void CreateControls();
    void CreatePictures(QVBoxLayout *windowLayout);
    QWidget *CreateObjectPanel(QWidget *parent);
    QWidget *CreateBottomPanel(QWidget *parent);
    QWidget *CreateTopPanel(QWidget *parent);
    QWidget *CreateListPanel(QWidget *parent);
    void CreateMenus();
    void CreateSetMenu();
    void CreateTeamMenu();
    void CreateTrayMenu();

    void SendButtonClick();
    void N_colorClick();
    void N_MessageClick();
    void N_StayTopClick();
    void N_ExitClick();
    void Btn_SetMouseDown(Qt::MouseButton button);
    void FormKeyDown(int key);
    // True when the key must not reach the input box.
    bool Chat_editKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void Chat_editKeyUp();
    void TreeV_TeamCustomDrawItem(QStyleOptionViewItem &option) const;

    QTextCharFormat RunFormat(const TextRun &run) const;
    std::string TimeStamp() const;

    MainWindowServices m_services;
    std::int32_t m_fontColor = 0;
    QRect LastGoodRect;
    std::string ComputerName;
    TPendingLog PendingLog;
    int RepeatCount = 1;
    std::string LastSentText;
    int TrimPending = 0;
    // The input box's latest edit, for its byte limit.
    int m_inputChangePosition = 0;
    int m_inputChangeAdded = 0;
    // The painted frame; keeps LastGoodRect at every sizing step.
    WindowChrome m_chrome{this, LastGoodRect};

    QPlainTextEdit *Chat_edit = nullptr;
    QTextEdit *Chat_Content = nullptr;
    QWidget *Bottom_Part = nullptr;
    QPushButton *SendButton = nullptr;
    QPushButton *Btn_Set = nullptr;
    QTreeWidget *TreeV_Team = nullptr;
    QListWidget *List_Friends = nullptr;
    QMenu *Menu_Set = nullptr;
    QMenu *Menu_Team = nullptr;
    QMenu *Menu_Tray = nullptr;
    QAction *N_color = nullptr;
    QAction *N_private = nullptr;
    QAction *N_Message = nullptr;
    QAction *N_StayTop = nullptr;
    QAction *N_Exit = nullptr;
};
