#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

// Raised by SendDatagram; the senders catch it and show their own message.
class ChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Largest payload the channel sends or receives whole.
inline constexpr std::size_t MaxDatagramBytes = 2048;
// Longest destination text the channel accepts.
inline constexpr std::size_t MaxRemoteHostChars = 130;
// The one port every copy listens on and sends to.
inline constexpr int ChatPort = 80;

// One datagram as it came off the socket.
struct ReceivedDatagram {
    int NumberBytes = -1; // -1 for a failed receive, then the rest is empty
    std::string FromIP;
    int Port = 0;
    std::string bytes;
};

// What the channel does with a datagram the moment it arrives.
enum class Arrival {
    Drop,       // nothing would come of it
    Queue,      // waits for its turn behind the others
    QueueFirst, // goes before the datagrams that wait, in its own arrival order
};

// The UDP channel of the main window: one datagram per send, every received
// datagram reported on the user-interface thread, through OnDataReceived or,
// when OnDatagramsWaiting is set, taken in batches with TakeDatagram.
class DatagramChannel {
public:
    // NumberBytes is -1 for a failed receive (then FromIP and Port carry
    // nothing usable), otherwise the datagram's size, 0 included.
    using DataReceivedHandler = std::function<void(int NumberBytes, const std::string &FromIP, int Port)>;

    virtual ~DatagramChannel() = default;

    virtual int LocalPort() const = 0;

    // Destination of the next send.
    int RemotePort = ChatPort;
    std::string RemoteHost;

    // Sends payload as one datagram to RemoteHost:RemotePort. Throws
    // ChannelError ("Invalid stream", "Host Lookup Canceled",
    // "Null Remote Address", or a refusal of an oversized payload or host
    // text). A host name lookup lets the event loop run while it waits.
    virtual void SendDatagram(std::string_view payload) = 0;

    // Why nothing can be received (the port could not be had), in a few
    // words; empty while the channel receives.
    virtual std::string ReceiveProblem() const { return {}; }
    // Tries again to receive; true once the channel receives.
    virtual bool RetryReceiving() { return true; }

    // Inside OnDataReceived: the bytes of the datagram being reported.
    virtual std::string ReadDatagram() = 0;

    // The next datagram waiting to be handled, if any.
    virtual bool TakeDatagram(ReceivedDatagram &) { return false; }

    DataReceivedHandler OnDataReceived;
    // Raised once per turn of the event loop while datagrams wait, also
    // inside a nested event loop of the handler; it takes what it handles.
    std::function<void()> OnDatagramsWaiting;
    // Sorts each datagram as it arrives; without it every datagram queues.
    std::function<Arrival(const ReceivedDatagram &)> OnDatagramArrived;
};
