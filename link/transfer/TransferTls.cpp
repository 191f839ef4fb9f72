/*
 * Builds TLS contexts and per-connection sessions, and compares a peer's public key with a known
 * fingerprint. The handshake takes whatever certificate the peer shows, so who the peer is rests
 * on PeerIsPinned, to be called once the handshake is done and before any data counts. The PEM
 * overload only parses and then shares the other one's settings. A step that fails while building
 * gives null.
 */
#include "link/transfer/TransferTls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// Accepts any certificate during the handshake: the peer's is then held to
// its pin, which is stronger than a chain for our self-signed identities.
int AcceptForPinning(int, X509_STORE_CTX *)
{
    // 1 tells OpenSSL that verification passed. The handshake still makes the peer prove it holds
    // the certificate's private key, which is what gives the later comparison its meaning.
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
    // The first step to fail ends the chain, and the smart pointer frees the half-made context.
    // The key check comes last because it compares the certificate and key loaded just before it.
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1
        || SSL_CTX_set_ciphersuites(context.get(),
                                    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256")
               != 1
        || SSL_CTX_use_certificate(context.get(), certificate) != 1
        || SSL_CTX_use_PrivateKey(context.get(), key) != 1 || SSL_CTX_check_private_key(context.get()) != 1)
        return nullptr;
    // The second flag matters on the accepting side: without it a client that sends no certificate
    // would still get through the handshake.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, AcceptForPinning);
    SSL_CTX_set_options(context.get(), SSL_OP_ENABLE_KTLS | SSL_OP_NO_TICKET);
    // In TLS 1.3 SSL_OP_NO_TICKET alone still lets session tickets out in another form; a count of
    // zero sends none.
    SSL_CTX_set_num_tickets(context.get(), 0);
    // One read may now take in several records, so received bytes can wait inside OpenSSL while
    // the socket itself shows nothing to read.
    SSL_CTX_set_read_ahead(context.get(), 1);
    SSL_CTX_set_default_read_buffer_len(context.get(), ReadBufferBytes);
    return context;
}

SslContextPtr MakeTransferContext(const std::string &certificatePem, const std::string &privateKeyPem)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> certificateBio(
        BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())), BIO_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
        BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())), BIO_free);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        certificateBio ? PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    if (!certificate || !key)
        return nullptr;
    // The context takes its own references, so the local certificate and key may be freed on
    // return.
    return MakeTransferContext(certificate.get(), key.get());
}

SslPtr MakeTransferSession(SSL_CTX *context, int socket, bool accepting)
{
    SslPtr ssl(SSL_new(context));
    // SSL_set_fd leaves ownership of the socket with the caller: freeing the session does not
    // close it.
    if (!ssl || SSL_set_fd(ssl.get(), socket) != 1)
        return nullptr;
    if (accepting)
        SSL_set_accept_state(ssl.get());
    else
        SSL_set_connect_state(ssl.get());
    return ssl;
}

KeyFingerprint FingerprintOf(X509 *certificate)
{
    KeyFingerprint fingerprint{};
    unsigned char *der = nullptr;
    // With der null, OpenSSL allocates the output, hence the free below. Only the public key is
    // hashed, so a new certificate for the same key keeps its fingerprint.
    const int length = i2d_PUBKEY(X509_get0_pubkey(certificate), &der);
    if (length > 0)
        EVP_Q_digest(nullptr, "SHA256", nullptr, der, static_cast<std::size_t>(length), fingerprint.data(), nullptr);
    OPENSSL_free(der);
    return fingerprint;
}

bool PeerIsPinned(SSL *ssl, const KeyFingerprint &pin)
{
    // A borrowed pointer, not to be freed here; it is null when the peer showed no certificate.
    X509 *peer = SSL_get0_peer_certificate(ssl);
    return peer && FingerprintOf(peer) == pin;
}
