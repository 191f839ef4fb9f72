// Datagrams handled per second, from the UDP socket through the chat logic
// to the transcript of the main window, in one process on loopback: bursts
// arrive in chunks while the window runs its event loop, as a flood does.

#include "app/Unit_main.h"
#include "messaging/Protocol.h"
#include "platform/UdpChannel.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace {

constexpr int Burst = 5200;
// Sent between two passes of the event loop: well within the socket's
// receive buffer, so that the kernel drops nothing and every datagram counts.
constexpr int Chunk = 400;

class Sender {
public:
    explicit Sender(int port)
        : m_descriptor(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        m_to.sin_family = AF_INET;
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_to.sin_port = htons(static_cast<std::uint16_t>(port));
    }
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;
    ~Sender() { ::close(m_descriptor); }

    // count copies of payload, with as few system calls as it takes.
    void Send(const std::string &payload, int count)
    {
        iovec piece{const_cast<char *>(payload.data()), payload.size()};
        for (mmsghdr &header : m_headers) {
            header = {};
            header.msg_hdr.msg_name = &m_to;
            header.msg_hdr.msg_namelen = sizeof m_to;
            header.msg_hdr.msg_iov = &piece;
            header.msg_hdr.msg_iovlen = 1;
        }
        while (count > 0) {
            const int sent = ::sendmmsg(m_descriptor, m_headers.data(),
                                        static_cast<unsigned>(std::min<std::size_t>(count, m_headers.size())), 0);
            if (sent <= 0)
                return;
            count -= sent;
        }
    }

private:
    int m_descriptor;
    sockaddr_in m_to{};
    std::array<mmsghdr, 64> m_headers{};
};

// The program's channel, counting the datagrams the window takes from it:
// the pending log is stored and emptied as it grows, so it cannot tell.
class CountingChannel final : public DatagramChannel {
public:
    explicit CountingChannel(UdpChannel &inner)
        : m_inner(inner)
    {
        m_inner.OnDataReceived = [this](int bytes, const std::string &fromIp, int port) {
            ++handled;
            if (OnDataReceived)
                OnDataReceived(bytes, fromIp, port);
        };
        m_inner.OnDatagramsWaiting = [this] {
            if (OnDatagramsWaiting)
                OnDatagramsWaiting();
        };
        m_inner.OnDatagramArrived = [this](const ReceivedDatagram &datagram) {
            return OnDatagramArrived ? OnDatagramArrived(datagram) : Arrival::Queue;
        };
    }

    int LocalPort() const override { return m_inner.LocalPort(); }
    void SendDatagram(std::string_view payload) override
    {
        m_inner.RemotePort = RemotePort;
        m_inner.RemoteHost = RemoteHost;
        m_inner.SendDatagram(payload);
    }
    std::string ReadDatagram() override { return m_inner.ReadDatagram(); }
    bool TakeDatagram(ReceivedDatagram &datagram) override
    {
        if (!m_inner.TakeDatagram(datagram))
            return false;
        ++handled;
        return true;
    }

    std::size_t handled = 0;

private:
    UdpChannel &m_inner;
};

void ReceiveChatMessages(benchmark::State &state)
{
    int socketError = 0;
    const std::unique_ptr<UdpChannel> channel = UdpChannel::Open(0, socketError);
    if (!channel) {
        state.SkipWithError("no socket");
        return;
    }
    CountingChannel counting(*channel);
    auto window = std::make_unique<TForm_main>(
        MainWindowServices{&counting, [] { return std::string("PC2"); }, [] { return QTime(9, 5, 7); }});
    window->show();
    Sender sender(channel->LocalPort());
    const std::string payload = EncodePayload("16711680/PC1对大家说：第一条消息 hello, everyone");

    const std::size_t &handled = counting.handled;
    std::size_t sent = 0;
    for (auto _ : state) {
        for (int chunk = 0; chunk < Burst; chunk += Chunk) {
            sender.Send(payload, Chunk);
            sent += Chunk;
            QCoreApplication::processEvents();
        }
        QElapsedTimer timeout;
        timeout.start();
        while (handled < sent && timeout.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (handled < sent) {
            state.SkipWithError("datagrams were lost");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
    state.counters["queue_dropped"] = static_cast<double>(channel->DroppedDatagrams());
    state.counters["rcvbuf_kB"] = channel->ReceiveBufferBytes() / 1024.0;
}
// Process CPU time: the sending and the system's delivery count as well.
BENCHMARK(ReceiveChatMessages)->Unit(benchmark::kMillisecond)->MinTime(3.0)->MeasureProcessCPUTime();

} // namespace
