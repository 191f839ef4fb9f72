#include "app/FriendPresence.h"

#include "app/MainWindowServices.h"
#include "app/PeerNames.h"
#include "contacts/FriendBook.h"
#include "messaging/ChatSession.h"
#include "messaging/DatagramChannel.h"
#include "messaging/Protocol.h"
#include "settings/Unit_Ini.h"

#include <QApplication>
#include <QDateTime>
#include <QHostInfo>
#include <QListWidget>

#include <algorithm>

namespace {

// The state a row shows, kept with it so that only changes touch the list.
constexpr int ShownStateRole = Qt::UserRole + 1;
constexpr int NoMark = -1;
// A name that no look-up finds: beside the presence states.
constexpr int NotFoundMark = 100;
// Missed probes are counted once the answers' wait is surely over.
constexpr std::chrono::milliseconds MissedCheckDelay = QuietAnswerWait + std::chrono::milliseconds(100);

} // namespace

FriendPresence::FriendPresence(QListWidget &friends, DatagramChannel &channel, std::string computerName,
                               Presence::Now now, QObject *parent)
    : QObject(parent)
    , m_list(friends)
    , m_channel(channel)
    , m_computerName(std::move(computerName))
    , m_now(now)
    , m_presence(std::move(now))
    , m_probePayload(EncodePayload(ProbeText()))
{
    m_list.setIconSize(QSize(PresenceMarkSize, PresenceMarkSize));
    m_presence.Changed = [this] { MarkChanged(); };
    m_paceTimer.setTimerType(Qt::PreciseTimer);
    m_paceTimer.setInterval(1);
    connect(&m_paceTimer, &QTimer::timeout, this, &FriendPresence::SendNextProbe);
    connect(&m_roundTimer, &QTimer::timeout, this, &FriendPresence::ProbeRound);
    m_retrackTimer.setSingleShot(true);
    m_retrackTimer.setInterval(0);
    connect(&m_retrackTimer, &QTimer::timeout, this, &FriendPresence::Retrack);
    // Rows are marked as they come, so that a new list never shows without marks.
    QAbstractItemModel *model = m_list.model();
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        MarkRows(first, last);
        m_retrackTimer.start();
    });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { m_retrackTimer.start(); });
}

void FriendPresence::Start(const std::string &group, std::chrono::milliseconds interval,
                           std::chrono::milliseconds delay)
{
    m_probedGroup = group;
    m_interval = interval;
    Retrack();
    QTimer::singleShot(delay, this, [this] {
        m_delayOver = true;
        BeginRounds();
    });
}

void FriendPresence::WaitForLink()
{
    m_linkPending = true;
}

void FriendPresence::LinkStarted(std::chrono::milliseconds answerWait)
{
    // The hellos of the arrival: copies of ours are known before the first
    // round, so that only older copies get its probe.
    if (SendHello) {
        for (const std::string &address : PlanRound().addresses)
            SendHello(address);
    }
    QTimer::singleShot(answerWait, this, [this] {
        m_linkPending = false;
        BeginRounds();
    });
}

void FriendPresence::BeginRounds()
{
    if (m_started || !m_delayOver || m_linkPending)
        return;
    m_started = true;
    m_roundTimer.start(m_interval);
    Retrack();
    ProbeRound();
}

void FriendPresence::GroupSelected(const std::string &group)
{
    if (group == m_probedGroup)
        return;
    m_probedGroup = group;
    m_startProbes = false;
    if (!m_started)
        return;
    // The list of the new group is filled by now; its entries may be new to the tracking.
    Retrack();
    ProbeRound();
}

void FriendPresence::RefreshMarks()
{
    MarkChanged();
}

void FriendPresence::ShowOnline(const std::vector<FoundPeer> &peers)
{
    Retrack();
    for (const FoundPeer &peer : peers) {
        for (const std::string &address : peer.addresses)
            m_presence.Heard(address, peer.name);
    }
}

QuietRound FriendPresence::PlanRound() const
{
    std::vector<std::string> entries;
    for (int row = 0; row < m_list.count(); ++row)
        entries.push_back(m_list.item(row)->text().toStdString());
    const auto excluded = [this](const std::string &address) {
        return (IsBlacklisted && IsBlacklisted(address)) || (IsOwnAddress && IsOwnAddress(address));
    };
    return PlanQuietRound(entries, m_presence, m_computerName, excluded);
}

void FriendPresence::ProbeRound()
{
    LookUpDueNames();
    const QuietRound round = PlanRound();
    for (const std::string &entry : round.unprobed)
        m_presence.NotProbed(entry);
    for (const std::string &address : round.addresses) {
        if (std::find(m_probeQueue.begin(), m_probeQueue.end(), address) == m_probeQueue.end())
            m_probeQueue.push_back(address);
    }
    // Also without anything to send: the round's misses are counted when the queue is done.
    m_paceTimer.start();
}

void FriendPresence::SendNextProbe()
{
    if (m_probeQueue.empty()) {
        m_paceTimer.stop();
        QTimer::singleShot(MissedCheckDelay, this, [this] { m_presence.CheckMissedProbes(); });
        return;
    }
    const std::string address = m_probeQueue.front();
    m_probeQueue.pop_front();
    // Maybe a copy of ours that started since: a hello costs an older copy nothing.
    if (SendHello)
        SendHello(address);
    if (IsOurs && IsOurs(address))
        m_presence.QuietProbeSent(address);
    else
        ProbeOnce(address);
}

void FriendPresence::ProbeOnce(const std::string &address)
{
    if (!m_startProbes || !m_probedOnce.insert(address).second)
        return;
    m_channel.RemotePort = ChatPort;
    m_channel.RemoteHost = address;
    try {
        m_channel.SendDatagram(m_probePayload);
    } catch (const ChannelError &) {
        // A probe that cannot go out counts as unanswered.
    }
    m_presence.QuietProbeSent(address);
}

void FriendPresence::LookUp(const std::string &name, std::function<void(const std::string &address)> answer)
{
    QHostInfo::lookupHost(QString::fromStdString(name), this, [answer = std::move(answer)](const QHostInfo &info) {
        const QList<QHostAddress> addresses = info.addresses();
        const auto ipv4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress &address) {
            return address.protocol() == QAbstractSocket::IPv4Protocol;
        });
        answer(ipv4 == addresses.end() ? std::string() : ipv4->toString().toStdString());
    });
}

void FriendPresence::LookUpDueNames()
{
    for (const std::string &name : m_presence.DueLookups())
        LookUp(name, [this, name](const std::string &address) { NameLookedUp(name, address); });
}

// A name of the group shown, found for the first time after its round:
// probed on its own. A name found again is probed by the next round.
void FriendPresence::NameLookedUp(const std::string &name, const std::string &address)
{
    const bool first = !m_presence.LookedUp(name);
    m_presence.Resolved(name, address);
    if (!first || address.empty() || (IsBlacklisted && IsBlacklisted(address))
        || (IsOwnAddress && IsOwnAddress(address)))
        return;
    if (m_list.findItems(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
        return;
    m_probeQueue.push_back(address);
    m_paceTimer.start();
}

void FriendPresence::Retrack()
{
    // The whole address book is read from its file: not before the window
    // has painted; until then the rows shown are tracked.
    std::vector<std::string> entries;
    if (AddressBook && m_started)
        entries = AddressBook();
    for (int row = 0; row < m_list.count(); ++row)
        entries.push_back(m_list.item(row)->text().toStdString());
    m_presence.Track(entries);
    if (m_started)
        LookUpDueNames();
    MarkChanged();
}

void FriendPresence::MarkRows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        if (QListWidgetItem *item = m_list.item(row))
            Mark(*item);
    }
}

void FriendPresence::MarkChanged()
{
    MarkRows(0, m_list.count() - 1);
}

void FriendPresence::Mark(QListWidgetItem &item)
{
    const std::string entry = item.text().toStdString();
    // Entry 0 of a group stands for the whole group: no peer, no mark.
    const bool wholeGroup = m_list.row(&item) == 0 && entry == "大家";
    const PresenceState presence = ShownState(entry);
    const bool notFound =
        !wholeGroup && presence != PresenceState::Online && m_presence.LookedUp(entry) == std::string();
    const int state = wholeGroup ? NoMark : notFound ? NotFoundMark : static_cast<int>(presence);
    const QString words = wholeGroup ? QString() : notFound ? NotFoundWords() : MarkWords(entry, presence);
    const QVariant shown = item.data(ShownStateRole);
    if (shown.isValid() && shown.toInt() == state && item.data(Qt::AccessibleDescriptionRole).toString() == words)
        return;
    item.setData(ShownStateRole, state);
    // The text keeps its place: a blank where marks used to be.
    item.setIcon(BlankPresenceMark());
    if (wholeGroup)
        return;
    item.setData(PresenceMarkRole, notFound ? NotFoundPresenceMark() : PresenceMark(presence));
    item.setToolTip(PlainTip(words));
    item.setData(Qt::AccessibleDescriptionRole, words);
}

// The notices name computers, the list may show only their addresses: the
// tip tells the one from the other. A copy of ours is known by its identity;
// an older copy's mark is only as fresh as what it last sent.
QString FriendPresence::MarkWords(const std::string &entry, PresenceState state) const
{
    QString words = PresenceWords(state);
    if (const std::string name = m_presence.NameOf(entry); !name.empty())
        words += QStringLiteral("，计算机名：") + VisibleText(name);
    else if (const std::optional<std::string> address = m_presence.AddressOf(entry); address && *address != entry)
        words += QStringLiteral("，地址：") + QString::fromStdString(*address);
    if (const std::string identity = IdentityOf ? IdentityOf(entry) : std::string(); !identity.empty())
        return words + QStringLiteral("，身份：") + QString::fromStdString(identity);
    if (const std::optional<Presence::Clock::time_point> heard = m_presence.LastHeard(entry)) {
        const auto ago = std::chrono::duration_cast<std::chrono::seconds>(m_now() - *heard);
        words += QStringLiteral("，最近收到：")
            + QDateTime::currentDateTime().addSecs(-ago.count()).toString(QStringLiteral("HH:mm"));
    }
    return words;
}

PresenceState FriendPresence::ShownState(const std::string &entry) const
{
    if (entry == m_computerName || (IsOwnAddress && IsOwnAddress(entry)))
        return PresenceState::Online;
    return m_presence.StateOf(entry);
}

std::unique_ptr<FriendPresence> WatchPresence(QListWidget &friends, ChatSession &chat, FriendBook &book,
                                              const MainWindowServices &services, const std::string &computerName,
                                              const std::vector<std::string> &own)
{
    auto presence = std::make_unique<FriendPresence>(friends, *services.channel, computerName,
                                                     &Presence::Clock::now, nullptr);
    const auto isOwn = [own](const std::string &address) {
        return std::find(own.begin(), own.end(), address) != own.end();
    };
    presence->IsOwnAddress = isOwn;
    presence->IsBlacklisted = [&book](const std::string &address) { return book.IsBlacklisted(address); };
    presence->AddressBook = [&book] { return book.AllMembers(); };
    chat.IsOwnAddress = isOwn;
    chat.LookUpName = [watch = presence.get()](const std::string &name, auto answer) {
        watch->LookUp(name, std::move(answer));
    };
    chat.WatchPresence(presence->model());
    return presence;
}

std::chrono::milliseconds ProbeInterval(const SettingsVariables *settings)
{
    if (!settings)
        return QuietProbeInterval;
    return std::chrono::seconds(settings->ProbeIntervalSeconds);
}
