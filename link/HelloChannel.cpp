/*
 * Moves hello datagrams between the UDP socket and the link directory. ReadWaiting takes what has
 * arrived in limited batches and passes it to Handle, which filters, parses, records, perhaps
 * answers, and then tells the HelloReceived callback. Outgoing hellos are copies of m_own that
 * differ in answerWanted alone.
 */
#include "link/HelloChannel.h"

#include <QTimer>

namespace {

// Datagrams handled in one turn of the event loop; the rest wait for the next.
constexpr int DatagramsPerTurn = 256;

} // namespace

HelloChannel::HelloChannel(LinkDirectory &directory, Hello own, Now now, QObject *parent)
    : QObject(parent)
    , m_directory(directory)
    , m_own(std::move(own))
    , m_now(std::move(now))
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &HelloChannel::ReadWaiting);
}

bool HelloChannel::Bind(const QHostAddress &address, quint16 port)
{
    // Another program on the port would take some of the hellos.
    return m_socket.bind(address, port, QAbstractSocket::DontShareAddress);
}

void HelloChannel::SendHello(const std::string &address, quint16 port)
{
    Hello hello = m_own;
    hello.answerWanted = true;
    Send(EncodeHello(hello), QHostAddress(QString::fromStdString(address)), port);
}

void HelloChannel::Send(const std::string &bytes, const QHostAddress &address, quint16 port)
{
    if (bytes.empty() || address.isNull())
        return;
    m_socket.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), address, port);
}

void HelloChannel::ReadWaiting()
{
    m_readQueued = false;
    // One byte more than the longest hello, so that a longer datagram shows by its size even after
    // being cut.
    char buffer[MaxHelloBytes + 1];
    for (int taken = 0; taken < DatagramsPerTurn && m_socket.hasPendingDatagrams(); ++taken) {
        QHostAddress from;
        quint16 fromPort = 0;
        const qint64 size = m_socket.readDatagram(buffer, sizeof buffer, &from, &fromPort);
        // A datagram longer than any hello is cut to the buffer: dropped.
        if (size < 0 || size > static_cast<qint64>(MaxHelloBytes)) {
            ++m_dropped;
            continue;
        }
        Handle(QByteArray(buffer, static_cast<int>(size)), from, fromPort);
    }
    // The zero timer lets other events run between batches. With 300 datagrams waiting, 256 are
    // handled now and 44 in the next turn.
    if (m_socket.hasPendingDatagrams() && !m_readQueued) {
        m_readQueued = true;
        QTimer::singleShot(0, this, &HelloChannel::ReadWaiting);
    }
}

void HelloChannel::Handle(const QByteArray &datagram, const QHostAddress &from, quint16 fromPort)
{
    bool isV4 = false;
    // An IPv4 address that arrives in IPv6-mapped form is turned back into plain IPv4, so a peer
    // has one spelling in the refusal check, the directory and the responder.
    const quint32 v4 = from.toIPv4Address(&isV4);
    const std::string address = (isV4 ? QHostAddress(v4) : from).toString().toStdString();
    if (IsRefused && IsRefused(address))
        return;
    const std::optional<Hello> hello = ParseHello(std::string_view(datagram.constData(), static_cast<std::size_t>(datagram.size())));
    if (!hello) {
        ++m_dropped;
        return;
    }
    // Our own hello, back from a broadcast.
    if (hello->fingerprint == m_own.fingerprint)
        return;
    const auto now = m_now();
    // Recorded before the callback runs, so HelloReceived can already look the peer up.
    m_directory.Heard(address, *hello, now);
    if (hello->answerWanted && m_responder.ShouldAnswer(address, now)) {
        Hello answer = m_own;
        // An answer asks for none itself; otherwise two copies would keep answering each other.
        answer.answerWanted = false;
        Send(EncodeHello(answer), from, fromPort);
    }
    if (HelloReceived)
        HelloReceived(address, *hello);
}
