#pragma once

#include <string>

// Longest computer name the program keeps, in bytes.
inline constexpr std::size_t MaxComputerNameBytes = 127;

// This host's name, cut to MaxComputerNameBytes; empty when it cannot be read.
std::string ReadComputerName();
