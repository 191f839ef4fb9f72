#include "platform/ComputerName.h"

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
