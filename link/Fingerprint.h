#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The SHA-256 of a public key (its DER SubjectPublicKeyInfo): what a copy is
// known by. `openssl pkey -pubout -outform DER | sha256sum` gives the same.
class Fingerprint {
public:
    static constexpr std::size_t Size = 32;
    using Bytes = std::array<std::uint8_t, Size>;

    Fingerprint() = default;
    explicit Fingerprint(const Bytes &bytes)
        : m_bytes(bytes)
    {
    }

    // The fingerprint of a public key given as DER SubjectPublicKeyInfo.
    static Fingerprint OfPublicKey(std::string_view der);
    // The fingerprint of the public key in a DER certificate; nothing when
    // the bytes are no certificate.
    static std::optional<Fingerprint> OfCertificate(std::string_view der);
    // 64 hex digits, either case; nothing for anything else.
    static std::optional<Fingerprint> FromHex(std::string_view hex);
    // The 32 bytes as they travel.
    static std::optional<Fingerprint> FromBytes(std::string_view bytes);

    const Bytes &bytes() const { return m_bytes; }
    // 64 lower-case hex digits: the form of files.
    std::string Hex() const;
    // 16 groups of 4 upper-case hex digits between spaces: the form a person
    // reads out over the phone.
    std::string Groups() const;

    bool operator==(const Fingerprint &) const = default;
    auto operator<=>(const Fingerprint &) const = default;

private:
    Bytes m_bytes{};
};
