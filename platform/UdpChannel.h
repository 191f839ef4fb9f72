#pragma once

#include "messaging/DatagramChannel.h"

#include <QObject>
#include <QString>
#include <QUdpSocket>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

// Looks up host names for the channel. The event loop keeps running while it
// waits, so received datagrams and user commands are handled meanwhile.
class HostResolver {
public:
    virtual ~HostResolver() = default;
    // The first IPv4 address of name (host byte order), or nothing.
    virtual std::optional<std::uint32_t> LookUp(const std::string &name) = 0;
};

// The system's resolver (QHostInfo) awaited in a nested event loop.
std::unique_ptr<HostResolver> MakeSystemHostResolver();

// The datagram channel over a UDP socket bound to 0.0.0.0:port.
class UdpChannel final : public QObject, public DatagramChannel {
    Q_OBJECT
public:
    enum class BindFailure { None, PortInUse, NoPermission, Other };

    // Creates the IPv4 datagram socket and binds it. Returns nullptr, with
    // the system error number in socketError, when the socket cannot be
    // created. A failed bind still gives a channel that can send; it
    // receives nothing (see bindFailure()).
    static std::unique_ptr<UdpChannel> Open(std::uint16_t port, int &socketError,
                                            std::unique_ptr<HostResolver> resolver = MakeSystemHostResolver());

    ~UdpChannel() override;

    BindFailure bindFailure() const;
    int LocalPort() const override;
    void SendDatagram(std::string_view payload) override;
    std::string ReadDatagram() override;

private:
    UdpChannel(int descriptor, std::uint16_t port, BindFailure failure, std::unique_ptr<HostResolver> resolver);
    struct Received {
        int numberBytes;
        std::string bytes;
        std::string fromIP;
        int port;
    };

    void ReadPendingDatagrams();
    void ReceiveOne();
    void ScheduleDispatch();
    void DispatchNext();
    void Report(Received datagram);
    std::uint32_t Resolve(const std::string &host);

    int m_descriptor; // sends go straight to it; m_socket owns it once bound
    QUdpSocket m_socket; // read notifications, only when the bind succeeded
    std::uint16_t m_port;
    BindFailure m_bindFailure;
    std::unique_ptr<HostResolver> m_resolver;
    // Read off the socket, waiting for their turn with the handler.
    std::deque<Received> m_received;
    bool m_dispatchScheduled = false;
    std::string m_current; // the datagram being reported
};

// The notice shown once at start when the channel could not bind its port:
// the program can send but not receive, and why. Empty for BindFailure::None.
QString ReceiveProblemNotice(UdpChannel::BindFailure failure, std::uint16_t port);
