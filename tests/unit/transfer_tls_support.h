#pragma once

#include "link/transfer/TransferTls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// Identities and TLS connections made for tests and benchmarks: a P-256 key
// and a self-signed certificate per side, as the link's identities are.

struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};

struct TestIdentity {
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    std::unique_ptr<X509, X509Free> certificate;
    SslContextPtr context;

    KeyFingerprint Fingerprint() const { return FingerprintOf(certificate.get()); }
};

// The PEM text of a certificate or a key, as the link's identity file holds it.
inline std::string PemText(const std::function<void(BIO *)> &write)
{
    BIO *bio = BIO_new(BIO_s_mem());
    write(bio);
    char *bytes = nullptr;
    const long size = BIO_get_mem_data(bio, &bytes);
    std::string text(bytes, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

inline TestIdentity MakeTestIdentity(const std::string &name)
{
    TestIdentity identity;
    identity.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    identity.certificate.reset(X509_new());
    X509 *certificate = identity.certificate.get();
    if (!identity.key || !certificate)
        throw std::runtime_error("no test key");
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_NAME *subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(name.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(certificate, subject);
    X509_set_pubkey(certificate, identity.key.get());
    if (X509_sign(certificate, identity.key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("test certificate not signed");
    // Through PEM, as the link keeps its identity.
    identity.context = MakeTransferContext(
        PemText([&](BIO *bio) { PEM_write_bio_X509(bio, certificate); }),
        PemText([&](BIO *bio) { PEM_write_bio_PrivateKey(bio, identity.key.get(), nullptr, nullptr, 0, nullptr, nullptr); }));
    if (!identity.context)
        throw std::runtime_error("no test TLS context");
    return identity;
}

// A listening TCP socket on 127.0.0.1 and an ephemeral port.
inline int ListenOnLoopback(int &port)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener, 4) != 0
        || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("no loopback listener");
    port = ntohs(address.sin_port);
    return listener;
}

inline int ConnectTo(in_addr_t host, int port)
{
    const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = host;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(connection, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        throw std::runtime_error("no connection");
    return connection;
}

// Two connected TCP sockets on the loopback: the sender's (accepted) and
// the receiver's (connecting). Small socket buffers, when asked for, keep
// a sender from running far ahead of what its receiver has read.
struct SocketPair {
    int sender = -1;
    int receiver = -1;

    explicit SocketPair(int bufferBytes = 0)
    {
        int port = 0;
        const int listener = ListenOnLoopback(port);
        receiver = ConnectTo(htonl(INADDR_LOOPBACK), port);
        sender = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        if (bufferBytes > 0) {
            for (const int fd : {sender, receiver}) {
                setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
                setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
            }
        }
    }
    ~SocketPair()
    {
        close(sender);
        close(receiver);
    }
    SocketPair(const SocketPair &) = delete;
    SocketPair &operator=(const SocketPair &) = delete;
};
