/*
 * Reads the host's name, its IPv4 addresses and the networks to search from the system. Each call
 * asks afresh and keeps nothing, so later changes show up only on another call.
 */
#include "platform/ComputerName.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <unistd.h>

std::string ReadComputerName()
{
    char buffer[256] = {};
    // One byte is held back so that the zeroed buffer stays terminated even if a long name fills
    // the rest.
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    std::string name(buffer);
    if (name.size() > MaxComputerNameBytes)
        name.resize(MaxComputerNameBytes);
    return name;
}

std::vector<std::string> ReadOwnAddresses()
{
    std::vector<std::string> addresses;
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            addresses.push_back(address.toString().toStdString());
    }
    return addresses;
}

std::vector<LanNetwork> ReadLanNetworks()
{
    std::vector<LanNetwork> networks;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::CanBroadcast)
            || flags.testFlag(QNetworkInterface::IsLoopBack) || !IsSearchedInterface(interface.name().toStdString()))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            // An entry without a usable broadcast address gives the search nothing to send to.
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol || entry.broadcast().isNull()
                || entry.broadcast() == QHostAddress(QHostAddress::AnyIPv4))
                continue;
            const std::uint32_t address = entry.ip().toIPv4Address();
            const std::uint32_t mask = entry.netmask().toIPv4Address();
            networks.push_back({entry.broadcast().toString().toStdString(), {address & mask, address | ~mask}});
        }
    }
    return networks;
}
