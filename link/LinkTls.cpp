/*
 * Sets up TLS so that certificates prove possession of a key while trust is left to the pin, and
 * gives LinkSession the fingerprint to check against it.
 */
#include "link/LinkTls.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <algorithm>

bool LinkTlsAvailable()
{
    return QSslSocket::supportsSsl() && QSslSocket::activeBackend() == QStringLiteral("openssl")
        && QSslSocket::isProtocolSupported(QSsl::TlsV1_3OrLater);
}

QSslConfiguration LinkTlsConfiguration(const LinkIdentity &identity)
{
    QByteArray keyPem = QByteArray::fromStdString(identity.privateKeyPem.bytes());
    const QSslKey key(keyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    // QSslKey has parsed the PEM text by now, so this copy is overwritten before its memory is
    // freed.
    keyPem.fill('\0');

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_3OrLater);
    configuration.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(identity.certificatePem)));
    configuration.setPrivateKey(key);
    // Makes the accepting side demand a certificate as well; without one there would be no key to
    // pin.
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setCaCertificates({});
    configuration.setSslOption(QSsl::SslOptionDisableSessionTickets, true);
    return configuration;
}

bool OnlyUnpinnedTrustErrors(const QList<QSslError> &errors)
{
    const auto isTrustError = [](const QSslError &error) {
        return error.error() == QSslError::SelfSignedCertificate || error.error() == QSslError::HostNameMismatch;
    };
    // One error of another kind makes this false; an empty list gives true.
    return std::all_of(errors.begin(), errors.end(), isTrustError);
}

std::optional<Fingerprint> PeerFingerprint(const QSslSocket &socket)
{
    const QSslCertificate certificate = socket.peerCertificate();
    if (certificate.isNull())
        return std::nullopt;
    return Fingerprint::OfCertificate(certificate.toDer().toStdString());
}
