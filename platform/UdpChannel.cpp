#include "platform/UdpChannel.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

// Datagrams read off the socket and not yet handed to the handler; beyond
// this the rest waits in the socket's own buffer.
constexpr std::size_t MaxWaitingDatagrams = 4096;

} // namespace

std::unique_ptr<HostResolver> MakeSystemHostResolver()
{
    return std::make_unique<SystemHostResolver>();
}

std::unique_ptr<UdpChannel> UdpChannel::Open(std::uint16_t port, int &socketError, std::unique_ptr<HostResolver> resolver)
{
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        socketError = errno;
        return nullptr;
    }
    // No SO_REUSEADDR: a port held by another program must make the bind fail.
    const sockaddr_in address = SocketAddress(INADDR_ANY, port);
    if (::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return std::unique_ptr<UdpChannel>(new UdpChannel(descriptor, port, BindFailureOf(errno), std::move(resolver)));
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
    if (m_bindFailure != BindFailure::None)
        return;
    if (!m_socket.setSocketDescriptor(m_descriptor, QAbstractSocket::BoundState)) {
        m_bindFailure = BindFailure::Other;
        return;
    }
    connect(&m_socket, &QUdpSocket::readyRead, this, &UdpChannel::ReadPendingDatagrams);
}

UdpChannel::~UdpChannel()
{
    if (m_socket.socketDescriptor() != m_descriptor)
        ::close(m_descriptor);
}

UdpChannel::BindFailure UdpChannel::bindFailure() const
{
    return m_bindFailure;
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

void UdpChannel::ReadPendingDatagrams()
{
    // Read before asking whether more is pending: asking would consume an
    // error report on the socket, and the socket notifies again only after
    // a read.
    do {
        ReceiveOne();
    } while (m_received.size() < MaxWaitingDatagrams && m_socket.hasPendingDatagrams());
    ScheduleDispatch();
}

void UdpChannel::ReceiveOne()
{
    // One byte more than the largest datagram: a longer one fills it (the
    // system drops the rest) and is reported as a failed receive.
    QByteArray buffer(MaxDatagramBytes + 1, Qt::Uninitialized);
    QHostAddress sender;
    quint16 senderPort = 0;
    const qint64 size = m_socket.readDatagram(buffer.data(), buffer.size(), &sender, &senderPort);
    if (size < 0) {
        if (m_socket.error() != QAbstractSocket::TemporaryError)
            m_received.push_back({-1, {}, {}, 0});
        return;
    }
    if (static_cast<std::size_t>(size) > MaxDatagramBytes) {
        m_received.push_back({-1, {}, {}, 0});
        return;
    }
    m_received.push_back({static_cast<int>(size), std::string(buffer.constData(), static_cast<std::size_t>(size)),
                          DottedText(sender.toIPv4Address()), senderPort});
}

void UdpChannel::ScheduleDispatch()
{
    if (m_dispatchScheduled || m_received.empty())
        return;
    m_dispatchScheduled = true;
    QMetaObject::invokeMethod(this, &UdpChannel::DispatchNext, Qt::QueuedConnection);
}

void UdpChannel::DispatchNext()
{
    m_dispatchScheduled = false;
    while (!m_received.empty()) {
        const bool wasFull = m_received.size() >= MaxWaitingDatagrams;
        Received next = std::move(m_received.front());
        m_received.pop_front();
        // Datagrams left on the socket while the queue was full: the socket
        // notifies only after a read, so fetch them now.
        if (wasFull && m_socket.hasPendingDatagrams())
            ReadPendingDatagrams();
        // Should the handler open a box (a nested event loop), the datagrams
        // behind this one are handled inside it instead of waiting for it.
        ScheduleDispatch();
        Report(std::move(next));
    }
}

void UdpChannel::Report(Received datagram)
{
    // A handler that runs a nested event loop may see further datagrams
    // reported meanwhile; afterwards it still reads its own.
    std::string outer = std::exchange(m_current, std::move(datagram.bytes));
    if (OnDataReceived)
        OnDataReceived(datagram.numberBytes, datagram.fromIP, datagram.port);
    m_current = std::move(outer);
}

QString ReceiveProblemNotice(UdpChannel::BindFailure failure, std::uint16_t port)
{
    switch (failure) {
    case UdpChannel::BindFailure::None:
        return {};
    case UdpChannel::BindFailure::PortInUse:
        return QStringLiteral("UDP 端口 %1 已被其他程序占用，本程序收不到任何消息（仍可发送）。\n"
                              "请关闭占用该端口的程序，然后重新启动本程序。")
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
