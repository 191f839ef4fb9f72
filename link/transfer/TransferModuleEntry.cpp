// The one entry of the module mirelo-transfer (see TransferModule.h).
#include "link/transfer/TransferModule.h"

extern "C" __attribute__((visibility("default"))) const TransferPaths *MireloTransferPaths()
{
    return &DataPaths();
}
