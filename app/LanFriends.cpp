/*
 * Lists the peers that a LAN search finds and adds the checked ones to the selected group of the
 * address book. The search reports changed rows by number; the dialog mirrors them, so that item n
 * of the list stands for row n of the search's model, and adding relies on that match. The desk
 * owns the search and makes the dialog when it is first needed, so a search can run without a
 * dialog. MakeLanFriends ties the search to the channel, the chat's answers, the book and the
 * presence marks.
 */
#include "app/LanFriends.h"

#include "app/FriendPresence.h"
#include "app/LanSearch.h"
#include "app/MainWindowLook.h"
#include "app/MainWindowServices.h"
#include "app/PeerNames.h"
#include "contacts/FriendBook.h"
#include "controls/ProgramPicture.h"
#include "controls/TitlePanel.h"
#include "messaging/ChatSession.h"
#include "settings/Unit_Ini.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

namespace {

constexpr int ClientWidth = 420;
constexpr int ClientHeight = 300;
constexpr int TitleHeight = 21;
constexpr int AddressColumnWidth = 130;
// Answers that came within this time after the search at first start open the dialog.
constexpr int FirstStartWaitMs = 2000;
// Characters of a name the column shows; the tip has it whole.
constexpr qsizetype ShownNameChars = 64;

const QString Title = QStringLiteral("局域网好友");

// The values index the tree's columns, so their order must match the header labels in
// CreateContent.
enum Column { NameColumn, AddressColumn, BookColumn };

} // namespace

LanFriends::LanFriends(LanSearch &search, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_search(search)
{
    setObjectName(QStringLiteral("Form_LanFriends"));
    setWindowTitle(Title);
    setAccessibleName(Title);
    setFixedSize(ClientWidth, ClientHeight);
    setFont(WindowFont());
    Paint(this, QPalette::Window, EditColour);
    CreateTitlePanel();
    // Must come before the signal is connected and the rows are replayed: RowChanged writes into
    // List_Peers.
    CreateContent();
    connect(&m_search, &LanSearch::rowChanged, this, &LanFriends::RowChanged);
    // A search may have found peers before the dialog was made.
    for (std::size_t row = 0; row < m_search.model().Rows().size(); ++row)
        RowChanged(static_cast<int>(row));
}

void LanFriends::CreateTitlePanel()
{
    Panel_Title = new QLabel(Title, this);
    Panel_Title->setObjectName(QStringLiteral("Panel_Title"));
    Panel_Title->setGeometry(0, 0, ClientWidth, TitleHeight);
    Panel_Title->setAlignment(Qt::AlignCenter);
    Panel_Title->setFrameShape(QFrame::Box);
    Paint(Panel_Title, QPalette::Window, FrameColour);
    Paint(Panel_Title, QPalette::WindowText, 0);
    new TitlePanelDrag(Panel_Title);

    Image_close = new QLabel(Panel_Title);
    Image_close->setObjectName(QStringLiteral("Image_close"));
    Image_close->setGeometry(ClientWidth - 23, 2, 16, 16);
    Image_close->setPixmap(LoadPicture(QStringLiteral("Img/Close.png")));
    Image_close->setCursor(Qt::PointingHandCursor);
    Image_close->setToolTip(QStringLiteral("关闭"));
    // A QLabel has no clicked signal, so eventFilter watches for the mouse button instead.
    Image_close->installEventFilter(this);
}

void LanFriends::CreateContent()
{
    List_Peers = new QTreeWidget(this);
    List_Peers->setObjectName(QStringLiteral("List_Peers"));
    List_Peers->setAccessibleName(QStringLiteral("找到的好友"));
    // The list covers 27 to 262 from the top; the buttons start at 268, which leaves a gap of 6.
    List_Peers->setGeometry(6, TitleHeight + 6, ClientWidth - 12, ClientHeight - TitleHeight - 44);
    List_Peers->setHeaderLabels({QStringLiteral("名字"), QStringLiteral("地址"), QStringLiteral("通讯录")});
    List_Peers->setRootIsDecorated(false);
    // The columns share the list's width, so that it never scrolls sideways:
    // a long name or many addresses are shortened, the row's tip has them whole.
    QHeaderView *header = List_Peers->header();
    // With the last section stretched, the book column would take the spare width that is meant
    // for the names.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(AddressColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(BookColumn, QHeaderView::ResizeToContents);
    List_Peers->setColumnWidth(AddressColumn, AddressColumnWidth);
    Paint(List_Peers, QPalette::Base, EditColour);

    const int buttonTop = ClientHeight - 32;
    Btn_Refresh = new QPushButton(QStringLiteral("刷新"), this);
    Btn_Refresh->setObjectName(QStringLiteral("Btn_Refresh"));
    Btn_Refresh->setGeometry(ClientWidth - 206, buttonTop, 60, 24);
    connect(Btn_Refresh, &QPushButton::clicked, this, &LanFriends::Btn_RefreshClick);
    Btn_Add = new QPushButton(QStringLiteral("添加到当前组"), this);
    Btn_Add->setObjectName(QStringLiteral("Btn_Add"));
    Btn_Add->setGeometry(ClientWidth - 138, buttonTop, 132, 24);
    connect(Btn_Add, &QPushButton::clicked, this, &LanFriends::Btn_AddClick);
}

void LanFriends::Open()
{
    ShowFound();
    Btn_RefreshClick();
}

// Centred on the screen when it comes up; the rows stay as they are.
void LanFriends::ShowFound()
{
    // A dialog already on screen stays where the user moved it. On a 1920 by 1080 screen at the
    // origin the centres are (959, 539) and (209, 149), so the dialog's corner goes to (750, 390).
    if (const QScreen *screen = QGuiApplication::primaryScreen(); screen && !isVisible())
        move(screen->geometry().center() - rect().center());
    show();
    raise();
    activateWindow();
}

void LanFriends::Btn_RefreshClick()
{
    // Cleared before the start: a row reported while Start runs would otherwise be wiped again,
    // and the items would no longer match the model's rows.
    List_Peers->clear();
    m_search.Start();
}

// Rows are only ever added at the end or changed in place: the selection
// and the check marks stay.
void LanFriends::RowChanged(int row)
{
    const FoundPeer &peer = m_search.model().Rows().at(static_cast<std::size_t>(row));
    // A number past the end gives null, and the new item is appended. It lands at the right index
    // only if new rows are reported in order: with two items, row 2 becomes the third, while row 1
    // updates the second.
    QTreeWidgetItem *item = List_Peers->topLevelItem(row);
    if (!item) {
        item = new QTreeWidgetItem(List_Peers);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // New peers are what the user came for.
        item->setCheckState(NameColumn, peer.inBook ? Qt::Unchecked : Qt::Checked);
    }
    QStringList addresses;
    for (const std::string &address : peer.addresses)
        addresses << QString::fromStdString(address);
    const QString name = VisibleText(peer.name);
    const QString whole = name + QLatin1Char('\n') + addresses.join(QStringLiteral(", "));
    item->setText(NameColumn, Shortened(name, ShownNameChars));
    item->setText(AddressColumn, addresses.join(QStringLiteral(", ")));
    item->setText(BookColumn, peer.inBook ? QStringLiteral("已在通讯录") : QString());
    for (const int column : {NameColumn, AddressColumn}) {
        item->setToolTip(column, PlainTip(whole));
        item->setData(column, Qt::AccessibleDescriptionRole, whole);
    }
}

void LanFriends::Btn_AddClick()
{
    std::vector<FoundPeer> peers;
    // A reference to the model's own rows, so the last loop sees the inBook flags as they are
    // after BookChanged. The checked peers are copied out before anything changes.
    const std::vector<FoundPeer> &rows = m_search.model().Rows();
    for (int row = 0; row < List_Peers->topLevelItemCount(); ++row) {
        if (List_Peers->topLevelItem(row)->checkState(NameColumn) == Qt::Checked)
            peers.push_back(rows.at(static_cast<std::size_t>(row)));
    }
    if (!AddToGroup || peers.empty())
        return;
    AddToGroup(peers);
    // What the book holds now is done: it says so, and is not added twice.
    m_search.BookChanged();
    // A row still not in the book keeps its check mark, so another click tries it again.
    for (int row = 0; row < List_Peers->topLevelItemCount(); ++row) {
        if (rows.at(static_cast<std::size_t>(row)).inBook)
            List_Peers->topLevelItem(row)->setCheckState(NameColumn, Qt::Unchecked);
    }
}

bool LanFriends::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Image_close && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // Hidden, not destroyed: the list keeps its rows, and the search goes on reporting to it.
        hide();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

LanFriendsDesk::LanFriendsDesk(std::unique_ptr<LanSearch> search, QWidget *window)
    : m_search(std::move(search))
    , m_window(window)
{
}

// Defaulted here, where LanSearch and LanFriends are complete types, as a unique_ptr needs to
// delete them.
LanFriendsDesk::~LanFriendsDesk() = default;

void LanFriendsDesk::Open()
{
    MadeDialog().Open();
}

void LanFriendsDesk::SearchAtFirstStart()
{
    m_search->Start();
    // The search is the timer's context object: when it is destroyed with the desk, the lambda no
    // longer runs and cannot touch a desk that is gone. The rows are looked at once; answers that
    // come later do not open the dialog but are in the list when it is opened.
    QTimer::singleShot(FirstStartWaitMs, m_search.get(), [this] {
        if (!m_search->model().Rows().empty())
            MadeDialog().ShowFound();
    });
}

LanFriends &LanFriendsDesk::MadeDialog()
{
    // Made once and then reused, so rows and check marks last from one showing to the next.
    if (!m_dialog) {
        m_dialog = std::make_unique<LanFriends>(*m_search, m_window);
        // Passed on through the desk, whose AddToGroup is read at the time of the click: it may be
        // set or replaced after the dialog was made.
        m_dialog->AddToGroup = [this](const std::vector<FoundPeer> &peers) {
            if (AddToGroup)
                AddToGroup(peers);
        };
    }
    return *m_dialog;
}

// The callbacks hold references to book and presence, so both must outlive their use by the desk.
// services.channel must not be null.
std::unique_ptr<LanFriendsDesk> MakeLanFriends(QWidget &window, ChatSession &chat, FriendBook &book,
                                               FriendPresence &presence, const MainWindowServices &services)
{
    auto search = std::make_unique<LanSearch>(*services.channel, presence.model(), nullptr);
    search->Networks = services.lanNetworks;
    // The settings are read when the search asks, so a changed ExtraRanges counts without a
    // restart. Without settings there are no extra ranges.
    search->Ranges = [settings = services.settings] { return settings ? settings->ExtraRanges : std::string(); };
    search->AddressBook = [&book] { return book.AllMembers(); };
    // Takes what presence holds at this moment, so its IsOwnAddress must be set before, as
    // WatchPresence does.
    search->model().IsOwnAddress = presence.IsOwnAddress;
    search->model().IsBlacklisted = [&book](const std::string &address) { return book.IsBlacklisted(address); };
    // A plain pointer, taken before the move below: the move changes the owner, not the object, so
    // it stays good as long as the desk keeps the search.
    chat.AnswerReceived = [search = search.get()](const std::string &fromIp, const std::string &name) {
        search->Answer(fromIp, name);
    };
    auto desk = std::make_unique<LanFriendsDesk>(std::move(search), &window);
    // The book gets the first address of a peer, so a peer must have at least one; ShowOnline
    // marks all of them as heard. The book comes first, because ShowOnline begins by tracking the
    // entries anew and the added ones should be among them.
    desk->AddToGroup = [&book, &presence](const std::vector<FoundPeer> &peers) {
        std::vector<std::string> addresses;
        for (const FoundPeer &peer : peers)
            addresses.push_back(peer.addresses.front());
        book.AddToSelectedGroup(addresses);
        presence.ShowOnline(peers);
    };
    return desk;
}
