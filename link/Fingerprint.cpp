#include "link/Fingerprint.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace {

constexpr char LowerDigits[] = "0123456789abcdef";
constexpr char UpperDigits[] = "0123456789ABCDEF";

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

Fingerprint Fingerprint::OfPublicKey(std::string_view der)
{
    Bytes digest{};
    unsigned int size = 0;
    EVP_Digest(der.data(), der.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return Fingerprint(digest);
}

std::optional<Fingerprint> Fingerprint::OfCertificate(std::string_view der)
{
    const auto *data = reinterpret_cast<const unsigned char *>(der.data());
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &data, static_cast<long>(der.size())), X509_free);
    if (!certificate)
        return std::nullopt;
    // The key's DER as the certificate holds it: no key is decoded.
    unsigned char *spki = nullptr;
    const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &spki);
    if (size <= 0)
        return std::nullopt;
    const Fingerprint fingerprint = OfPublicKey({reinterpret_cast<const char *>(spki), static_cast<std::size_t>(size)});
    OPENSSL_free(spki);
    return fingerprint;
}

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
        if (i > 0 && i % 2 == 0)
            text += ' ';
        text += UpperDigits[m_bytes[i] >> 4];
        text += UpperDigits[m_bytes[i] & 0x0F];
    }
    return text;
}
