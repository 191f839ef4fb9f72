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

// The UDP channel of the main window: one datagram per send, every received
// datagram reported through OnDataReceived on the user-interface thread.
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

    // Inside OnDataReceived: the bytes of the datagram being reported.
    virtual std::string ReadDatagram() = 0;

    DataReceivedHandler OnDataReceived;
};
