/*
 * Makes fingerprints from a key, a certificate, hex text or raw bytes, and writes them out as
 * text. OfCertificate lets Qt take the key out of the certificate and hands its DER to
 * OfPublicKey, so a key and a certificate holding it give the same fingerprint. FromHex reads back
 * what Hex writes.
 */
#include "link/Fingerprint.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslKey>

#include <algorithm>

namespace {

constexpr char LowerDigits[] = "0123456789abcdef";
constexpr char UpperDigits[] = "0123456789ABCDEF";

// -1 for a character that is no hex digit; FromHex tests for it before it shifts.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Qt's own SHA-256 and Qt's TLS backend: the program never links libcrypto
// itself, which would cost every start milliseconds before main().
Fingerprint Fingerprint::OfPublicKey(std::string_view der)
{
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(der.data(), static_cast<qsizetype>(der.size())),
                                                       QCryptographicHash::Sha256);
    // A SHA-256 digest is 32 bytes long and so fills Bytes exactly.
    Bytes bytes{};
    std::copy(digest.begin(), digest.end(), bytes.begin());
    return Fingerprint(bytes);
}

std::optional<Fingerprint> Fingerprint::OfCertificate(std::string_view der)
{
    const QSslCertificate certificate(QByteArray(der.data(), static_cast<qsizetype>(der.size())), QSsl::Der);
    // The public key's DER is its SubjectPublicKeyInfo, as the certificate holds it.
    const QByteArray key = certificate.isNull() ? QByteArray() : certificate.publicKey().toDer();
    // Covers both bytes that are no certificate and a key that Qt gives no DER for.
    if (key.isEmpty())
        return std::nullopt;
    return OfPublicKey(std::string_view(key.constData(), static_cast<std::size_t>(key.size())));
}

// The text of Groups is refused by its length, 79 characters with the spaces. The pair "a5" gives
// 10 and 5, joined to 10 * 16 + 5 = 165.
std::optional<Fingerprint> Fingerprint::FromHex(std::string_view hex)
{
    if (hex.size() != 2 * Size)
        return std::nullopt;
    Bytes bytes{};
    for (std::size_t i = 0; i < Size; ++i) {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return Fingerprint(bytes);
}

std::optional<Fingerprint> Fingerprint::FromBytes(std::string_view bytes)
{
    if (bytes.size() != Size)
        return std::nullopt;
    Bytes copy{};
    for (std::size_t i = 0; i < Size; ++i)
        copy[i] = static_cast<std::uint8_t>(bytes[i]);
    return Fingerprint(copy);
}

std::string Fingerprint::Hex() const
{
    std::string hex;
    hex.reserve(2 * Size);
    for (const std::uint8_t byte : m_bytes) {
        hex += LowerDigits[byte >> 4];
        hex += LowerDigits[byte & 0x0F];
    }
    return hex;
}

std::string Fingerprint::Groups() const
{
    std::string text;
    for (std::size_t i = 0; i < Size; ++i) {
        // A space before every second byte except the first: 32 bytes make 16 groups with 15
        // spaces between them.
        if (i > 0 && i % 2 == 0)
            text += ' ';
        text += UpperDigits[m_bytes[i] >> 4];
        text += UpperDigits[m_bytes[i] & 0x0F];
    }
    return text;
}
