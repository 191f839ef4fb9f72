#pragma once

#include "link/Hello.h"

#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

#include <chrono>
#include <functional>
#include <string>

// The hello datagrams on the link's UDP port: sends this copy's hello, and
// for every well-formed hello from another copy notes it in the directory
// and answers as the responder allows. Anything else is dropped without a
// word, and so is everything from a refused address.
class HelloChannel final : public QObject {
    Q_OBJECT
public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // own: this copy's hello (its answerWanted is set per send).
    HelloChannel(LinkDirectory &directory, Hello own, Now now, QObject *parent = nullptr);

    // Receives on address:port (0 for any free port); false with the reason
    // in BindProblem().
    bool Bind(const QHostAddress &address, quint16 port);
    quint16 Port() const { return m_socket.localPort(); }
    QString BindProblem() const { return m_socket.errorString(); }

    // Sends this copy's hello to address:port (an address in dotted form or
    // a broadcast address), asking for one back.
    void SendHello(const std::string &address, quint16 port = LinkPort);

    std::function<bool(const std::string &address)> IsRefused;
    // A copy of ours was heard from address.
    std::function<void(const std::string &address, const Hello &hello)> HelloReceived;
    // Datagrams that were no hello, since start.
    std::size_t DroppedCount() const { return m_dropped; }

private:
    void ReadWaiting();
    void Handle(const QByteArray &datagram, const QHostAddress &from, quint16 fromPort);
    void Send(const std::string &bytes, const QHostAddress &address, quint16 port);

    LinkDirectory &m_directory;
    Hello m_own;
    Now m_now;
    QUdpSocket m_socket;
    HelloResponder m_responder;
    std::size_t m_dropped = 0;
    bool m_readQueued = false;
};
