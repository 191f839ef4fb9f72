#pragma once

#include "link/Fingerprint.h"
#include "link/LinkIdentity.h"

#include <QList>
#include <QSslConfiguration>
#include <QSslError>

#include <optional>

class QSslSocket;

// Whether Qt's TLS here is OpenSSL's and speaks TLS 1.3: else the link
// stays off.
bool LinkTlsAvailable();

// TLS 1.3 only, this copy's certificate and key, and the peer's certificate
// required; no authority is trusted: the pin is.
QSslConfiguration LinkTlsConfiguration(const LinkIdentity &identity);

// Whether every error is one that our certificates always bring: self-signed
// (so untrusted), and made for no host name. Any other error ends the
// handshake, a certificate of another kind included; the pin is checked
// after it.
bool OnlyUnpinnedTrustErrors(const QList<QSslError> &errors);

// The fingerprint of the key the peer's certificate holds; nothing without one.
std::optional<Fingerprint> PeerFingerprint(const QSslSocket &socket);
