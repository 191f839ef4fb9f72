/*
 * Builds the link's parts in Start, owns them, and passes calls down and answers up. Start loads
 * the known peers, opens the TCP hub and then the UDP hello channel, and makes the peer link last.
 * A set m_peerLink therefore means that the hub and the hello channel exist too, and the calls
 * that need them test that one pointer. The forwarding lambdas read this object's handlers at the
 * moment of each call, so an unset handler is passed over.
 */
#include "link/LinkService.h"

#include "link/LinkTls.h"

#include <unistd.h>

#include <random>

std::uint64_t NewRunNumber()
{
    std::random_device device;
    std::uint64_t run = 0;
    // Two 32-bit draws fill the upper and lower half: 1 above and 2 below give 0x100000002. Zero
    // is drawn again because TlsPeerLink::Write takes run 0 as no particular run.
    while (run == 0)
        run = (std::uint64_t{device()} << 32) | device();
    return run;
}

std::string WhyLinkEnded(LinkEnd end)
{
    // The last five ends share the general sentence below the switch. There is no default label,
    // so a compiler can point out a LinkEnd value that has no case here.
    switch (end) {
    case LinkEnd::Closed:
        return "连接在发完之前断开了。";
    case LinkEnd::ConnectFailed:
        return "无法连接到对方。";
    case LinkEnd::KeyChanged:
        return "对方的身份与记下的不同，请先确认后选择“信任新身份”。";
    case LinkEnd::Stalled:
        return "对方没有接收发出的内容。";
    case LinkEnd::Busy:
        return "连接太多，请稍后再试。";
    case LinkEnd::TlsFailed:
    case LinkEnd::HandshakeTimedOut:
    case LinkEnd::ProtocolError:
    case LinkEnd::NameMismatch:
    case LinkEnd::NotPinned:
        break;
    }
    return "无法与对方建立加密连接。";
}

LinkService::LinkService(std::string computerName, std::string knownPeersFile, QObject *parent)
    : QObject(parent)
    , m_computerName(std::move(computerName))
    , m_knownPeers(std::move(knownPeersFile))
{
}

// Members go in reverse order of declaration: the peer link first, while the hub whose callbacks
// it clears and the directory it refers to still exist. Keep that order in the class.
LinkService::~LinkService() = default;

LinkService::Started LinkService::Start(const LinkIdentity &identity, const QHostAddress &address, quint16 port)
{
    Started started;
    // A second call while running changes nothing. After a failed start m_peerLink is still null,
    // so Start may be tried again.
    started.running = m_peerLink != nullptr;
    if (started.running)
        return started;
    if (!LinkTlsAvailable()) {
        started.notices.push_back("此系统的 Qt 不支持 TLS 1.3，本次运行不使用加密连接。");
        return started;
    }
    const KnownPeersLoad peers = m_knownPeers.Load();
    // A problem alone does not stop the start: the user is told of it and the link goes on unless
    // the outcome is Failed.
    if (!peers.problem.empty())
        started.notices.push_back(peers.problem);
    if (peers.outcome == KnownPeersLoad::Outcome::Failed)
        return started;
    // Open can fail halfway, with the hub listening and the UDP port refused, so both parts are
    // dropped together. Its text has no closing punctuation because the sentence is finished here.
    if (const std::string problem = Open(identity, address, port); !problem.empty()) {
        m_hellos.reset();
        m_hub.reset();
        started.notices.push_back(problem + "，本次运行不使用加密连接。");
        return started;
    }
    const auto refused = [this](const std::string &from) { return IsRefused && IsRefused(from); };
    m_hub->IsRefused = refused;
    m_hellos->IsRefused = refused;
    m_hellos->HelloReceived = [this](const std::string &from, const Hello &hello) {
        // The peer link hears of the copy first, since it may hold file cancels that wait for a
        // session with it. It is null until the statement after these handlers.
        if (m_peerLink)
            m_peerLink->PeerHeard(from);
        if (HelloReceived)
            HelloReceived(from, hello);
    };
    m_peerLink = std::make_unique<TlsPeerLink>(*m_hub, m_directory, m_knownPeers);
    ForwardAnswers();
    started.running = true;
    return started;
}

std::string LinkService::Open(const LinkIdentity &identity, const QHostAddress &address, quint16 port)
{
    const std::uint16_t capabilities = CanChat | CanReceipts | CanFiles;
    m_hub = std::make_unique<LinkHub>(identity, m_knownPeers,
                                      Greeting{FrameVersion, capabilities, NewRunNumber(), m_computerName}, LinkLimits{});
    if (!m_hub->Listen(address, port))
        return "无法在 TCP 端口 " + std::to_string(port) + " 上接受加密连接（" + m_hub->ListenProblem().toStdString() + "）";
    Hello own;
    own.capabilities = capabilities;
    // The port really opened, not the one asked for: with port 0 the system might pick 40123, and
    // the hello has to name that one. The UDP socket below is bound with the original value, so
    // the two ports can then differ.
    own.port = m_hub->Port();
    own.fingerprint = identity.fingerprint;
    own.name = m_computerName;
    m_hellos = std::make_unique<HelloChannel>(m_directory, own, [] { return std::chrono::steady_clock::now(); });
    if (!m_hellos->Bind(address, port))
        return "无法使用 UDP 端口 " + std::to_string(port) + "（" + m_hellos->BindProblem().toStdString() + "）";
    return {};
}

void LinkService::ForwardAnswers()
{
    m_peerLink->OnWritten = [this](const std::string &member, MessageId id, std::uint64_t run) {
        if (OnWritten)
            OnWritten(member, id, run);
    };
    m_peerLink->OnFailed = [this](const std::string &member, MessageId id, LinkFailure failure) {
        if (OnFailed)
            OnFailed(member, id, failure);
    };
    m_peerLink->OnConfirmed = [this](const std::string &member, MessageId id) {
        if (OnConfirmed)
            OnConfirmed(member, id);
    };
    m_peerLink->OnReceived = [this](const LinkPeer &peer, const LinkMessage &message) {
        if (OnReceived)
            OnReceived(peer, message);
    };
    m_peerLink->OnKeyChanged = [this](const KeyChange &change) {
        if (OnKeyChanged)
            OnKeyChanged(change);
    };
    m_peerLink->OnFileOffer = [this](const FilePeer &peer, const OfferKey &id, std::string bytes) {
        if (OnFileOffer)
            OnFileOffer(peer, id, std::move(bytes));
    };
    m_peerLink->OnFileAnswer = [this](const FilePeer &peer, FrameType type, const OfferKey &id) {
        if (OnFileAnswer)
            OnFileAnswer(peer, type, id);
    };
    m_peerLink->OnOfferLost = [this](const OfferKey &id, LinkEnd end) {
        if (OnOfferLost)
            OnOfferLost(id, WhyLinkEnded(end));
    };
    // The descriptor passes to the handler; with none set it is closed here, or it would stay open
    // for the rest of the run.
    m_hub->DataConnection = [this](int descriptor, const std::string &address) {
        if (DataConnection)
            DataConnection(descriptor, address);
        else
            ::close(descriptor);
    };
}

FileSend LinkService::SendFileFrames(const std::string &member, std::vector<Frame> frames, Fingerprint &to)
{
    // When the link is not running, the caller's fingerprint is left as it was.
    return m_peerLink ? m_peerLink->SendFileFrames(member, std::move(frames), to) : FileSend::NotOurs;
}

void LinkService::AnswerFile(const FilePeer &peer, FrameType type, const OfferKey &id)
{
    if (m_peerLink)
        m_peerLink->AnswerFile(peer, type, id);
}

bool LinkService::IsOurs(const std::string &member) const
{
    return m_peerLink && m_peerLink->IsOurs(member);
}

void LinkService::Send(const std::string &member, const LinkMessage &message, std::uint64_t run)
{
    // A message is answered even when the link is off: OnFailed is then called before Send
    // returns, with the same reason as for an unknown member.
    if (m_peerLink)
        m_peerLink->Send(member, message, run);
    else if (OnFailed)
        OnFailed(member, message.id, LinkFailure::NotOurs);
}

void LinkService::Cancel(const std::string &member, MessageId id)
{
    if (m_peerLink)
        m_peerLink->Cancel(member, id);
}

void LinkService::Confirm(const LinkPeer &peer, MessageId id)
{
    if (m_peerLink)
        m_peerLink->Confirm(peer, id);
}

void LinkService::SendHello(const std::string &address, quint16 port)
{
    // The hello channel is made earlier in Start than the peer link, so both are tested before a
    // hello goes out.
    if (m_hellos && m_peerLink)
        m_hellos->SendHello(address, port);
}

std::string LinkService::TrustNewKey(const std::string &name)
{
    if (!m_peerLink)
        return "加密连接未启用。";
    return m_peerLink->TrustNewKey(name);
}

std::optional<Fingerprint> LinkService::fingerprint() const
{
    if (!m_peerLink)
        return std::nullopt;
    return m_hub->fingerprint();
}

quint16 LinkService::helloPort() const
{
    return m_peerLink ? m_hellos->Port() : 0;
}

quint16 LinkService::sessionPort() const
{
    return m_peerLink ? m_hub->Port() : 0;
}
