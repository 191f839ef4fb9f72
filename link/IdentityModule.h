#pragma once

#include "link/LinkIdentity.h"

#include <string>

// This copy's identity is made and read with OpenSSL's own API, which the
// program does not link: libcrypto would cost every start milliseconds
// before main(). The module mirelo-identity, beside the program, holds
// LoadIdentity; the program loads it once its window has painted, away from
// the window's thread. Tests and tools link mirelo_identity instead.
inline constexpr const char *IdentityModuleName = "mirelo-identity";
inline constexpr const char *IdentityModuleEntry = "MireloLoadIdentity";
using IdentityModuleFunction = void (*)(const char *fileName, IdentityLoad *load);

// LoadIdentity through the module in folder; Failed, with a notice for the
// window, when the module cannot be loaded.
IdentityLoad LoadIdentityFromModule(const std::string &folder, const std::string &fileName = DefaultIdentityFile);
