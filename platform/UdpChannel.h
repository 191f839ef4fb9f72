#pragma once

#include "messaging/DatagramChannel.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <cstddef>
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

// The most that datagrams waiting to be handled may take, their bookkeeping
// included. What arrives beyond it is dropped and counted.
inline constexpr std::size_t QueueLimitBytes = 16 << 20;
// The receive buffer asked of the system for the socket: room for bursts
// that arrive while the program is busy.
inline constexpr int RequestedReceiveBufferBytes = 8 << 20;

// The datagram channel over a UDP socket bound to 0.0.0.0:port. Whenever the
// socket is readable the channel reads everything off it into its own queue,
// so that the system drops nothing while the handler is busy.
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
    std::string ReceiveProblem() const override;
    // Binds the port again after a failed bind.
    bool RetryReceiving() override;
    int LocalPort() const override;
    void SendDatagram(std::string_view payload) override;
    std::string ReadDatagram() override;
    bool TakeDatagram(ReceivedDatagram &datagram) override;

    // The receive buffer the system granted the socket, in bytes: twice what
    // was asked, capped at twice net.core.rmem_max unless the program may
    // pass that limit (CAP_NET_ADMIN).
    int ReceiveBufferBytes() const;
    // Datagrams read off the socket that found no room in the queue.
    std::uint64_t DroppedDatagrams() const { return m_dropped; }
    // A smaller queue than QueueLimitBytes, for tests.
    void SetQueueLimit(std::size_t bytes) { m_queueLimit = bytes; }

private:
    struct ReadBuffers;

    UdpChannel(int descriptor, std::uint16_t port, BindFailure failure, std::unique_ptr<HostResolver> resolver);

    void StartReceiving();
    void ReadPendingDatagrams();
    void Arrive(ReceivedDatagram datagram);
    void ScheduleDispatch();
    void DispatchWaiting();
    void Report(ReceivedDatagram datagram);
    std::uint32_t Resolve(const std::string &host);

    int m_descriptor; // closed by the channel
    std::unique_ptr<QSocketNotifier> m_readable; // only when the bind succeeded
    std::unique_ptr<ReadBuffers> m_buffers;
    std::uint16_t m_port;
    BindFailure m_bindFailure;
    std::unique_ptr<HostResolver> m_resolver;
    // Read off the socket, waiting for their turn with the handler: those
    // sorted first go before the others. Both count against m_queueLimit;
    // the first ones have a small share of it to themselves.
    std::deque<ReceivedDatagram> m_first;
    std::deque<ReceivedDatagram> m_waiting;
    std::size_t m_firstBytes = 0;
    std::size_t m_waitingBytes = 0;
    std::size_t m_queueLimit = QueueLimitBytes;
    // The most the queue held since it was last empty.
    std::size_t m_queueHeld = 0;
    std::uint64_t m_dropped = 0;
    bool m_dispatchScheduled = false;
    std::string m_current; // the datagram being reported
};

// The notice shown once at start when the channel could not bind its port:
// the program can send but not receive, and why. Empty for BindFailure::None.
QString ReceiveProblemNotice(UdpChannel::BindFailure failure, std::uint16_t port);
