/*
 * Builds the chat window in code and ties it to the desks that do the work: friend book, chat
 * session, presence probing, history, tray and settings. The constructor makes the controls first
 * and then FormCreate creates the desks in dependency order, each handed references to those
 * before it, before settings are applied and the arrival is announced. User input enters through
 * an application-wide key filter, menu actions and tray callbacks, which mostly forward to a desk.
 * Minimising leads through changeEvent to a queued step that hides the window in the tray. The
 * destructor runs the reverse path: silence the channel, announce the departure, collect and write
 * the settings.
 */
#include "app/Unit_main.h"

#include "app/ChatInput.h"
#include "app/ChatWidgets.h"
#include "app/ColourValue.h"
#include "app/ContactsWidgets.h"
#include "app/DesktopGlue.h"
#include "app/EventWait.h"
#include "app/FocusReturn.h"
#include "app/FriendPresence.h"
#include "app/LanFriends.h"
#include "app/LinkDesk.h"
#include "app/MainWindowLook.h"
#include "app/MainWindowParts.h"
#include "app/ReceiveStatus.h"
#include "app/Screens.h"
#include "app/StayOnTop.h"
#include "app/TranscriptView.h"
#include "contacts/FriendBook.h"
#include "controls/ColorButton.h"
#include "controls/MsgDlg.h"
#include "controls/Unit_about.h"
#include "history/HistoryDesk.h"
#include "messaging/Protocol.h"
#include "settings/Unit_Ini.h"
#include "settings/WindowSettings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Besides the first window size, these two serve as the nominal size of the stretching pane in the
// splitters' setSizes calls; Qt fits the given sizes to the space there is.
constexpr int DesignedWidth = 550;
constexpr int DesignedHeight = 450;

constexpr int ListPanelWidth = 139;
constexpr int TreeHeight = 73;
constexpr int BottomPanelHeight = 36;
// How far the splitters let a pane shrink.
constexpr int SplitterMinimumPane = 30;
constexpr int FriendItemHeight = 13;
constexpr int TreeIndent = 19;

// The blink interval of the tray icon.
constexpr int TrayBlinkMs = 1000;
// The longest the destructor waits for a departure announcement that is still pending.
constexpr std::chrono::milliseconds DepartureLookupWait{1000};

// Each caption names what the entry will do next, not the current state: the On caption, shown
// while messenger mode is on, offers the way back to normal mode.
const QString MessengerOnCaption = QStringLiteral("恢复到普通模式");
const QString MessengerOffCaption = QStringLiteral("切换到信使模式");

} // namespace

// The order matters: FormCreate dereferences the controls and the small view objects that
// CreateControls makes. Menu and timer handlers connected in CreateControls reach the desks
// through members that are still null then, which works because they are read when the handler
// runs.
TForm_main::TForm_main(MainWindowServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("Form_main"));
    // Set before FormCreate, whose steps can already show a box, for instance when the settings
    // cannot be read.
    SetBoxOwner(this);
    // The name the user sees everywhere: task bar, window switcher.
    setWindowTitle(QStringLiteral("Mirelo Chat"));
    resize(DesignedWidth, DesignedHeight);
    CreateControls();
    qApp->installEventFilter(this);
    FormCreate();
}

// The filter goes first because FormDestroy runs events once more at its end, and a key arriving
// then must not start a send or minimise the window. The members are still alive here; they are
// destroyed after this body.
TForm_main::~TForm_main()
{
    qApp->removeEventFilter(this);
    FormDestroy();
}

// Nothing is asked: the results of both saves are ignored, unlike in FormClose, so a failing disk
// cannot hold up the end of the session.
void TForm_main::EndSession()
{
    DropHeldNotices();
    m_friendBook->SaveUnsavedChanges();
    m_history->StorePendingLog();
    QuitApplication();
}

// The host's quit function takes precedence when it was supplied; otherwise the Qt event loop is
// left with code 0.
void TForm_main::QuitApplication()
{
    if (m_services.quit)
        m_services.quit();
    else
        QCoreApplication::exit(0);
}

void TForm_main::RetryReceiving()
{
    m_receiveStatus->Retry();
}

// Another copy asks as the user would: the blinking stops and a maximised
// window comes back maximised.
void TForm_main::ShowFromElsewhere()
{
    N_ShowClick();
}

// The check mark of the menu entry is the only store of this mode; there is no separate flag to
// keep in step.
bool TForm_main::PrivateMode() const
{
    return N_private->isChecked();
}

// The mode lives in the action's data as an integer, any non-zero value meaning on. The entry is
// not checkable; its caption changes instead.
bool TForm_main::MessengerMode() const
{
    return N_Message->data().toInt() != 0;
}

// A window to stay hidden shows minimised: the task bar brings it back.
void TForm_main::ShowAtStart()
{
    // With a tray only its icon shows.
    if (m_hiddenAtStart && m_desktop->CanHide())
        return;
    // Shown normally first, then minimised. Were showMinimized() the call that first shows the
    // window, showEvent would find it minimised and FormShow would restore it at once.
    show();
    if (m_hiddenAtStart)
        showMinimized();
}

// A window that paints is on the screen: back from the tray, whether or not
// the desktop made it active.
void TForm_main::paintEvent(QPaintEvent *event)
{
    m_comingBack = false;
    QWidget::paintEvent(event);
    m_chrome.PaintTitleBar();
}

// From the first show on, LiveSettings measures the panes themselves instead of using the sizes
// remembered from the settings.
void TForm_main::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_shown = true;
    FormShow();
}

void TForm_main::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // ActivationChange comes on gaining and on losing activation; only the gain counts as being
    // back on the screen.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        m_comingBack = false;
        m_desktop->WindowActivated();
    }
    if (event->type() != QEvent::WindowStateChange)
        return;
    const Qt::WindowStates oldState = static_cast<QWindowStateChangeEvent *>(event)->oldState();
    if (m_services.settings)
        WindowStateChanged(oldState);
    // Only the step into the minimised state goes on. A change between two minimised states, such
    // as gaining the maximised flag while minimised, must not queue another hide.
    if (!isMinimized() || oldState.testFlag(Qt::WindowMinimized))
        return;
    if (m_comingBack) {
        // X keeps a window's last minimised state as the state it maps in:
        // a window brought back from the tray may come up minimised.
        m_comingBack = false;
        // Only the minimised bit is cleared, so a window that was maximised as well comes back
        // maximised.
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        return;
    }
    // Hidden once the platform has finished minimising.
    QMetaObject::invokeMethod(this, &TForm_main::AppEventsMinimize, Qt::QueuedConnection);
}

// Maximising keeps the bounds from before as the placement to come back to
// (Qt notes them before the window grows); a restored window is tracked as
// normal.
void TForm_main::WindowStateChanged(Qt::WindowStates oldState)
{
    // The caller has checked that there are settings; this method dereferences them
    // unconditionally.
    SettingsVariables &variables = *m_services.settings;
    const Qt::WindowStates state = windowState();
    // Acts on the transition alone: with the maximised flag in both the old and the new state, the
    // placement noted earlier stays.
    if (state.testFlag(Qt::WindowMaximized) && !oldState.testFlag(Qt::WindowMaximized))
        variables.WindowPos = FormatPlacement(PlacementOf(normalGeometry()));
    // 0 stands for a window on the screen and 1, set in AppEventsMinimize, for a minimised one.
    // Maximising leaves the value alone.
    if (!(state & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)))
        variables.TrackedWindowState = 0;
}

// Every close request passes the questions in FormClose, including the tray's exit entry, which
// calls close(). The signal goes out only after they are passed, so a listener may end the program
// on it.
void TForm_main::closeEvent(QCloseEvent *event)
{
    if (!FormClose()) {
        event->ignore();
        return;
    }
    event->accept();
    Q_EMIT closed();
}

bool TForm_main::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sits on the application and sees the events of all its objects, so anything but a
    // key leaves at once.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // A key goes to the window's focus widget first and then, unhandled, to
    // its parents: act once, at the first of them.
    QWidget *keyTarget = focusWidget() ? focusWidget() : this;
    // Qt offers one key press to several objects in turn, the native window object among them;
    // comparing with the focus widget picks one. Keys typed into a dialog have another target and
    // do nothing here.
    if (event->type() == QEvent::KeyPress && watched == keyTarget)
        FormKeyDown(key->key());
    if (watched != Chat_edit)
        return false;
    // True swallows the press, so the input box never inserts the character of a command.
    if (event->type() == QEvent::KeyPress)
        return Chat_editKeyDown(key->key(), key->modifiers());
    // A held key can produce releases flagged as auto-repeat; only the real release may trim the
    // box.
    if (!key->isAutoRepeat())
        Chat_editKeyUp();
    return false;
}

// The order of the steps is a chain of needs: history before transcript lines are written, the
// desks before Listen(), groups before the settings select one, and the selection before presence
// probing starts with it.
void TForm_main::FormCreate()
{
    ReplaceButtons();
    PendingLog.Clear();
    CreateHistory();
    // Without a supplied reader the name stays empty. It is read before the friend book, the chat
    // session and the other desks that take it.
    ComputerName = m_services.readComputerName ? m_services.readComputerName() : std::string();
    m_friendBook = std::make_unique<FriendBook>(*m_contacts, ComputerName);
    m_friendBook->HostFound = m_services.hostFound;
    const std::vector<std::string> own = m_services.ownAddresses ? m_services.ownAddresses() : std::vector<std::string>();
    m_transcript->SetOwnAddresses(own);
    // The first callback receives raw tray clicks and does its own check for an open box; the
    // other two bring the window forward only if no box is open.
    m_desktop = std::make_unique<DesktopGlue>(
        m_services, *Timer_Tray, *this, [this](TrayService::Click click) { TrayIconClicked(click); },
        [this] { IfWindowEnabled(&TForm_main::N_ShowClick); },
        [this] { IfWindowEnabled(&TForm_main::N_ShowClick); });
    m_chatView = std::make_unique<ChatWidgets>(*this, *m_input, *m_contacts, *m_transcript, *m_desktop);
    // The black list is asked through a callback at the time of the question, so entries loaded or
    // added after this point count as well.
    m_chat = std::make_unique<ChatSession>(*m_services.channel, *m_chatView, ComputerName,
                                           [this](const std::string &fromIp) {
                                               return m_friendBook->IsBlacklisted(fromIp);
                                           });
    m_presence = WatchPresence(*List_Friends, *m_chat, *m_friendBook, m_services, ComputerName, own);
    m_lanFriends = MakeLanFriends(*this, *m_chat, *m_friendBook, *m_presence, m_services);
    m_link = std::make_unique<LinkDesk>(ComputerName, LinkDesk::Window{*m_chat, *m_presence, *m_friendBook, *m_history,
        m_lanFriends->search(), *List_Friends, *Menu_Set, [this](auto... l) { AppendTranscript(l...); }, m_services.settings,
        m_chatView.get()});
    // Boxes and host name lookups from here on run nested event loops, in
    // which datagrams are handled: the pending log and the chat exist now.
    m_chat->Listen();
    // Has to come before ApplySettings, which hands the number of groups in the tree to
    // SettingsToApply and then selects a group by index.
    LoadGroups();
    LoadBlackList();
    m_desktop->AddTrayIcon();
    // The box at start tells it once; the transcript and the tray tip keep
    // showing it until the port can be had.
    m_receiveStatus = std::make_unique<ReceiveStatus>(*m_services.channel, *m_transcript, *m_desktop, *this);
    m_receiveStatus->ShowProblem();
    ReadSettings();
    ApplySettings();
    m_chat->Announce(ArrivalText(ComputerName), true);
    // Started after ApplySettings has selected the group. ApplySettings itself therefore need not
    // tell the presence desk about the selection, as the click handler of the tree does.
    m_presence->Start(m_contacts->SelectedGroupText(), ProbeInterval(m_services.settings), FirstRoundDelay);
    if (m_friendBook->CreatedAtStart())
        m_lanFriends->SearchAtFirstStart();
    // Gives the frame a starting rectangle: m_chrome holds a reference to this member and keeps it
    // current from here on.
    LastGoodRect = geometry();
    // The user comes to type, not to read the transcript.
    Chat_edit->setFocus();
    new FocusReturn(*this, *Chat_edit);
}

// A window that is shown while flagged as minimised is brought up normal instead.
void TForm_main::FormShow()
{
    if (isMinimized())
        showNormal();
}

// Asks at most three questions and stops at the first refusal; true means the window may close.
// The two later questions appear only when saving has failed.
bool TForm_main::FormClose()
{
    if (::AskYesNo(QStringLiteral("你确定要退出？")) == IDNO)
        return false;
    // What is still only in memory is written now, or lost with the user's consent.
    if (const std::optional<std::string> failure = m_friendBook->SaveUnsavedChanges();
        failure
        && ::AskYesNo(QStringLiteral("好友文件仍无法保存：%1\n现在退出，未保存的修改将丢失。仍要退出吗？")
                          .arg(QString::fromStdString(*failure)))
            != IDYES)
        return false;
    // A successful store ends the expression at ||, without a question.
    return m_history->StorePendingLog()
        || ::AskYesNo(QStringLiteral("历史记录仍无法保存，现在退出，尚未保存的记录将丢失。仍要退出吗？")) == IDYES;
}

// Names whose address is not known yet get the departure only if their
// look-up answers soon, after the settings are safe: the end never waits long.
void TForm_main::FormDestroy()
{
    // The order keeps the end short and the data whole: icon away, no more receiving, departure
    // sent out, settings collected and written, and only then the wait.
    m_desktop->RemoveTrayIcon();
    m_chat->StopListening();
    m_chat->Announce(DepartureText(ComputerName), false);
    CollectSettings();
    WriteSettings();
    // Ends as soon as nothing is pending. If a look-up answers after 300 ms, the wait lasts about
    // 300 ms; one that would take 5 seconds is given up after 1000 ms.
    RunEventsUntil([this] { return !m_chat->AnnouncementPending(); }, DepartureLookupWait);
}

// The two plain buttons from CreateBottomPanel act as hidden templates: their geometry and text
// are copied to a TColorButton under the same parent. SendButton and Btn_Set keep pointing to the
// templates, not to what the user sees.
void TForm_main::ReplaceButtons()
{
    for (QPushButton *designed : {SendButton, Btn_Set}) {
        auto *button = new TColorButton(designed->parentWidget());
        button->setGeometry(designed->geometry());
        button->setText(designed->text());
        button->setAccessibleName(designed->text());
        // Sending waits for a complete click, while the options button opens its menu as soon as
        // the mouse goes down.
        if (designed == SendButton)
            connect(button, &QPushButton::clicked, this, &TForm_main::SendButtonClick);
        else
            connect(button, &TColorButton::mouseDown, this, &TForm_main::Btn_SetMouseDown);
        button->setColor(PlainColour(FrameColour));
        button->show();
    }
}

void TForm_main::LoadGroups()
{
    m_friendBook->LoadGroups();
}

void TForm_main::LoadBlackList()
{
    m_friendBook->LoadBlackList();
}

void TForm_main::ReadSettings()
{
    // Without settings m_settingsRead stays false, so WriteSettings does nothing at the end
    // either.
    if (!m_services.settings)
        return;
    m_settingsRead = ::ReadSettings(m_services.settingsFile, *m_services.settings, PrimaryScreenSize()).ok;
    if (m_settingsRead)
        return;
    ::ShowError(QStringLiteral("数据读取错误，请重新启动该应用程序！"));
    // Only a request: the constructor runs on to its end, and the owner of the window has to ask
    // endRequested() afterwards.
    m_endRequested = true;
}

void TForm_main::ApplySettings()
{
    // With no settings the first group and its first friend are selected and the rest keeps the
    // defaults of CreateControls.
    if (!m_services.settings) {
        m_contacts->SelectGroupAt(0);
        // Called by hand because a selection made by code does not emit itemClicked. It comes
        // between selecting the group and the friend, since the friend index refers to that
        // group's list.
        m_friendBook->TreeV_TeamClick();
        m_contacts->SelectFriend(0);
        return;
    }
    SettingsVariables &variables = *m_services.settings;
    const MainWindowSettings settings =
        SettingsToApply(variables, PrimaryScreenSize(), TreeV_Team->topLevelItemCount(), AvailableScreenAreas());
    // Set before the maximised flag, so that these bounds become the normal geometry the window
    // returns to.
    setGeometry(settings.placement.left, settings.placement.top, settings.placement.width, settings.placement.height);
    m_hiddenAtStart = settings.startHidden;
    if (settings.maximised)
        setWindowState(windowState() | Qt::WindowMaximized);
    SetPanelSizes(settings.listWidth, settings.treeHeight);
    m_fontColor = settings.fontColor;
    // Data and caption are set together here as in N_MessageClick; MessengerMode() reads the data
    // only, so a caption set alone would show the wrong mode.
    N_Message->setData(settings.messengerMode);
    N_Message->setText(settings.messengerMode != 0 ? MessengerOnCaption : MessengerOffCaption);
    m_desktop->RegisterStartupHotKey();
    if (settings.privateMode)
        N_private->setChecked(true);
    // setChecked() does not emit triggered, so the handler is called by hand to act on the window.
    // Private mode needs no such call because its check mark is read directly.
    if (settings.stayOnTop) {
        N_StayTop->setChecked(true);
        N_StayTopClick();
    }
    m_contacts->SelectGroupAt(settings.groupIndex);
    m_friendBook->TreeV_TeamClick();
    m_contacts->SelectFriend(settings.friendIndex);
    // Comes last because changeEvent may write this variable while the steps above alter the
    // window's state and flags.
    variables.TrackedWindowState = variables.StartupWindowState;
}

// The list panel and the tree keep their sizes when the window is laid out;
// the transcript and the friend list take the rest.
void TForm_main::SetPanelSizes(int listWidth, int treeHeight)
{
    // Remembered for LiveSettings: a run that never leaves the tray writes back the pane sizes it
    // was given, not those of panes without a layout.
    m_panelSizes = QSize(listWidth, treeHeight);
    Panel_Top->setSizes({DesignedWidth, listWidth});
    m_listSplitter->setSizes({treeHeight, DesignedHeight});
}

MainWindowSettings TForm_main::LiveSettings() const
{
    MainWindowSettings live;
    // For a maximised window this is the maximised rectangle; the bounds to return to were put
    // into WindowPos by WindowStateChanged when it grew.
    live.placement = PlacementOf(geometry());
    live.maximised = isMaximized();
    // The panes of a window never shown have no sizes of their own yet.
    live.listWidth = m_shown ? Panel_List->width() : m_panelSizes.width();
    live.treeHeight = m_shown ? TreeV_Team->height() : m_panelSizes.height();
    live.fontColor = m_fontColor;
    live.messengerMode = N_Message->data().toInt();
    live.privateMode = N_private->isChecked();
    live.stayOnTop = N_StayTop->isChecked();
    live.groupIndex = m_contacts->SelectedGroupIndex();
    live.friendIndex = m_contacts->SelectedFriendIndex();
    return live;
}

// Only fills the variables from the live window; WriteSettings must follow to bring them to the
// file.
void TForm_main::CollectSettings()
{
    m_desktop->UnregisterHotKey();
    if (m_services.settings)
        CollectWindowSettings(LiveSettings(), *m_services.settings);
}

// After a failed read the variables hold values that were never read: the
// file keeps its own.
void TForm_main::WriteSettings()
{
    if (!m_services.settings || !m_settingsRead)
        return;
    const SettingsWriteResult result = ::WriteSettings(m_services.settingsFile, *m_services.settings);
    if (!result.ok)
        ::ShowError(QString::fromStdString(result.error));
}

// The system date is used when no date source was supplied. Requires the transcript control, whose
// document the desk listens to.
void TForm_main::CreateHistory()
{
    m_history = std::make_unique<HistoryDesk>(
        PendingLog, m_services.currentDate ? m_services.currentDate : &QDate::currentDate, this);
    // Every transcript line also goes into the pending log.
    connect(Chat_Content->document(), &QTextDocument::contentsChanged, m_history.get(),
            &HistoryDesk::PendingLogChanged);
}

// Stacks the picture strip above a three-column grid: a 2 pixel line, the working area and a 3
// pixel line, with a bottom line across all three columns.
void TForm_main::CreateControls()
{
    setFont(WindowFont());
    auto *windowLayout = Tight(new QVBoxLayout(this));
    CreatePictures(windowLayout);

    QWidget *background = MakePanel(this, QStringLiteral("Panel_BG"));
    auto *grid = Tight(new QGridLayout(background));
    QWidget *left = MakeStrip(background, QStringLiteral("Panel_L_line"));
    left->setFixedWidth(2);
    QWidget *right = MakeStrip(background, QStringLiteral("Panel_R_line"));
    right->setFixedWidth(3);
    QWidget *bottom = MakeStrip(background, QStringLiteral("Panel_B_line"));
    bottom->setFixedHeight(2);
    grid->addWidget(left, 0, 0);
    grid->addWidget(CreateObjectPanel(background), 0, 1);
    grid->addWidget(right, 0, 2);
    grid->addWidget(bottom, 1, 0, 1, 3);
    windowLayout->addWidget(background);

    CreateSetMenu();
    CreateTeamMenu();
    CreateTrayMenu();

    Timer_Tray = new QTimer(this);
    Timer_Tray->setObjectName(QStringLiteral("Timer_Tray"));
    Timer_Tray->setInterval(TrayBlinkMs);
    // m_desktop does not exist yet at this point. It is read at each tick, and the timer is left
    // stopped here; DesktopGlue receives it in FormCreate.
    connect(Timer_Tray, &QTimer::timeout, this, [this] { m_desktop->BlinkTrayIcon(); });
}

void TForm_main::CreatePictures(QVBoxLayout *windowLayout)
{
    QWidget *pictures = MakePicturePanel(this);
    // MakePicturePanel must have created labels under exactly the names asked for below, because
    // the result of findChild is dereferenced directly.
    const auto picture = [pictures](const QString &name) { return pictures->findChild<QLabel *>(name)->pixmap(); };
    m_chrome.setGlyphs(picture(QStringLiteral("Image_logo")), picture(QStringLiteral("Image_Min")),
                       picture(QStringLiteral("Image_close")));
    windowLayout->addWidget(pictures);
}

QWidget *TForm_main::CreateObjectPanel(QWidget *parent)
{
    QWidget *objects = MakePanel(parent, QStringLiteral("Panel_Obj"));
    auto *layout = Tight(new QVBoxLayout(objects));
    // The stretch of 1 gives all spare height to the transcript and lists; the input panel stays
    // at its fixed 36 pixels.
    layout->addWidget(CreateTopPanel(objects), 1);
    layout->addWidget(CreateBottomPanel(objects));
    return objects;
}

QWidget *TForm_main::CreateBottomPanel(QWidget *parent)
{
    QWidget *panel = MakePanel(parent, QStringLiteral("Panel_Bottom"));
    panel->setFixedHeight(BottomPanelHeight);
    Paint(panel, QPalette::Window, InputPanelColour);
    auto *layout = Tight(new QHBoxLayout(panel));

    Chat_edit = new QPlainTextEdit(panel);
    Chat_edit->setObjectName(QStringLiteral("Chat_edit"));
    Chat_edit->setAccessibleName(QStringLiteral("输入消息"));
    Chat_edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Chat_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Chat_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Paint(Chat_edit, QPalette::Base, EditColour);
    // The wrapper is made together with its control because ChatWidgets takes a reference to it in
    // FormCreate.
    m_input = std::make_unique<ChatInput>(*Chat_edit);
    layout->addWidget(Chat_edit, 1);

    Bottom_Part = MakeStrip(panel, QStringLiteral("Bottom_Part"));
    // The same width as the list panel starts with, so the buttons line up below it.
    Bottom_Part->setFixedWidth(ListPanelWidth);
    SendButton = new QPushButton(QStringLiteral("发送"), Bottom_Part);
    SendButton->setObjectName(QStringLiteral("SendButton"));
    // Placed by hand, without a layout: this button covers x 5 to 67 and the next 73 to 135, which
    // fits the strip's 139 pixels, and 4 + 30 stays within the panel's height of 36.
    SendButton->setGeometry(5, 4, 62, 30);
    SendButton->hide();
    Btn_Set = new QPushButton(QStringLiteral("选项"), Bottom_Part);
    Btn_Set->setObjectName(QStringLiteral("Btn_Set"));
    Btn_Set->setGeometry(73, 4, 62, 30);
    Btn_Set->hide();
    layout->addWidget(Bottom_Part);
    return panel;
}

QWidget *TForm_main::CreateTopPanel(QWidget *parent)
{
    auto *top = new BlackSplitter(Qt::Horizontal, parent);
    top->setObjectName(QStringLiteral("Panel_Top"));
    Panel_Top = top;

    Chat_Content = new QTextEdit(top);
    Chat_Content->setObjectName(QStringLiteral("Chat_Content"));
    Chat_Content->setAccessibleName(QStringLiteral("聊天记录"));
    Chat_Content->setReadOnly(true);
    Chat_Content->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The transcript is only ever added to by code; without this each added piece would also be
    // kept on the document's undo stack.
    Chat_Content->setUndoRedoEnabled(false);
    Chat_Content->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Chat_Content->setMinimumWidth(SplitterMinimumPane);
    Paint(Chat_Content, QPalette::Base, TranscriptColour);
    m_transcript = std::make_unique<TranscriptView>(*Chat_Content, PendingLog, m_services.currentTime, ComputerName);

    QWidget *list = CreateListPanel(top);
    // The order of these two calls fixes the pane indices used by the stretch factors and by
    // setSizes: 0 is the transcript, 1 the list panel.
    top->addWidget(Chat_Content);
    top->addWidget(list);
    // Handle 1 is the one between the two panes; Qt keeps handle 0, before the first pane, hidden.
    top->handle(1)->setObjectName(QStringLiteral("Splitter1"));
    top->setStretchFactor(0, 1);
    top->setStretchFactor(1, 0);
    top->setSizes({DesignedWidth, ListPanelWidth});
    return top;
}

QWidget *TForm_main::CreateListPanel(QWidget *parent)
{
    QWidget *panel = MakePanel(parent, QStringLiteral("Panel_List"));
    Panel_List = panel;
    panel->setMinimumWidth(SplitterMinimumPane);
    auto *layout = Tight(new QVBoxLayout(panel));
    layout->addWidget(MakeTitle(panel, QStringLiteral("Panel_TTitle"), QStringLiteral("  好友组")));

    auto *split = new BlackSplitter(Qt::Vertical, panel);
    m_listSplitter = split;
    TreeV_Team = new TeamTree(PlainColour(CurrentGroupColour), split);
    TreeV_Team->setObjectName(QStringLiteral("TreeV_Team"));
    TreeV_Team->setAccessibleName(QStringLiteral("好友组"));
    TreeV_Team->setHeaderHidden(true);
    TreeV_Team->setIndentation(TreeIndent);
    // Neither a double click nor F2 may edit a group in place; renaming goes through the menu
    // entry, which the friend book handles.
    TreeV_Team->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeV_Team->setMinimumHeight(SplitterMinimumPane);
    TreeV_Team->setItemDelegate(new TeamDelegate(
        [this](QStyleOptionViewItem &option) { TreeV_TeamCustomDrawItem(option); }, TreeV_Team));
    connect(TreeV_Team, &QTreeWidget::itemClicked, this, [this] {
        m_friendBook->TreeV_TeamClick();
        m_presence->GroupSelected(m_contacts->SelectedGroupText());
    });
    TreeV_Team->viewport()->installEventFilter(new RightButtonKeepsSelection(TreeV_Team));
    TreeV_Team->setContextMenuPolicy(Qt::CustomContextMenu);
    // Scroll areas report the position in viewport coordinates, so it has to be mapped through the
    // viewport; mapping from the tree itself could shift the menu by its frame.
    connect(TreeV_Team, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { Menu_Team->popup(TreeV_Team->viewport()->mapToGlobal(at)); });
    Paint(TreeV_Team, QPalette::Base, EditColour);

    auto *friendsPane = new QWidget(split);
    friendsPane->setMinimumHeight(SplitterMinimumPane);
    auto *friendsLayout = Tight(new QVBoxLayout(friendsPane));
    friendsLayout->addWidget(MakeTitle(friendsPane, QStringLiteral("Panel_FTitle"), QStringLiteral("  好友")));
    List_Friends = new QListWidget(friendsPane);
    List_Friends->setObjectName(QStringLiteral("List_Friends"));
    List_Friends->setAccessibleName(QStringLiteral("好友"));
    // Lets the view measure one row and reuse the result, which requires rows of equal height; the
    // delegate is given one fixed height for them.
    List_Friends->setUniformItemSizes(true);
    List_Friends->setItemDelegate(new FriendRowDelegate(FriendItemHeight, List_Friends));
    List_Friends->viewport()->installEventFilter(new RightButtonKeepsSelection(List_Friends));
    List_Friends->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(List_Friends, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { Menu_Set->popup(List_Friends->viewport()->mapToGlobal(at)); });
    Paint(List_Friends, QPalette::Base, EditColour);
    friendsLayout->addWidget(List_Friends, 1);

    split->addWidget(TreeV_Team);
    split->addWidget(friendsPane);
    split->handle(1)->setObjectName(QStringLiteral("Splitter2"));
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({TreeHeight, DesignedHeight});
    layout->addWidget(split, 1);
    // Can be made only once both the tree and the friend list exist, as it holds on to the two of
    // them.
    m_contacts = std::make_unique<ContactsWidgets>(*TreeV_Team, *List_Friends, *this);
    return panel;
}

// Built before the desks exist: the lambdas capture the window and look up m_friendBook, m_chat
// and the others when an entry is chosen.
void TForm_main::CreateSetMenu()
{
    Menu_Set = new QMenu(this);
    Menu_Set->setObjectName(QStringLiteral("Menu_Set"));
    QMenu *manage = Menu_Set->addMenu(QStringLiteral("好友管理"));
    manage->setObjectName(QStringLiteral("N_ManF"));
    manage->menuAction()->setObjectName(QStringLiteral("N_ManF"));
    connect(AddEntry(manage, QStringLiteral("N_AddF"), QStringLiteral("添加好友")), &QAction::triggered, this,
            [this] { m_friendBook->N_AddFClick(); });
    connect(AddEntry(manage, QStringLiteral("N_DelF"), QStringLiteral("删除好友")), &QAction::triggered, this,
            [this] { m_friendBook->N_DelFClick(); });
    connect(AddEntry(manage, QStringLiteral("N_SearchF"), QStringLiteral("搜索局域网好友...")), &QAction::triggered,
            this, [this] { m_lanFriends->Open(); });
    connect(AddEntry(Menu_Set, QStringLiteral("N_Set"), QStringLiteral("设置...")), &QAction::triggered, this,
            &TForm_main::N_SetClick);
    connect(AddEntry(Menu_Set, QStringLiteral("N_Histroy"), QStringLiteral("查看历史记录")), &QAction::triggered, this,
            [this] { m_history->N_HistroyClick(); });
    N_color = AddEntry(Menu_Set, QStringLiteral("N_color"), QStringLiteral("设置字体颜色"));
    connect(AddEntry(Menu_Set, QStringLiteral("N_test"), QStringLiteral("测试在线好友")), &QAction::triggered, this,
            [this] { m_chat->N_testClick(); });
    N_private = AddEntry(Menu_Set, QStringLiteral("N_private"), QStringLiteral("进行私聊"));
    // A checkable entry inverts its own check mark: that is all private mode needs here.
    N_private->setCheckable(true);
    N_Message = AddEntry(Menu_Set, QStringLiteral("N_Message"), MessengerOffCaption);
    // Must match the caption given on creation: 0 goes with the offer to switch messenger mode on.
    N_Message->setData(0);
    N_StayTop = AddEntry(Menu_Set, QStringLiteral("N_StayTop"), QStringLiteral("总在最前"));
    N_StayTop->setCheckable(true);
    connect(AddEntry(Menu_Set, QStringLiteral("N_About"), QStringLiteral("关于Mirelo Chat...")), &QAction::triggered,
            this, &TForm_main::N_AboutClick);

    connect(N_color, &QAction::triggered, this, &TForm_main::N_colorClick);
    connect(N_Message, &QAction::triggered, this, &TForm_main::N_MessageClick);
    connect(N_StayTop, &QAction::triggered, this, &TForm_main::N_StayTopClick);
}

void TForm_main::CreateTeamMenu()
{
    Menu_Team = new QMenu(this);
    Menu_Team->setObjectName(QStringLiteral("Menu_Team"));
    connect(AddEntry(Menu_Team, QStringLiteral("N_Add"), QStringLiteral("添加组")), &QAction::triggered, this,
            [this] { m_friendBook->N_AddClick(); });
    connect(AddEntry(Menu_Team, QStringLiteral("N_Del"), QStringLiteral("删除组")), &QAction::triggered, this,
            [this] { m_friendBook->N_DelClick(); });
    connect(AddEntry(Menu_Team, QStringLiteral("N_Rename"), QStringLiteral("修改组名")), &QAction::triggered, this,
            [this] { m_friendBook->N_RenameClick(); });
}

// Its entries pass through IfWindowEnabled, unlike those of the other menus, because they can be
// triggered while a modal box is open.
void TForm_main::CreateTrayMenu()
{
    Menu_Tray = new QMenu(this);
    Menu_Tray->setObjectName(QStringLiteral("Menu_Tray"));
    QAction *N_Show = AddEntry(Menu_Tray, QStringLiteral("N_Show"), QStringLiteral("查看留言"));
    // The default entry shows in bold.
    Menu_Tray->setDefaultAction(N_Show);
    connect(N_Show, &QAction::triggered, this, [this] { IfWindowEnabled(&TForm_main::N_ShowClick); });
    connect(AddEntry(Menu_Tray, QStringLiteral("N_TrayAbout"), QStringLiteral("关于Mirelo Chat...")),
            &QAction::triggered, this, [this] { IfWindowEnabled(&TForm_main::N_AboutClick); });
    N_Exit = AddEntry(Menu_Tray, QStringLiteral("N_Exit"), QStringLiteral("退出"));
    connect(N_Exit, &QAction::triggered, this, [this] { IfWindowEnabled(&TForm_main::N_ExitClick); });
}

// The common path of the send button, Alt+S and Ctrl+Enter. The signal is emitted first, so
// directly connected listeners run before the chat session takes up the input.
void TForm_main::SendButtonClick()
{
    Q_EMIT sendRequested();
    m_chat->SendButtonClick();
    m_link->CheckDue();
}

void TForm_main::N_colorClick()
{
    m_fontColor = ChooseColourValue(*this, m_fontColor);
}

// Toggles the mode. Only switching it on shows an explanation; switching off is silent.
void TForm_main::N_MessageClick()
{
    if (MessengerMode()) {
        N_Message->setData(0);
        N_Message->setText(MessengerOffCaption);
        return;
    }
    // Set before the box opens: the box runs its own event loop, and a message arriving meanwhile
    // already meets the new mode.
    N_Message->setData(1);
    N_Message->setText(MessengerOnCaption);
    ::ShowInfo(QStringLiteral("程序已切换到信使模式，当接受到消息的时，程序会以弹出框的方式显示！"));
}

// Runs after the entry has inverted its check mark (also when code calls
// N_StayTop->trigger()).
void TForm_main::N_StayTopClick()
{
    SetStayOnTop(*this, N_StayTop->isChecked());
}

void TForm_main::N_AboutClick()
{
    if (!Form_about)
        Form_about = new TForm_about(this);
    // Refreshed at each opening, since the dialog object is reused.
    Form_about->ShowIdentity(QString::fromStdString(m_link->OwnIdentity()));
    KeepAboveBoxOwner(*Form_about);
    Form_about->exec();
}

void TForm_main::N_ExitClick()
{
    close();
}

void TForm_main::Btn_SetMouseDown(Qt::MouseButton button)
{
    if (button != Qt::LeftButton)
        return;
    // The hidden template lies exactly where the visible button does and has the same parent, so
    // its position opens the menu at the button's top left corner.
    Menu_Set->popup(Bottom_Part->mapToGlobal(Btn_Set->pos()));
}

// Escape takes the same way as any minimising: changeEvent then queues the hide into the tray.
void TForm_main::FormKeyDown(int key)
{
    if (key == Qt::Key_Escape)
        showMinimized();
}

bool TForm_main::Chat_editKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    // Any new key press cancels a trim still outstanding from an earlier Ctrl+Enter, so later
    // typing is not trimmed.
    TrimPending = 0;
    if (key == Qt::Key_S && modifiers.testFlag(Qt::AltModifier)) {
        SendButtonClick();
        // Alt+S is a command, not typing.
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers.testFlag(Qt::ControlModifier)) {
        // Ctrl+Enter in order: the text is sent, the trim is armed, a line break is inserted, and
        // the release runs TrimControlEnds. Inserting the break before sending would make it part
        // of the message.
        SendButtonClick();
        TrimPending = 1;
        // The box takes Ctrl+Enter as a line break, as it takes Enter.
        Chat_edit->insertPlainText(QStringLiteral("\n"));
        // The break has been inserted by hand; letting the key through as well could handle it
        // twice.
        return true;
    }
    return false;
}

void TForm_main::Chat_editKeyUp()
{
    // The flag is not cleared here, so after Ctrl+Enter both releases, of Enter and of Ctrl, run
    // the trim. The next press clears it.
    if (TrimPending == 1)
        m_input->TrimControlEnds();
}

// Changes only the style option of the row being drawn. A selected row in a tree without focus
// keeps the normal highlight colour.
void TForm_main::TreeV_TeamCustomDrawItem(QStyleOptionViewItem &option) const
{
    if (option.state.testFlag(QStyle::State_Selected) && option.state.testFlag(QStyle::State_HasFocus))
        option.palette.setColor(QPalette::Highlight, PlainColour(CurrentGroupColour));
}

void TForm_main::AppendTranscript(const std::string &text, std::int32_t colour, unsigned style)
{
    // Wraps the line as a list of one, so single lines and batches take the same path.
    AppendTranscriptLines({{text, colour, style}});
}

void TForm_main::AppendTranscriptLines(const std::vector<TranscriptEntry> &lines)
{
    m_transcript->Append(lines);
}

void TForm_main::N_ShowClick()
{
    m_desktop->StopBlinking();
    if (m_services.settings)
        m_services.settings->TrackedWindowState = 0;
    // Asked before RenewStayOnTop and show() can change the answer. It is true only when coming
    // out of the tray, and lets changeEvent undo a minimised state the window comes up in.
    m_comingBack = isHidden();
    RenewStayOnTop(*this);
    show();
    // Minimised and maximised together become maximised and active: only the minimised bit is
    // removed.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

// The hotkey, a notification's click and the tray's menu as a panel shows
// it itself may come while a modal box is open here: then, as the icon's
// clicks, they do nothing.
void TForm_main::IfWindowEnabled(void (TForm_main::*handler)())
{
    if (IsWindowEnabled())
        (this->*handler)();
}

// The right button opens the tray menu at the pointer; every other kind of click brings the window
// back.
void TForm_main::TrayIconClicked(TrayService::Click click)
{
    if (!IsWindowEnabled())
        return;
    if (click == TrayService::Click::RightButton) {
        activateWindow();
        Menu_Tray->popup(QCursor::pos());
    } else {
        N_ShowClick();
    }
}

void TForm_main::N_SetClick()
{
    m_desktop->ShowOptions();
}

// Minimised: into the notification area when there is one; without one the
// window stays minimised, so that the task bar can bring it back.
void TForm_main::AppEventsMinimize()
{
    // This call was queued, so the window may have been restored since; then nothing is hidden.
    // Where the desktop does not report minimising, isMinimized() proves nothing and the hide goes
    // ahead.
    if (!isMinimized() && m_desktop->MinimisingIsReported())
        return;
    // Noted before the tray check, so a window that stays minimised in the task bar is tracked as
    // minimised too.
    if (m_services.settings)
        m_services.settings->TrackedWindowState = 1;
    if (!m_desktop->CanHide())
        return;
    // Keeps its minimised state while hidden: changing it now would map the
    // window again.
    hide();
}

// Three separate obstacles are checked: the window itself disabled, a modal Qt widget open, or a
// box waiting as BoxWaiting() reports it.
bool TForm_main::IsWindowEnabled() const
{
    return isEnabled() && !QApplication::activeModalWidget() && !BoxWaiting();
}

