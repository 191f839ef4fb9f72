// The one entry of the module mirelo-identity (see IdentityModule.h).
#include "link/IdentityModule.h"

extern "C" __attribute__((visibility("default"))) void MireloLoadIdentity(const char *fileName, IdentityLoad *load)
{
    *load = LoadIdentity(fileName);
}
