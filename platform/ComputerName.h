#pragma once

#include "messaging/PeerSearch.h"

#include <string>
#include <vector>

// Longest computer name the program keeps, in bytes.
inline constexpr std::size_t MaxComputerNameBytes = 127;

// This host's name, cut to MaxComputerNameBytes; empty when it cannot be read.
std::string ReadComputerName();

// This host's IPv4 addresses in dotted form, loopback included.
std::vector<std::string> ReadOwnAddresses();

// The networks a LAN search probes by broadcast: interfaces that are up and
// can broadcast, not loopback, not bridges of containers or virtual machines.
std::vector<LanNetwork> ReadLanNetworks();
