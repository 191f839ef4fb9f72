#include "platform/ComputerName.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <unistd.h>

std::string ReadComputerName()
{
    char buffer[256] = {};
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
