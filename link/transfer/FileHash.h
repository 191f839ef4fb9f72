#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// XXH3-128 of a file's bytes, fed as they are read or received. TLS already
// vouches for every byte in transit; this catches a file that changed while
// it was sent, a partial file that does not fit the file, and a bad write.
using FileDigest = std::array<std::uint8_t, 16>;

class FileHasher {
public:
    FileHasher();
    ~FileHasher();
    FileHasher(const FileHasher &) = delete;
    FileHasher &operator=(const FileHasher &) = delete;

    void Reset();
    void Update(const void *bytes, std::size_t size);
    // The digest of everything fed since the last Reset; feeding may go on.
    FileDigest Digest() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

std::string DigestText(const FileDigest &digest);
