#include "messaging/ChatSession.h"

#include "messaging/Protocol.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <exception>
#include <utility>

namespace {

const char *const ReceiveErrorText = "系统报错:NMUDP1DataReceived";
const char *const CommandErrorText = "系统报错:DealSysCmd";

// The most one batch takes from the channel, and the time it may take with
// adding its lines to the view: a turn of the event loop stays short enough
// for painting and for the window manager, also on a busy machine.
constexpr std::size_t BatchDatagrams = 2048;
constexpr std::chrono::steady_clock::duration BatchTime = std::chrono::milliseconds(8);
// Lines added at once that tell how long the view takes per line. The
// estimate is smoothed and capped, so that one slow moment (the machine busy
// elsewhere) cannot shrink the batches below what measures again.
constexpr std::size_t MeasuredLines = 16;
constexpr std::chrono::steady_clock::duration MaxTimePerLine = BatchTime / (2 * MeasuredLines);

// Removes bytes 0x00 to 0x20 at both ends; a full-width space stays.
std::string TrimControlBytes(const std::string &text)
{
    const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string JoinNames(const std::vector<std::string> &names)
{
    std::string joined;
    for (const std::string &name : names)
        joined += (joined.empty() ? "" : "、") + name;
    return joined;
}

std::string UnreachedBox(const char *firstLine, const std::vector<std::string> &unreached)
{
    return std::string(firstLine) + "\n找不到：" + JoinNames(unreached);
}

// Resets a flag however the scope is left.
class FlagGuard {
public:
    explicit FlagGuard(bool &flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~FlagGuard() { m_flag = false; }
    FlagGuard(const FlagGuard &) = delete;
    FlagGuard &operator=(const FlagGuard &) = delete;

private:
    bool &m_flag;
};

} // namespace

bool DroppedDatagrams::Count(Clock::time_point now)
{
    ++m_total;
    if (m_lastTold && now - *m_lastTold < std::chrono::seconds(1))
        return false;
    m_lastTold = now;
    return true;
}

// Datagrams handled in one go: their lines reach the view when it ends, and
// the alert sound is restarted once for all accepted ones.
class ChatSession::Batch {
public:
    explicit Batch(ChatSession &session)
        : m_session(session)
    {
        ++m_session.m_batchDepth;
    }
    ~Batch()
    {
        --m_session.m_batchDepth;
        m_session.FlushLines();
        if (std::exchange(m_session.m_alertDue, false))
            m_session.m_view.PlayAlertSound();
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

private:
    ChatSession &m_session;
};

ChatSession::ChatSession(DatagramChannel &channel, ChatView &view, std::string computerName,
                         std::function<bool(const std::string &)> isBlacklisted)
    : m_channel(channel)
    , m_view(view)
    , m_computerName(std::move(computerName))
    , m_isBlacklisted(std::move(isBlacklisted))
    , m_probePayload(EncodePayload(ProbeText()))
{
}

ChatSession::~ChatSession()
{
    StopListening();
}

void ChatSession::StopListening()
{
    if (!std::exchange(m_listening, false))
        return;
    m_channel.OnDataReceived = nullptr;
    m_channel.OnDatagramsWaiting = nullptr;
    m_channel.OnDatagramArrived = nullptr;
}

void ChatSession::Listen()
{
    m_listening = true;
    m_channel.OnDataReceived = [this](int NumberBytes, const std::string &FromIP, int Port) {
        NMUDP1DataReceived(NumberBytes, FromIP, Port);
    };
    m_channel.OnDatagramsWaiting = [this] { ReceiveWaiting(); };
    m_channel.OnDatagramArrived = [this](const ReceivedDatagram &datagram) { return SortArrival(datagram); };
}

std::vector<std::string> ChatSession::GroupRecipients() const
{
    const std::vector<std::string> friends = m_view.Friends();
    std::vector<std::string> recipients;
    for (std::size_t i = 1; i < friends.size(); ++i) {
        if (friends[i] != m_computerName)
            recipients.push_back(friends[i]);
    }
    return recipients;
}

std::vector<std::string> ChatSession::ChatRecipients(const std::vector<std::string> &friends, int selected) const
{
    if (!m_view.PrivateMode() || selected == 0)
        return GroupRecipients();
    const std::string &target = friends[static_cast<std::size_t>(selected)];
    if (target == m_computerName)
        return {};
    return {target};
}

std::vector<std::string> ChatSession::SendToEach(const std::vector<std::string> &recipients,
                                                 const std::string &payload)
{
    std::vector<std::string> unreached;
    for (const std::string &recipient : recipients) {
        m_channel.RemotePort = ChatPort;
        m_channel.RemoteHost = recipient;
        try {
            m_channel.SendDatagram(payload);
        } catch (const ChannelError &) {
            unreached.push_back(recipient);
        }
    }
    return unreached;
}

bool ChatSession::Refuse(const char *message)
{
    m_view.ShowInfo(message);
    m_view.FocusInput();
    return false;
}

void ChatSession::SendButtonClick()
{
    // A send waiting for a host name lookup runs the event loop; a second
    // send started meanwhile would find the same text: it is not started.
    if (m_sending)
        return;
    FlagGuard sending(m_sending);

    const bool privateMode = m_view.PrivateMode();
    const std::vector<std::string> friends = m_view.Friends();
    const int selected = m_view.SelectedFriend();
    if (selected < 0 || selected >= static_cast<int>(friends.size())) {
        Refuse("拜托，请先选个聊天对象！");
        return;
    }

    const std::string text = TrimControlBytes(m_view.InputText());
    m_view.SetInputText(text);
    if (text.empty()) {
        Refuse("拜托，你也太惜字如金了吧！");
        return;
    }
    if (m_view.InputLineCount() >= 6) {
        Refuse("对不起，你灌太多行水了！");
        return;
    }

    if (text == LastSentText) {
        ++RepeatCount;
    } else {
        LastSentText = text;
        RepeatCount = 1;
    }
    if (RepeatCount >= 3) {
        Refuse("你已经灌了三桶一样的水了");
        return;
    }

    const std::string &target = friends[static_cast<std::size_t>(selected)];
    const std::string display = ComposeDisplayText(m_computerName, target, privateMode, text);
    const std::string payload = EncodePayload(ChatWireText(m_view.FontColor(), display));
    // The own line shows what the peers read: the payload decoded again.
    // A copy of ours gets the same text over the link.
    const std::string echoed = DecodePayload(payload);
    const std::string shown = echoed.substr(echoed.find('/') + 1);

    // The line keeps the time it was sent, not the time a box about it closed.
    const std::string sentAt = m_view.TimeStamp();
    std::vector<std::string> overDatagram = ChatRecipients(friends, selected);
    std::optional<LinkDelivery::SendPlan> plan;
    if (m_delivery) {
        plan = m_delivery->Send(overDatagram, m_view.FontColor(), shown);
        overDatagram = plan->overDatagram;
        // Its mark may come while a box below is open, before the line is there.
        m_ownLineDue = plan->id;
    }
    const std::vector<std::string> unreached = SendToEach(overDatagram, payload);
    if (!unreached.empty())
        m_view.ShowInfo(UnreachedBox("请确定你的好友存在于局域网中", unreached));

    m_view.SetInputText({});
    m_view.FocusInput();
    m_view.AppendTranscriptLines({OwnLine(shown, unreached, plan, sentAt)});
}

TranscriptEntry ChatSession::OwnLine(std::string line, const std::vector<std::string> &unreached,
                                     const std::optional<LinkDelivery::SendPlan> &plan, std::string sentAt)
{
    TranscriptEntry entry{std::move(line), m_view.FontColor(), 0, std::move(sentAt)};
    if (!unreached.empty())
        entry.text += "（未送达：" + JoinNames(unreached) + "）";
    m_ownLineDue.reset();
    std::optional<DeliveryMark> mark = std::exchange(m_markBeforeLine, std::nullopt);
    if (plan && plan->mark)
        mark = plan->mark;
    if (mark)
        entry.text += DeliveryMarkText(*mark);
    else if (plan && plan->overLink)
        entry.tag = plan->id;
    return entry;
}

void ChatSession::LinkSettled(MessageId id, const DeliveryMark &mark)
{
    if (m_ownLineDue == id)
        m_markBeforeLine = mark;
    else
        m_view.AmendLine(id, DeliveryMarkText(mark));
}

void ChatSession::SendFallback(const LinkMessage &message, const std::string &member)
{
    const std::string payload = EncodePayload(ChatWireText(message.colour, message.text));
    std::optional<std::string> address;
    if (IsDottedAddress(member) || !LookUpName)
        address = member;
    else if (m_presence)
        address = m_presence->AddressOf(member);
    if (address) {
        SendToEach({*address}, payload);
        return;
    }
    LookUpName(member, [this, member, payload](const std::string &found) {
        if (m_presence)
            m_presence->Resolved(member, found);
        if (!found.empty())
            SendToEach({found}, payload);
    });
}

void ChatSession::SendToGroup(const std::string &text)
{
    const std::vector<std::string> unreached = SendToEach(GroupRecipients(), EncodePayload(text));
    if (!unreached.empty())
        m_view.ShowInfo(UnreachedBox("名单中有好友不在你的局域网中,请将其名字改为IP地址试试", unreached));
}

void ChatSession::Announce(const std::string &text, bool tellNotFound)
{
    const std::string payload = EncodePayload(text);
    for (const std::string &recipient : GroupRecipients()) {
        std::optional<std::string> address;
        if (IsDottedAddress(recipient) || !LookUpName)
            address = recipient;
        else if (m_presence)
            address = m_presence->AddressOf(recipient);
        if (address)
            SendToEach({*address}, payload);
        else
            AnnounceToName(recipient, payload, tellNotFound);
    }
}

void ChatSession::AnnounceToName(const std::string &name, const std::string &payload, bool tellNotFound)
{
    ++m_announcementLookups;
    LookUpName(name, [this, name, payload, tellNotFound](const std::string &address) {
        --m_announcementLookups;
        if (m_presence)
            m_presence->Resolved(name, address);
        if (!address.empty())
            SendToEach({address}, payload);
        else if (tellNotFound)
            AppendLine("***在局域网中找不到" + name + "，上线通知没有发给它（可将其名字改为IP地址试试）", NoticeColour,
                       StyleBold);
    });
}

void ChatSession::N_testClick()
{
    const unsigned probe = ++m_probesSent;
    m_probeAnswered = false;
    if (m_presence)
        m_presence->UserProbeSent();
    SendToGroup(ProbeText());
    m_view.CallLater(ProbeAnswerWaitMs, [this, probe] { ProbeWaitEnded(probe); });
}

void ChatSession::ProbeWaitEnded(unsigned probe)
{
    // A later probe waits on its own.
    if (probe != m_probesSent || m_probeAnswered)
        return;
    AppendLine("***测试在线好友：3秒内没有好友回答", NoticeColour, 0);
}

void ChatSession::NMUDP1DataReceived(int NumberBytes, const std::string &FromIP, int)
{
    const Batch batch(*this);
    if (Accepts(NumberBytes, FromIP))
        Handle(m_channel.ReadDatagram(), FromIP);
}

void ChatSession::ReceiveOverLink(const std::string &fromIp, const LinkMessage &message, std::function<void()> kept)
{
    if (m_isBlacklisted && m_isBlacklisted(fromIp))
        return;
    const Batch batch(*this);
    try {
        if (m_presence)
            m_presence->Heard(fromIp);
        ReceiveChat({message.colour, message.text}, std::move(kept));
        m_alertDue = true;
    } catch (const std::exception &) {
        ShowErrorOnce(m_receiveErrorOpen, ReceiveErrorText);
    }
}

void ChatSession::ReceiveWaiting()
{
    const Batch batch(*this);
    const auto start = std::chrono::steady_clock::now();
    const auto timeUsed = [&] {
        return std::chrono::steady_clock::now() - start
            + static_cast<std::chrono::steady_clock::rep>(m_batchLines.size()) * m_viewTimePerLine;
    };
    ReceivedDatagram datagram;
    for (std::size_t taken = 0; taken < BatchDatagrams && timeUsed() < BatchTime; ++taken) {
        if (!m_channel.TakeDatagram(datagram))
            break;
        if (Accepts(datagram.NumberBytes, datagram.FromIP))
            Handle(datagram.bytes, datagram.FromIP);
    }
}

Arrival ChatSession::SortArrival(const ReceivedDatagram &datagram) const
{
    if (!Accepts(datagram.NumberBytes, datagram.FromIP))
        return Arrival::Drop;
    // Only the usual form of the probe: another spelling waits its turn.
    return datagram.bytes == m_probePayload ? Arrival::QueueFirst : Arrival::Queue;
}

bool ChatSession::Accepts(int NumberBytes, const std::string &FromIP) const
{
    return NumberBytes != -1 && !(m_isBlacklisted && m_isBlacklisted(FromIP));
}

void ChatSession::Handle(const std::string &payload, const std::string &FromIP)
{
    std::string text;
    try {
        text = DecodePayload(payload);
    } catch (const std::exception &) {
        Drop(FromIP);
        return;
    }
    const std::optional<ChatMessage> message = IsSystemCommand(text) ? std::nullopt : ParseChatText(text);
    if (!IsSystemCommand(text) && !message) {
        Drop(FromIP);
        return;
    }
    try {
        if (message) {
            if (m_presence)
                m_presence->Heard(FromIP);
            ReceiveChat(*message);
        } else if (TellPresence(text.substr(SysCmdPrefix.size()), FromIP)) {
            // An answer to a quiet probe: the marks have it, nothing else does.
            return;
        } else {
            DealSysCmd(text, FromIP);
            // Copies probe each other by themselves every few minutes: a
            // probe is no news for the user.
            if (text.substr(SysCmdPrefix.size()) == ProbeWord)
                return;
        }
        m_alertDue = true;
    } catch (const std::exception &) {
        ShowErrorOnce(m_receiveErrorOpen, ReceiveErrorText);
    }
}

void ChatSession::Drop(const std::string &FromIP)
{
    if (m_dropped.Count(DroppedDatagrams::Clock::now()))
        std::cerr << "mirelo-chat: dropped a datagram from " << FromIP << " that is no message ("
                  << m_dropped.Total() << " since start)\n";
}

void ChatSession::AppendLine(std::string text, std::int32_t colour, unsigned style, std::string stamp,
                             std::function<void()> kept)
{
    m_batchLines.push_back({std::move(text), colour, style, std::move(stamp)});
    if (kept)
        m_batchKept.push_back(std::move(kept));
    if (m_batchDepth == 0)
        FlushLines();
}

void ChatSession::FlushLines()
{
    if (m_batchLines.empty())
        return;
    const std::vector<TranscriptEntry> lines = std::exchange(m_batchLines, {});
    const std::vector<std::function<void()>> kept = std::exchange(m_batchKept, {});
    const auto start = std::chrono::steady_clock::now();
    try {
        m_view.AppendTranscriptLines(lines);
    } catch (const std::exception &) {
        ShowErrorOnce(m_receiveErrorOpen, ReceiveErrorText);
        return;
    }
    for (const std::function<void()> &told : kept)
        told();
    if (lines.size() >= MeasuredLines) {
        const auto measured = (std::chrono::steady_clock::now() - start)
            / static_cast<std::chrono::steady_clock::rep>(lines.size());
        m_viewTimePerLine = std::min((3 * m_viewTimePerLine + measured) / 4, MaxTimePerLine);
    }
}

void ChatSession::ReceiveChat(const ChatMessage &message, std::function<void()> kept)
{
    if (!m_view.IsShowing())
        m_view.EnableTrayTimer();
    m_view.ChatReceived(message.text);
    if (m_view.MessengerMode())
        ShowMessengerBoxes({message.text, message.colour, m_view.TimeStamp(), std::move(kept)});
    else
        AppendLine(message.text, message.colour, 0, {}, std::move(kept));
}

void ChatSession::ShowMessengerBoxes(Pending message)
{
    // Messages that arrive while a box is open wait for their turn here
    // instead of opening boxes inside boxes; beyond a limit they are shown
    // in the transcript at once.
    if (m_messengerBoxOpen) {
        if (m_messengerQueue.size() < MaxWaitingPopUps)
            m_messengerQueue.push_back(std::move(message));
        else
            AppendLine(std::move(message.text), message.colour, 0, std::move(message.stamp), std::move(message.kept));
        return;
    }
    m_messengerQueue.push_back(std::move(message));
    FlagGuard open(m_messengerBoxOpen);
    while (!m_messengerQueue.empty()) {
        const Pending next = std::move(m_messengerQueue.front());
        m_messengerQueue.pop_front();
        FlushLines();
        // A message in its box is before the user: its sender hears so now,
        // not when the box is closed, maybe minutes later.
        if (next.kept)
            next.kept();
        m_view.ShowMessengerBox(next.text);
        // The line keeps the time the message came, not the time its box closed.
        AppendLine(next.text, next.colour, 0, next.stamp);
    }
}

void ChatSession::DealSysCmd(const std::string &text, const std::string &FromIP)
{
    const std::string word = text.substr(SysCmdPrefix.size());
    if (word == ProbeWord) {
        // Its own broadcast comes back to it while it searches; a probe of
        // a group that holds this host is answered as ever.
        if (IsOwnAddress && IsOwnAddress(FromIP) && m_presence && m_presence->IsSearching())
            return;
        m_channel.RemotePort = ChatPort;
        m_channel.RemoteHost = FromIP;
        try {
            m_channel.SendDatagram(EncodePayload(AnswerText(m_computerName)));
        } catch (const ChannelError &) {
            ShowErrorOnce(m_commandErrorOpen, CommandErrorText);
        }
        return;
    }
    if (word.starts_with(AnswerPrefix))
        m_probeAnswered = true;
    if (const std::optional<std::string> notice = PresenceNotice(word)) {
        if (!m_view.IsShowing())
            m_view.EnableTrayTimer();
        AppendLine(*notice, NoticeColour, StyleBold | StyleUnderline);
    }
}

void ChatSession::ShowErrorOnce(bool &open, const std::string &text)
{
    // Errors while this box is open are not shown again: a flood of bad
    // datagrams must not stack one box on another.
    if (open)
        return;
    FlagGuard guard(open);
    FlushLines();
    m_view.ShowError(text);
}

bool ChatSession::TellPresence(const std::string &word, const std::string &FromIP)
{
    if (!m_presence)
        return false;
    if (word.starts_with(DeparturePrefix)) {
        m_presence->Departed(FromIP, word.substr(DeparturePrefix.size()));
        return false;
    }
    const bool answer = word.starts_with(AnswerPrefix);
    if (!answer && !word.starts_with(ArrivalPrefix)) {
        // Any other command word is no sign of life: only the probe is one.
        if (word == ProbeWord)
            m_presence->Heard(FromIP);
        return false;
    }
    const std::string name = word.substr(answer ? AnswerPrefix.size() : ArrivalPrefix.size());
    const bool quiet = answer && m_presence->IsQuietAnswer(FromIP);
    m_presence->Heard(FromIP, name);
    if (answer && AnswerReceived)
        AnswerReceived(FromIP, name);
    return quiet;
}
