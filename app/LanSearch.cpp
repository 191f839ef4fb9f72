/*
 * Sends the probe, and a hello where one is set, to a queue of addresses at one per timer tick,
 * and reports answers as changed rows. Start refills the queue and serves the first address
 * itself; SendNext works off the rest. Answer and BookChanged update m_search and signal the rows
 * it names.
 */
#include "app/LanSearch.h"

#include "messaging/DatagramChannel.h"
#include "messaging/Presence.h"
#include "messaging/Protocol.h"

LanSearch::LanSearch(DatagramChannel &channel, Presence &presence, QObject *parent)
    : QObject(parent)
    , m_channel(channel)
    , m_presence(presence)
    , m_payload(EncodePayload(ProbeText()))
{
    m_paceTimer.setTimerType(Qt::PreciseTimer);
    m_paceTimer.setInterval(1);
    connect(&m_paceTimer, &QTimer::timeout, this, &LanSearch::SendNext);
}

void LanSearch::Start()
{
    // What m_search is told was probed. A broadcast network adds one target but its whole host
    // range here; a listed range adds each of its addresses as a target.
    std::vector<AddressRange> probed;
    m_targets.clear();
    for (const LanNetwork &network : Networks ? Networks() : std::vector<LanNetwork>()) {
        m_targets.push_back(network.broadcast);
        probed.push_back(network.hosts);
    }
    // Ranges kept by hand that no longer parse are left out: the options page tells why.
    const RangesResult ranges = ParseRanges(Ranges ? Ranges() : std::string());
    for (const std::string &address : RangeAddresses(ranges.ranges))
        m_targets.push_back(address);
    probed.insert(probed.end(), ranges.ranges.begin(), ranges.ranges.end());
    m_search.Begin(std::move(probed), AddressBook ? AddressBook() : std::vector<std::string>());
    m_presence.SearchProbeSent();
    SendNext();
    m_paceTimer.start();
}

void LanSearch::SendNext()
{
    // With three targets, Start sends to the first, ticks one and two to the others, and tick
    // three finds the queue empty and stops the timer.
    if (m_targets.empty()) {
        m_paceTimer.stop();
        return;
    }
    const std::string target = m_targets.front();
    m_targets.pop_front();
    if (SendHello)
        SendHello(target);
    // The channel itself holds the destination, so it is set before each send.
    m_channel.RemotePort = ChatPort;
    m_channel.RemoteHost = target;
    try {
        m_channel.SendDatagram(m_payload);
    } catch (const ChannelError &) {
        // Nothing answers from an address that cannot be reached.
    }
    // Answers are quiet until the wait after the last probe is over.
    m_presence.SearchProbeSent();
}

void LanSearch::Answer(const std::string &fromIp, const std::string &name)
{
    if (const std::optional<std::size_t> row = m_search.Answered(fromIp, name))
        Q_EMIT rowChanged(static_cast<int>(*row));
}

void LanSearch::BookChanged()
{
    for (const std::size_t row : m_search.Rebook(AddressBook ? AddressBook() : std::vector<std::string>()))
        Q_EMIT rowChanged(static_cast<int>(row));
}
