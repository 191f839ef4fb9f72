#include "platform/UdpChannel.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

class SystemHostResolver final : public HostResolver {
public:
    std::optional<std::uint32_t> LookUp(const std::string &name) override
    {
        // The answer lives in this call's frame, so a lookup started by a
        // nested send while this one waits cannot take or overwrite it. The
        // loop is the callback's context: should the loop end early (the
        // program quitting), a late answer is dropped instead of written here.
        QEventLoop loop;
        std::optional<std::uint32_t> answer;
        bool answered = false;
        QHostInfo::lookupHost(QString::fromStdString(name), &loop, [&](const QHostInfo &info) {
            answer = FirstIPv4(info);
            answered = true;
            loop.quit();
        });
        if (!answered)
            loop.exec();
        return answer;
    }

private:
    static std::optional<std::uint32_t> FirstIPv4(const QHostInfo &info)
    {
        if (info.error() != QHostInfo::NoError)
            return std::nullopt;
        for (const QHostAddress &address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                return address.toIPv4Address();
        }
        return std::nullopt;
    }
};

UdpChannel::BindFailure BindFailureOf(int error)
{
    switch (error) {
    case EADDRINUSE:
        return UdpChannel::BindFailure::PortInUse;
    case EACCES:
    case EPERM:
        return UdpChannel::BindFailure::NoPermission;
    default:
        return UdpChannel::BindFailure::Other;
    }
}

sockaddr_in SocketAddress(std::uint32_t address, std::uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = htonl(address);
    result.sin_port = htons(port);
    return result;
}

// A datagram socket with a receive buffer as large as the system grants;
// -1, errno set, when none can be had.
int NewSocket()
{
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    // Root may pass net.core.rmem_max; everyone else is capped at it.
    const int bufferBytes = RequestedReceiveBufferBytes;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes) != 0)
        static_cast<void>(::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes));
    // The LAN search probes each network's broadcast address.
    const int on = 1;
    static_cast<void>(::setsockopt(descriptor, SOL_SOCKET, SO_BROADCAST, &on, sizeof on));
    return descriptor;
}

// Binds to the port on every address: 0, or the system's error number.
int BindToAnyAddress(int descriptor, std::uint16_t port)
{
    // No SO_REUSEADDR: a port held by another program must make the bind fail.
    const sockaddr_in address = SocketAddress(INADDR_ANY, port);
    return ::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? 0 : errno;
}

std::uint16_t BoundPort(int descriptor)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

std::string DottedText(std::uint32_t address)
{
    return std::to_string((address >> 24) & 0xFF) + '.' + std::to_string((address >> 16) & 0xFF) + '.'
        + std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

// Characters of UTF-8 text: every byte that does not continue a sequence.
std::size_t CharacterCount(const std::string &text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

// Datagrams read with one system call.
constexpr unsigned ReadsPerCall = 64;
// Datagrams read off the socket in one turn of the event loop; more wait in
// the socket for the next turn.
constexpr std::size_t ReadsPerTurn = 4096;
// Datagrams reported in one turn of the event loop without a batch handler.
constexpr int ReportsPerTurn = 1024;
// The share of the queue kept for datagrams sorted first.
constexpr std::size_t FirstShareDivisor = 64;
// A queue that held this much gives its memory back once it is empty.
constexpr std::size_t TrimAfterBytes = 1 << 20;

// What a waiting datagram takes: its bytes, its bookkeeping and the
// allocator's overhead.
std::size_t Cost(const ReceivedDatagram &datagram)
{
    return sizeof datagram + datagram.bytes.size() + datagram.FromIP.size() + 32;
}

} // namespace

std::unique_ptr<HostResolver> MakeSystemHostResolver()
{
    return std::make_unique<SystemHostResolver>();
}

std::unique_ptr<UdpChannel> UdpChannel::Open(std::uint16_t port, int &socketError, std::unique_ptr<HostResolver> resolver)
{
    const int descriptor = NewSocket();
    if (descriptor < 0) {
        socketError = errno;
        return nullptr;
    }
    if (const int error = BindToAnyAddress(descriptor, port))
        return std::unique_ptr<UdpChannel>(new UdpChannel(descriptor, port, BindFailureOf(error), std::move(resolver)));
    return std::unique_ptr<UdpChannel>(
        new UdpChannel(descriptor, BoundPort(descriptor), BindFailure::None, std::move(resolver)));
}

UdpChannel::UdpChannel(int descriptor, std::uint16_t port, BindFailure failure, std::unique_ptr<HostResolver> resolver)
    : m_descriptor(descriptor)
    , m_port(port)
    , m_bindFailure(failure)
    , m_resolver(std::move(resolver))
{
    // An unbound socket gets no read notifications: after its first send the
    // system gives it some free port, and nothing arriving there is ours.
    if (m_bindFailure == BindFailure::None)
        StartReceiving();
}

void UdpChannel::StartReceiving()
{
    m_buffers = std::make_unique<ReadBuffers>();
    m_readable = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
    connect(m_readable.get(), &QSocketNotifier::activated, this, &UdpChannel::ReadPendingDatagrams);
}

bool UdpChannel::RetryReceiving()
{
    if (m_bindFailure == BindFailure::None)
        return true;
    // The old socket may have been given a free port by a send: a new one binds.
    const int descriptor = NewSocket();
    if (descriptor < 0)
        return false;
    if (const int error = BindToAnyAddress(descriptor, m_port)) {
        ::close(descriptor);
        m_bindFailure = BindFailureOf(error);
        return false;
    }
    ::close(m_descriptor);
    m_descriptor = descriptor;
    m_bindFailure = BindFailure::None;
    StartReceiving();
    return true;
}

UdpChannel::~UdpChannel()
{
    m_readable.reset();
    ::close(m_descriptor);
}

// Room for one system call's datagrams, each one byte longer than the
// largest: a longer one fills its buffer and is reported as a failed receive.
struct UdpChannel::ReadBuffers {
    std::array<std::array<char, MaxDatagramBytes + 1>, ReadsPerCall> data;
    std::array<iovec, ReadsPerCall> pieces;
    std::array<sockaddr_in, ReadsPerCall> senders;
    std::array<mmsghdr, ReadsPerCall> headers;

    void Prepare()
    {
        for (unsigned i = 0; i < ReadsPerCall; ++i) {
            pieces[i] = {data[i].data(), data[i].size()};
            headers[i] = {};
            headers[i].msg_hdr.msg_name = &senders[i];
            headers[i].msg_hdr.msg_namelen = sizeof senders[i];
            headers[i].msg_hdr.msg_iov = &pieces[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
    }

    ReceivedDatagram Datagram(unsigned i)
    {
        const mmsghdr &header = headers[i];
        if (header.msg_len > MaxDatagramBytes || (header.msg_hdr.msg_flags & MSG_TRUNC) != 0)
            return {};
        // A flood comes from one sender: its address is written out once.
        const std::uint32_t sender = ntohl(senders[i].sin_addr.s_addr);
        if (sender != lastSender || lastSenderText.empty()) {
            lastSender = sender;
            lastSenderText = DottedText(sender);
        }
        return {static_cast<int>(header.msg_len), lastSenderText, ntohs(senders[i].sin_port),
                std::string(data[i].data(), header.msg_len)};
    }

    std::uint32_t lastSender = 0;
    std::string lastSenderText;
};

UdpChannel::BindFailure UdpChannel::bindFailure() const
{
    return m_bindFailure;
}

std::string UdpChannel::ReceiveProblem() const
{
    const std::string port = std::to_string(m_port);
    switch (m_bindFailure) {
    case BindFailure::None:
        return {};
    case BindFailure::PortInUse:
        return "UDP 端口 " + port + " 被其他程序占用";
    case BindFailure::NoPermission:
        return "没有使用 UDP 端口 " + port + " 的权限";
    case BindFailure::Other:
        break;
    }
    return "无法使用 UDP 端口 " + port;
}

int UdpChannel::LocalPort() const
{
    return m_port;
}

void UdpChannel::SendDatagram(std::string_view payload)
{
    if (payload.empty())
        throw ChannelError("Invalid stream");
    if (payload.size() > MaxDatagramBytes)
        throw ChannelError("Payload longer than 2048 bytes");
    if (CharacterCount(RemoteHost) > MaxRemoteHostChars)
        throw ChannelError("Remote host text longer than 130 characters");

    // Taken before a lookup: a send nested in the lookup's event loop may set
    // RemoteHost and RemotePort for itself.
    const std::string host = RemoteHost;
    const auto port = static_cast<std::uint16_t>(RemotePort);
    const std::uint32_t address = Resolve(host);
    if (address == INADDR_ANY)
        throw ChannelError("Null Remote Address");

    // A datagram refused or lost by the network layer is lost without a report.
    const sockaddr_in destination = SocketAddress(address, port);
    static_cast<void>(::sendto(m_descriptor, payload.data(), payload.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr *>(&destination), sizeof destination));
}

std::string UdpChannel::ReadDatagram()
{
    return m_current;
}

std::uint32_t UdpChannel::Resolve(const std::string &host)
{
    in_addr dotted{};
    if (host.find('\0') == std::string::npos && ::inet_aton(host.c_str(), &dotted) != 0)
        return ntohl(dotted.s_addr);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (const std::optional<std::uint32_t> address = m_resolver->LookUp(host))
            return *address;
    }
    throw ChannelError("Host Lookup Canceled");
}

int UdpChannel::ReceiveBufferBytes() const
{
    int bytes = 0;
    socklen_t length = sizeof bytes;
    if (::getsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &bytes, &length) != 0)
        return 0;
    return bytes;
}

void UdpChannel::ReadPendingDatagrams()
{
    for (std::size_t read = 0; read < ReadsPerTurn;) {
        m_buffers->Prepare();
        const int count = ::recvmmsg(m_descriptor, m_buffers->headers.data(), ReadsPerCall, MSG_DONTWAIT, nullptr);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // An error report of the network layer, delivered on the socket.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                Arrive({});
            break;
        }
        for (int i = 0; i < count; ++i)
            Arrive(m_buffers->Datagram(static_cast<unsigned>(i)));
        read += static_cast<std::size_t>(count);
        if (static_cast<unsigned>(count) < ReadsPerCall)
            break;
    }
    ScheduleDispatch();
}

void UdpChannel::Arrive(ReceivedDatagram datagram)
{
    const Arrival arrival = OnDatagramArrived ? OnDatagramArrived(datagram) : Arrival::Queue;
    if (arrival == Arrival::Drop)
        return;
    const std::size_t cost = Cost(datagram);
    const std::size_t firstShare = m_queueLimit / FirstShareDivisor;
    if (arrival == Arrival::QueueFirst && m_firstBytes + cost <= firstShare) {
        m_firstBytes += cost;
        m_first.push_back(std::move(datagram));
    } else if (arrival == Arrival::Queue && m_waitingBytes + cost <= m_queueLimit - firstShare) {
        m_waitingBytes += cost;
        m_waiting.push_back(std::move(datagram));
    } else {
        ++m_dropped;
        return;
    }
    m_queueHeld = std::max(m_queueHeld, m_firstBytes + m_waitingBytes);
}

bool UdpChannel::TakeDatagram(ReceivedDatagram &datagram)
{
    const bool first = !m_first.empty();
    std::deque<ReceivedDatagram> &queue = first ? m_first : m_waiting;
    if (queue.empty())
        return false;
    datagram = std::move(queue.front());
    queue.pop_front();
    (first ? m_firstBytes : m_waitingBytes) -= Cost(datagram);
    if (m_first.empty() && m_waiting.empty() && std::exchange(m_queueHeld, 0) >= TrimAfterBytes) {
        // A flood is over for the queue: what it held goes back to the
        // system instead of waiting in the allocator for the next one.
        m_first.shrink_to_fit();
        m_waiting.shrink_to_fit();
        ::malloc_trim(0);
    }
    return true;
}

void UdpChannel::ScheduleDispatch()
{
    if (m_dispatchScheduled || (m_first.empty() && m_waiting.empty()))
        return;
    m_dispatchScheduled = true;
    QMetaObject::invokeMethod(this, &UdpChannel::DispatchWaiting, Qt::QueuedConnection);
}

void UdpChannel::DispatchWaiting()
{
    m_dispatchScheduled = false;
    if (m_first.empty() && m_waiting.empty())
        return;
    // What is left for the next turn, or for a nested event loop of the
    // handler (a box), which then handles the datagrams behind this one.
    ScheduleDispatch();
    if (OnDatagramsWaiting) {
        OnDatagramsWaiting();
        return;
    }
    ReceivedDatagram next;
    for (int reported = 0; reported < ReportsPerTurn && TakeDatagram(next); ++reported)
        Report(std::move(next));
}

void UdpChannel::Report(ReceivedDatagram datagram)
{
    // A handler that runs a nested event loop may see further datagrams
    // reported meanwhile; afterwards it still reads its own.
    std::string outer = std::exchange(m_current, std::move(datagram.bytes));
    if (OnDataReceived)
        OnDataReceived(datagram.NumberBytes, datagram.FromIP, datagram.Port);
    m_current = std::move(outer);
}

QString ReceiveProblemNotice(UdpChannel::BindFailure failure, std::uint16_t port)
{
    switch (failure) {
    case UdpChannel::BindFailure::None:
        return {};
    case UdpChannel::BindFailure::PortInUse:
        return QStringLiteral("UDP 端口 %1 已被其他程序占用，本程序收不到任何消息（仍可发送）。\n"
                              "请关闭占用该端口的程序：本程序每 10 秒重试一次，端口空出后即可收到消息。")
            .arg(port);
    case UdpChannel::BindFailure::NoPermission:
        return QStringLiteral("本程序没有使用 UDP 端口 %1 的权限，收不到任何消息（仍可发送）。\n"
                              "解决办法（任选其一），然后重新启动本程序：\n"
                              "1. 给程序文件加上 cap_net_bind_service 能力（每次重新编译后都要重新设置）：\n"
                              "   sudo setcap cap_net_bind_service=+ep %2\n"
                              "2. 允许普通程序使用 %1 及以上的端口：\n"
                              "   sudo sysctl net.ipv4.ip_unprivileged_port_start=%1")
            .arg(QString::number(port), QCoreApplication::applicationFilePath());
    case UdpChannel::BindFailure::Other:
        break;
    }
    return QStringLiteral("无法在 UDP 端口 %1 上接收消息，本程序收不到任何消息（仍可发送）。").arg(port);
}
