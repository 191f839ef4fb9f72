#include "link/transfer/TransferTls.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// Accepts any certificate during the handshake: the peer's is then held to
// its pin, which is stronger than a chain for our self-signed identities.
int AcceptForPinning(int, X509_STORE_CTX *)
{
    return 1;
}

constexpr int ReadBufferBytes = 256 * 1024;

} // namespace

void SslCtxFree::operator()(SSL_CTX *context) const
{
    SSL_CTX_free(context);
}

void SslFree::operator()(SSL *ssl) const
{
    SSL_free(ssl);
}

SslContextPtr MakeTransferContext(X509 *certificate, EVP_PKEY *key)
{
    SslContextPtr context(SSL_CTX_new(TLS_method()));
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1
        || SSL_CTX_set_ciphersuites(context.get(),
                                    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256")
               != 1
        || SSL_CTX_use_certificate(context.get(), certificate) != 1
        || SSL_CTX_use_PrivateKey(context.get(), key) != 1 || SSL_CTX_check_private_key(context.get()) != 1)
        return nullptr;
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, AcceptForPinning);
    SSL_CTX_set_options(context.get(), SSL_OP_ENABLE_KTLS | SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(context.get(), 0);
    SSL_CTX_set_read_ahead(context.get(), 1);
    SSL_CTX_set_default_read_buffer_len(context.get(), ReadBufferBytes);
    return context;
}

SslPtr MakeTransferSession(SSL_CTX *context, int socket, bool accepting)
{
    SslPtr ssl(SSL_new(context));
    if (!ssl || SSL_set_fd(ssl.get(), socket) != 1)
        return nullptr;
    if (accepting)
        SSL_set_accept_state(ssl.get());
    else
        SSL_set_connect_state(ssl.get());
    return ssl;
}

CertificateFingerprint FingerprintOf(X509 *certificate)
{
    CertificateFingerprint fingerprint{};
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), fingerprint.data(), &length);
    return fingerprint;
}

bool PeerIsPinned(SSL *ssl, const CertificateFingerprint &pin)
{
    X509 *peer = SSL_get0_peer_certificate(ssl);
    return peer && FingerprintOf(peer) == pin;
}
