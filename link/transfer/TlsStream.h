#pragma once

#include "link/transfer/CancelSignal.h"
#include "link/transfer/ReceivedFiles.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

using SSL = struct ssl_st;

// While it lives, a write to a connection the peer has closed fails with
// EPIPE on this thread instead of ending the program with SIGPIPE: OpenSSL
// writes to its socket with write(2), which raises the signal.
class SigpipeBlocked {
public:
    SigpipeBlocked();
    // Takes back a SIGPIPE raised meanwhile, then unblocks it.
    ~SigpipeBlocked();
    SigpipeBlocked(const SigpipeBlocked &) = delete;
    SigpipeBlocked &operator=(const SigpipeBlocked &) = delete;

private:
    sigset_t m_old;
};

// A TLS session (OpenSSL) on a connected socket, used from the transfer's
// thread only, from before its handshake. The socket is made non-blocking:
// every wait is a poll that a CancelSignal ends, and that gives up when
// nothing moves for the idle time. The session gets BIOs of its own (its
// records leave through a write buffer); it and the socket stay the
// caller's to free and close.
class TlsStream {
public:
    enum class Status {
        Ok,
        Closed,    // the peer closed the connection, or it broke
        Cancelled, // the CancelSignal was raised
        TimedOut,  // nothing moved for the idle time
    };

    TlsStream(SSL *ssl, int socket, const CancelSignal &cancel, std::chrono::milliseconds idle);

    // Completes the handshake of a session already set to connect or accept.
    Status Handshake();
    // Reads 1 to size bytes, waiting for the first.
    Status ReadSome(char *buffer, std::size_t size, std::size_t &got);
    Status ReadExact(char *buffer, std::size_t size);
    // Reads what has arrived, up to size bytes, without waiting; got 0 when nothing has.
    Status ReadArrived(char *buffer, std::size_t size, std::size_t &got);
    // Writes every byte. Cancelled part way, it keeps the rest of the bytes
    // in mind for SayGoodbye, which must come while they are still there.
    Status WriteAll(const char *bytes, std::size_t size);
    // Whether OpenSSL handed this session's sending to the kernel (kernel
    // TLS): then SendFile can send a file's pages from the page cache.
    bool SendsThroughKernel() const;
    // Sends size bytes of file from offset as application data, the kernel
    // encrypting them; only when SendsThroughKernel.
    Status SendFile(int file, std::uint64_t offset, std::size_t size);
    // A last frame on the way out (DONE, CANCEL, STOP): sent after the rest
    // of a frame a cancel cut short, even after the signal was raised,
    // waiting at most a moment. Then the session is shut down and what the
    // peer still sends is read and dropped until it closes, so that it
    // reads the frame instead of losing it to a reset connection.
    void SayGoodbye(const std::string &frame);
    const CancelSignal &cancel() const { return m_cancel; }

private:
    enum class Want { Read, Write };
    // Waits until the socket is ready for want; honours the signal unless farewell.
    Status Wait(Want want, std::chrono::milliseconds timeout, bool farewell) const;
    // What to do after an OpenSSL call failed with result: wait for the
    // socket (Ok) or give up.
    Status AfterFailure(int result, std::chrono::milliseconds timeout, bool farewell) const;
    Status Write(const char *bytes, std::size_t size, bool farewell);
    // Sends what the write buffer holds.
    Status Flush(std::chrono::milliseconds timeout, bool farewell) const;
    void DrainUntilClosed() const;

    SigpipeBlocked m_sigpipeBlocked;
    SSL *m_ssl;
    int m_socket;
    const CancelSignal &m_cancel;
    std::chrono::milliseconds m_idle;
    const char *m_unsentBytes = nullptr;
    std::size_t m_unsentSize = 0;
};
