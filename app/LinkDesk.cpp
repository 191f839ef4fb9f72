/*
 * Joins the link to the chat, the presence, the LAN search and the menu through callbacks set in
 * the constructor and taken back in the destructor. Start reads the identity on a thread, and
 * Started then opens transfers and link on the desk's own thread. Incoming messages pass through
 * Show, which confirms each one after its line is kept. A changed key goes through KeyChanged into
 * m_refused, which N_TrustKeyClick reads and which also keeps a peer from being Known to the
 * transfers.
 */
#include "app/LinkDesk.h"

#include "app/FriendPresence.h"
#include "app/LanSearch.h"
#include "app/TransferDesk.h"
#include "contacts/FriendBook.h"
#include "controls/MsgDlg.h"
#include "history/HistoryDesk.h"
#include "link/IdentityModule.h"
#include "link/LinkText.h"
#include "link/LinkTls.h"
#include "messaging/ChatSession.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QMenu>
#include <QPointer>

#include <algorithm>

namespace {

// Hellos answered within this time count before the first round of probes.
constexpr std::chrono::milliseconds HelloAnswerWait{500};
// Hellos of a busy LAN change the marks' words at most this often.
constexpr int RefreshDelayMs = 200;

QString Plain(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

LinkDesk::LinkDesk(const std::string &computerName, Window window, QObject *parent)
    : QObject(parent)
    , m_window(std::move(window))
    , m_service(computerName)
    , m_delivery(m_service, &LinkDelivery::Clock::now, NewRunNumber())
{
    m_dueTimer.setSingleShot(true);
    connect(&m_dueTimer, &QTimer::timeout, this, &LinkDesk::CheckDue);
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(RefreshDelayMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { m_window.presence.RefreshMarks(); });

    FriendBook &book = m_window.book;
    m_service.IsRefused = [&book](const std::string &address) { return book.IsBlacklisted(address); };
    m_service.HelloReceived = [this](const std::string &address, const Hello &hello) {
        m_window.presence.model().Heard(address, hello.name);
        RefreshSoon();
    };
    m_service.OnKeyChanged = [this](const KeyChange &change) { KeyChanged(change); };

    ChatSession &chat = m_window.chat;
    m_delivery.SendDatagram = [&chat](const LinkMessage &message, const std::string &member) {
        chat.SendFallback(message, member);
    };
    m_delivery.Settled = [this](MessageId id, const DeliveryMark &mark) {
        m_window.chat.LinkSettled(id, mark);
        RefreshSoon();
    };
    m_delivery.Show = [this](const LinkPeer &peer, const LinkMessage &message) { Show(peer, message); };
    chat.SendOverLink(&m_delivery);

    FriendPresence &presence = m_window.presence;
    presence.IsOurs = [this](const std::string &address) { return m_service.IsOurs(address); };
    presence.SendHello = [this](const std::string &address) { m_service.SendHello(address); };
    presence.IdentityOf = [this](const std::string &member) { return IdentityOf(member); };
    m_window.search.SendHello = [this](const std::string &address) { m_service.SendHello(address); };

    N_TrustKey = m_window.menu.addAction(QStringLiteral("信任新身份"));
    N_TrustKey->setObjectName(QStringLiteral("N_TrustKey"));
    N_TrustKey->setEnabled(false);
    connect(N_TrustKey, &QAction::triggered, this, &LinkDesk::N_TrustKeyClick);
    connect(&m_window.menu, &QMenu::aboutToShow, this,
            [this] { N_TrustKey->setEnabled(RefusedFor(SelectedMember()) != nullptr); });
    m_transfers = std::make_unique<TransferDesk>(TransferDesk::Window{
        m_service, *m_window.friends.window(), m_window.friends, m_window.menu, m_window.settings,
        [this](const FilePeer &peer) { return Known(peer); }, m_window.appendLine, m_window.chatView});
}

LinkDesk::~LinkDesk()
{
    // The thread uses this desk, so it must end before anything is torn down, and destroying a
    // std::thread that is still joinable ends the program. A Started call still queued is dropped
    // with the desk.
    if (m_reading.joinable())
        m_reading.join();
    // The transfers were given m_service and a callback into this desk, so they go while both are
    // whole.
    m_transfers.reset();
    // The chat, the presence and the search outlive the desk, and what they were given points into
    // it.
    m_window.chat.SendOverLink(nullptr);
    m_window.presence.IsOurs = nullptr;
    m_window.presence.SendHello = nullptr;
    m_window.presence.IdentityOf = nullptr;
    m_window.search.SendHello = nullptr;
}

void LinkDesk::Start(std::uint16_t port, const QHostAddress &address)
{
    // Only the destructor joins the thread, so it stays joinable after it has finished, and a
    // second Start does nothing even when the first brought up no link.
    if (m_reading.joinable())
        return;
    m_port = port;
    m_address = address;
    m_window.presence.WaitForLink();
    m_reading = std::thread([this] {
        IdentityLoad load = ReadIdentity();
        // Queued, so that Started runs on the desk's thread, where boxes may be shown and the
        // link's objects are used.
        QMetaObject::invokeMethod(this, [this, load = std::move(load)] { Started(load); }, Qt::QueuedConnection);
    });
}

IdentityLoad LinkDesk::ReadIdentity()
{
    IdentityLoad load = LoadIdentityFromModule(QCoreApplication::applicationDirPath().toStdString());
    // Qt loads its TLS backend on first use, which takes milliseconds: here,
    // not when the link starts on the window's thread.
    LinkTlsAvailable();
    return load;
}

void LinkDesk::Started(const IdentityLoad &load)
{
    if (!load.problem.empty())
        ::ShowInfo(Plain(load.problem));
    if (load.identity) {
        m_transfers->Start(*load.identity);
        const LinkService::Started started = m_service.Start(*load.identity, m_address, m_port);
        for (const std::string &notice : started.notices)
            ::ShowInfo(Plain(notice));
    }
    // Follows the WaitForLink of Start in every case, also without an identity: 500 ms for answers
    // to the hellos when the link runs, 0 when it does not.
    m_window.presence.LinkStarted(m_service.running() ? HelloAnswerWait : std::chrono::milliseconds(0));
    Q_EMIT started();
}

std::string LinkDesk::OwnIdentity() const
{
    const std::optional<Fingerprint> own = m_service.fingerprint();
    return own ? own->Groups() : std::string();
}

// The hello only tells where to link; the pin is what a session proved.
std::string LinkDesk::IdentityOf(const std::string &member) const
{
    const LinkPeerInfo *peer = m_service.directory().Find(member);
    if (!peer)
        return {};
    // A pinned name whose hello tells another fingerprint gives the same empty text as a name that
    // was never pinned.
    const std::optional<Fingerprint> pinned = m_service.PinnedFor(peer->name);
    return pinned && *pinned == peer->fingerprint ? pinned->Groups() : std::string();
}

void LinkDesk::CheckDue()
{
    m_delivery.CheckDue();
    const std::optional<LinkDelivery::Clock::time_point> next = m_delivery.NextDue();
    if (!next) {
        m_dueTimer.stop();
        return;
    }
    // Rounded up: with 0.4 ms left, a cut to 0 would fire before the message is due, while 1 ms is
    // just past it. An overdue time is negative and becomes 0, which fires as soon as the event
    // loop is reached.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - LinkDelivery::Clock::now());
    m_dueTimer.start(std::max(wait, std::chrono::milliseconds(0)));
}

void LinkDesk::Show(const LinkPeer &peer, const LinkMessage &message)
{
    // Confirmed once its line is in the journal on disk: a copy that dies
    // right after still has it in its history.
    const QPointer<LinkDesk> desk(this);
    // The confirmation waits for two callbacks in turn, the chat's and then the history's. The
    // desk may be gone by either, so both check the QPointer; peer and id are copied because the
    // references need not last beyond this call.
    m_window.chat.ReceiveOverLink(peer.address, message, [desk, peer, id = message.id] {
        if (!desk)
            return;
        desk->m_window.history.WhenLinesKept([desk, peer, id] {
            if (desk)
                desk->m_delivery.Kept(peer, id);
        });
    });
    RefreshSoon();
}

void LinkDesk::KeyChanged(const KeyChange &change)
{
    // A later refusal under the same name replaces the earlier one, so the question in
    // N_TrustKeyClick shows the key presented last.
    m_refused[NameKey(change.name)] = change;
    // No full-width colon: the whole notice is its body, in red.
    m_window.appendLine("***" + change.name + "（" + change.address
                            + "）出示的身份与记住的不同，已拒绝与它加密连接，消息没有发给它。记住的身份为 " + change.pinned
                            + "，出示的身份为 " + change.presented
                            + "。确认对方确实换了身份后，可在好友上点右键选择“信任新身份”。",
                        NoticeColour, StyleBold);
}

const KeyChange *LinkDesk::RefusedFor(const std::string &member) const
{
    if (member.empty())
        return nullptr;
    // The name is tried first; a member listed by address is then found by comparing addresses.
    // The pointer returned leads into m_refused and is valid only until its entry is erased.
    if (const auto byName = m_refused.find(NameKey(member)); byName != m_refused.end())
        return &byName->second;
    for (const auto &[name, change] : m_refused) {
        if (change.address == member)
            return &change;
    }
    return nullptr;
}

bool LinkDesk::Known(const FilePeer &peer) const
{
    // Asked under both name and address, since a refusal found by either one outweighs an entry in
    // the address book.
    if (RefusedFor(peer.name) || RefusedFor(peer.address))
        return false;
    const std::vector<std::string> members = m_window.book.AllMembers();
    return std::any_of(members.begin(), members.end(), [&](const std::string &member) {
        return member == peer.address || NameKey(member) == NameKey(peer.name);
    });
}

std::string LinkDesk::SelectedMember() const
{
    const QListWidgetItem *item = m_window.friends.currentItem();
    // Entry 0 stands for the whole group.
    if (!item || m_window.friends.row(item) == 0 || !item->isSelected())
        return {};
    return item->text().toStdString();
}

void LinkDesk::N_TrustKeyClick()
{
    const KeyChange *refused = RefusedFor(SelectedMember());
    if (!refused)
        return;
    // A copy, because the erase below destroys the entry that refused points to, while its name
    // and new fingerprint are still needed.
    const KeyChange change = *refused;
    const QString question = QStringLiteral("确定信任 %1 的新身份吗？\n\n记住的身份：\n%2\n\n新出示的身份：\n%3\n\n"
                                            "请先与对方核对新身份（例如打电话请对方念出“关于”框中的身份）。")
                                 .arg(Plain(change.name), Plain(change.pinned), Plain(change.presented));
    if (::AskYesNo(question) != IDYES)
        return;
    m_refused.erase(NameKey(change.name));
    if (const std::string problem = m_service.TrustNewKey(change.name); !problem.empty()) {
        ::ShowError(Plain(problem));
        return;
    }
    m_window.appendLine("***已信任 " + change.name + " 的新身份 " + change.presented, NoticeColour, StyleBold);
    RefreshSoon();
}

void LinkDesk::RefreshSoon()
{
    // A running timer is left alone: changes at 0, 50 and 190 ms give one refresh at 200 ms.
    // Restarting it each time would put the refresh off for as long as hellos keep coming less
    // than 200 ms apart.
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}
