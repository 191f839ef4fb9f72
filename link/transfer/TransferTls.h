#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;
using X509 = struct x509_st;
using EVP_PKEY = struct evp_pkey_st;

struct SslCtxFree {
    void operator()(SSL_CTX *context) const;
};
struct SslFree {
    void operator()(SSL *ssl) const;
};
using SslContextPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// SHA-256 of a certificate's public key as DER SubjectPublicKeyInfo: what
// the link pins (`openssl pkey -pubout -outform DER | sha256sum`).
using KeyFingerprint = std::array<std::uint8_t, 32>;

// The TLS settings of a transfer's connection, made from this copy's
// identity: TLS 1.3 only, AES-128-GCM first (the processor's AES
// instructions make it the cheapest), a certificate required from the peer
// (self-signed: it is checked against its pin, not a chain), and records
// read many at a time. Kernel TLS is asked for; OpenSSL uses it when the
// kernel has it. Null when the identity does not fit.
SslContextPtr MakeTransferContext(X509 *certificate, EVP_PKEY *key);
// The same from the PEM texts the link keeps its identity in.
SslContextPtr MakeTransferContext(const std::string &certificatePem, const std::string &privateKeyPem);

// A session for one connection: the receiver connects, the sender accepts.
SslPtr MakeTransferSession(SSL_CTX *context, int socket, bool accepting);

// Whether the peer's certificate, after the handshake, is the pinned one.
bool PeerIsPinned(SSL *ssl, const KeyFingerprint &pin);
KeyFingerprint FingerprintOf(X509 *certificate);
