// Datagrams handled per second, from the UDP socket through the chat logic
// to the transcript of the main window, in one process on loopback.

#include "app/Unit_main.h"
#include "messaging/Protocol.h"
#include "platform/UdpChannel.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Small enough for the socket's default receive buffer, so that the kernel
// drops nothing and every datagram is counted.
constexpr int Burst = 100;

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

    void Send(const std::string &payload) const
    {
        ::sendto(m_descriptor, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr *>(&m_to),
                 sizeof m_to);
    }

private:
    int m_descriptor;
    sockaddr_in m_to{};
};

void ReceiveChatMessages(benchmark::State &state)
{
    int socketError = 0;
    const std::unique_ptr<UdpChannel> channel = UdpChannel::Open(0, socketError);
    if (!channel) {
        state.SkipWithError("no socket");
        return;
    }
    auto window = std::make_unique<TForm_main>(
        MainWindowServices{channel.get(), [] { return std::string("PC2"); }, [] { return QTime(9, 5, 7); }});
    window->show();
    Sender sender(channel->LocalPort());
    const std::string payload = EncodePayload("16711680/PC1对大家说：第一条消息 hello, everyone");

    // Counted as they are handled: the pending log is stored and emptied as it grows.
    std::size_t handled = 0;
    channel->OnDataReceived = [&handled, handler = channel->OnDataReceived](int bytes, const std::string &fromIp,
                                                                           int port) {
        handler(bytes, fromIp, port);
        ++handled;
    };
    for (auto _ : state) {
        for (int i = 0; i < Burst; ++i)
            sender.Send(payload);
        const std::size_t target = handled + Burst;
        QElapsedTimer timeout;
        timeout.start();
        while (handled < target && timeout.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (handled < target) {
            state.SkipWithError("datagrams were lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * Burst);
}
BENCHMARK(ReceiveChatMessages)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
