#pragma once

#include "link/transfer/DataFrames.h"
#include "link/transfer/TransferSession.h"

// How a session ends when its stream does: a cancel here is said to the
// other side; a closed or silent connection leaves the transfer to resume.
TransferOutcome EndedBy(TlsStream &stream, TlsStream::Status status);

// The sender's end when the receiver stops the connection for reason.
TransferOutcome ReceiverStopped(StopReason reason);
