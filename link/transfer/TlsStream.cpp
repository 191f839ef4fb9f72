/*
 * Runs TLS over a non-blocking socket as calls that seem to block but can be cancelled. An OpenSSL
 * call that cannot go on passes through AfterFailure into Wait, which polls the socket and the
 * cancel signal, and is then tried again. Written records collect in a buffer BIO until Flush
 * pushes them out. Handshake comes first and SayGoodbye last; the latter uses the farewell mode,
 * which ignores the signal, and the rest that a cancelled Write left behind.
 */
#include "link/transfer/TlsStream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace {

// Limits each single wait while a farewell is written, but the draining after it as a whole.
constexpr std::chrono::milliseconds GoodbyeTime{2000};
constexpr int WriteBufferBytes = 256 * 1024;

} // namespace

SigpipeBlocked::SigpipeBlocked()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &m_old);
}

SigpipeBlocked::~SigpipeBlocked()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // A zero timeout takes only a signal that is already pending. It must be taken before the old
    // mask returns, or it would be delivered at that moment.
    const timespec now{0, 0};
    while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

TlsStream::TlsStream(SSL *ssl, int socket, const CancelSignal &cancel, std::chrono::milliseconds idle)
    : m_ssl(ssl), m_socket(socket), m_cancel(cancel), m_idle(idle)
{
    fcntl(m_socket, F_SETFL, fcntl(m_socket, F_GETFL) | O_NONBLOCK);
    // Partial writes let SSL_write_ex report the bytes it has taken so far, which Write needs to
    // know exactly where the unsent rest begins.
    SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Records go out many at a time: one system call per 16 kB record costs
    // more than the copy into the buffer.
    BIO *socketBio = BIO_new_socket(m_socket, BIO_NOCLOSE);
    BIO *buffer = BIO_new(BIO_f_buffer());
    BIO_set_write_buffer_size(buffer, WriteBufferBytes);
    // The socket BIO is used twice, for reading and at the end of the write chain, and SSL_set_bio
    // takes over a reference for each side. Without the second one it would be freed twice.
    BIO_up_ref(socketBio);
    BIO_push(buffer, socketBio);
    SSL_set_bio(m_ssl, socketBio, buffer);
}

TlsStream::Status TlsStream::Flush(std::chrono::milliseconds timeout, bool farewell) const
{
    BIO *buffer = SSL_get_wbio(m_ssl);
    for (;;) {
        if (BIO_flush(buffer) == 1)
            return Status::Ok;
        if (!BIO_should_retry(buffer))
            return Status::Closed;
        if (const Status status = Wait(Want::Write, timeout, farewell); status != Status::Ok)
            return status;
    }
}

TlsStream::Status TlsStream::Wait(Want want, std::chrono::milliseconds timeout, bool farewell) const
{
    pollfd fds[2] = {{m_socket, static_cast<short>(want == Want::Read ? POLLIN : POLLOUT), 0},
                     {m_cancel.fd(), POLLIN, 0}};
    // In a farewell the signal is left out of the poll, as one already raised would end the wait
    // at once.
    const int count = farewell ? 1 : 2;
    for (;;) {
        const int ready = poll(fds, count, static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Status::Closed;
        if (ready == 0)
            return Status::TimedOut;
        // Looked at before the socket, so a cancel wins when both are ready.
        if (count == 2 && fds[1].revents)
            return Status::Cancelled;
        return Status::Ok; // ready, or an error the next call reports
    }
}

TlsStream::Status TlsStream::AfterFailure(int result, std::chrono::milliseconds timeout, bool farewell) const
{
    // The direction to wait for comes from OpenSSL and not from the caller, because a TLS read may
    // need to write and a write may need to read.
    switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return Wait(Want::Read, timeout, farewell);
    case SSL_ERROR_WANT_WRITE:
        return Wait(Want::Write, timeout, farewell);
    default:
        // SSL_get_error also looks at the thread's error queue, so an entry left there could make
        // a later call be misjudged.
        ERR_clear_error();
        return Status::Closed;
    }
}

TlsStream::Status TlsStream::Handshake()
{
    for (;;) {
        // Asked before each try, since a call that succeeds at once never reaches the poll that
        // watches the signal.
        if (m_cancel.Raised())
            return Status::Cancelled;
        const int result = SSL_do_handshake(m_ssl);
        if (result == 1)
            return Status::Ok;
        if (const Status status = AfterFailure(result, m_idle, false); status != Status::Ok)
            return status;
    }
}

TlsStream::Status TlsStream::ReadSome(char *buffer, std::size_t size, std::size_t &got)
{
    for (;;) {
        if (m_cancel.Raised())
            return Status::Cancelled;
        const int result = SSL_read_ex(m_ssl, buffer, size, &got);
        if (result == 1)
            return Status::Ok;
        if (const Status status = AfterFailure(result, m_idle, false); status != Status::Ok)
            return status;
    }
}

TlsStream::Status TlsStream::ReadExact(char *buffer, std::size_t size)
{
    while (size > 0) {
        std::size_t got = 0;
        if (const Status status = ReadSome(buffer, size, got); status != Status::Ok)
            return status;
        buffer += got;
        size -= got;
    }
    return Status::Ok;
}

TlsStream::Status TlsStream::ReadArrived(char *buffer, std::size_t size, std::size_t &got)
{
    got = 0;
    if (m_cancel.Raised())
        return Status::Cancelled;
    const int result = SSL_read_ex(m_ssl, buffer, size, &got);
    if (result == 1)
        return Status::Ok;
    switch (SSL_get_error(m_ssl, result)) {
    // Nothing to read yet is no failure here, so the caller must look at got and not at Ok alone.
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return Status::Ok;
    default:
        ERR_clear_error();
        return Status::Closed;
    }
}

TlsStream::Status TlsStream::WriteAll(const char *bytes, std::size_t size)
{
    return Write(bytes, size, false);
}

TlsStream::Status TlsStream::Write(const char *bytes, std::size_t size, bool farewell)
{
    const std::chrono::milliseconds timeout = farewell ? GoodbyeTime : m_idle;
    while (size > 0) {
        std::size_t written = 0;
        const int result = SSL_write_ex(m_ssl, bytes, size, &written);
        if (result == 1) {
            bytes += written;
            size -= written;
            continue;
        }
        const Status status = AfterFailure(result, timeout, farewell);
        if (status == Status::Cancelled) {
            // Only the pointer is kept, not a copy, so the caller's buffer must live on until
            // SayGoodbye.
            m_unsentBytes = bytes;
            m_unsentSize = size;
        }
        if (status != Status::Ok)
            return status;
    }
    // A cancel during this flush leaves no unsent bytes to remember: the records are already in
    // the write buffer and go out ahead of the farewell frame.
    return Flush(timeout, farewell);
}

bool TlsStream::SendsThroughKernel() const
{
    return BIO_get_ktls_send(SSL_get_wbio(m_ssl));
}

TlsStream::Status TlsStream::SendFile(int file, std::uint64_t offset, std::size_t size)
{
    while (size > 0) {
        const ossl_ssize_t sent = SSL_sendfile(m_ssl, file, static_cast<off_t>(offset), size, 0);
        if (sent > 0) {
            // One call may send less than asked, so offset and size move on together.
            offset += static_cast<std::uint64_t>(sent);
            size -= static_cast<std::size_t>(sent);
        } else if (const Status status = AfterFailure(static_cast<int>(sent), m_idle, false); status != Status::Ok) {
            return status;
        }
    }
    return Status::Ok;
}

void TlsStream::SayGoodbye(const std::string &frame)
{
    // The cut frame is finished first, otherwise the peer would read the farewell frame as part of
    // it. If that fails, nothing more is sent.
    const bool unsentWritten = m_unsentSize == 0 || Write(m_unsentBytes, m_unsentSize, true) == Status::Ok;
    m_unsentSize = 0;
    if (!unsentWritten || Write(frame.data(), frame.size(), true) != Status::Ok)
        return;
    // Our close_notify only: the peer's answer is not waited for.
    for (;;) {
        const int result = SSL_shutdown(m_ssl);
        // 0 means that our close_notify is written and the peer's has not come, which is enough
        // here. It may still sit in the write buffer, hence the flush below.
        if (result >= 0)
            break;
        if (AfterFailure(result, GoodbyeTime, true) != Status::Ok)
            return;
    }
    if (Flush(GoodbyeTime, true) == Status::Ok)
        DrainUntilClosed();
}

void TlsStream::DrainUntilClosed() const
{
    // Closes only the sending side: the peer sees the end of the stream while its own data can
    // still be read.
    shutdown(m_socket, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + GoodbyeTime;
    char scratch[64 * 1024];
    for (;;) {
        // Worked out anew on each pass against one fixed end, so a peer that keeps sending cannot
        // stretch the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd socket{m_socket, POLLIN, 0};
        if (left.count() <= 0 || poll(&socket, 1, static_cast<int>(left.count())) <= 0)
            return;
        const ssize_t got = recv(m_socket, scratch, sizeof scratch, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            return;
    }
}
