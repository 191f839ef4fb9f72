#pragma once

#include "link/Fingerprint.h"

#include <optional>
#include <string>

// Bytes that must not outlive their use: wiped when they go.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::string bytes)
        : m_bytes(std::move(bytes))
    {
    }
    SecretBytes(const SecretBytes &other) = default;
    SecretBytes &operator=(const SecretBytes &other);
    ~SecretBytes();

    const std::string &bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// This copy's key pair (P-256) and its self-signed certificate, as PEM.
struct LinkIdentity {
    SecretBytes privateKeyPem; // never logged, shown or written elsewhere
    std::string certificatePem;
    Fingerprint fingerprint;
};

// What became of the identity file at start.
struct IdentityLoad {
    enum class Outcome {
        Read,   // the file was there and whole
        Made,   // none was there: the first start
        Renewed, // it was damaged, kept aside as keptName, and a new one made
        Failed, // no identity: problem says why; the link stays off
    };
    Outcome outcome = Outcome::Failed;
    std::optional<LinkIdentity> identity;
    std::string keptName;
    // For the window, in Chinese: why the identity changed or is missing.
    std::string problem;
};

inline const std::string DefaultIdentityFile = "Identity.pem";

// Reads the identity file (relative names from the current folder), or makes
// it when there is none or it is damaged. The file is created with mode 0600
// and never holds anything else than the key and its certificate; a looser
// mode found on it is tightened. Needs nothing but the file system: it may
// run on any thread.
IdentityLoad LoadIdentity(const std::string &fileName = DefaultIdentityFile);

// A new key pair and certificate, not stored.
std::optional<LinkIdentity> MakeIdentity();
// The key and certificate of a PEM text as the file holds it; nothing unless
// both are there, the key is a P-256 key and the certificate is its own.
std::optional<LinkIdentity> ReadIdentityPem(const std::string &pem);
