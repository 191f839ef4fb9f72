#pragma once

#include "messaging/PeerSearch.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class DatagramChannel;
class Presence;

// A search of the LAN: the probe and a hello to every network's broadcast
// address and to every address of the listed ranges, one address a
// millisecond, and the answers to the probe as rows. The answers show no notice: the presence is told.
class LanSearch final : public QObject {
    Q_OBJECT
public:
    LanSearch(DatagramChannel &channel, Presence &presence, QObject *parent);

    // The networks probed by broadcast, the listed ranges' text, and every
    // entry of the address book.
    std::function<std::vector<LanNetwork>()> Networks;
    std::function<std::string()> Ranges;
    std::function<std::vector<std::string>()> AddressBook;
    // A hello to the same address, so that copies of ours answer on the link
    // too; unset: none.
    std::function<void(const std::string &address)> SendHello;

    PeerSearch &model() { return m_search; }
    // Starts again from no rows.
    void Start();
    // An answer to some probe; a row comes or changes when it counts.
    void Answer(const std::string &fromIp, const std::string &name);
    // The address book changed: rows it now holds, or no longer holds, change.
    void BookChanged();

Q_SIGNALS:
    void rowChanged(int row);

private:
    void SendNext();

    DatagramChannel &m_channel;
    Presence &m_presence;
    PeerSearch m_search;
    std::string m_payload;
    std::deque<std::string> m_targets;
    QTimer m_paceTimer;
};
