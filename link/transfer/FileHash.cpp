/*
 * Wraps one streaming XXH3 state: the constructor allocates and resets it, Update feeds it, and
 * Digest reads it without changing it.
 */
#include "link/transfer/FileHash.h"

#include <xxhash.h>
#if defined(__x86_64__)
// The library's variants that pick AVX2 or AVX-512 at run time where the
// processor has them (its plain ones use SSE2 only).
#include <xxh_x86dispatch.h>
#endif

#include <new>

struct FileHasher::State {
    XXH3_state_t *xxh = XXH3_createState();
    ~State() { XXH3_freeState(xxh); }
};

FileHasher::FileHasher() : m_state(std::make_unique<State>())
{
    if (!m_state->xxh)
        throw std::bad_alloc();
    Reset();
}

// Defined here because unique_ptr can delete State only where State is complete.
FileHasher::~FileHasher() = default;

void FileHasher::Reset()
{
    XXH3_128bits_reset(m_state->xxh);
}

void FileHasher::Update(const void *bytes, std::size_t size)
{
    XXH3_128bits_update(m_state->xxh, bytes, size);
}

FileDigest FileHasher::Digest() const
{
    XXH128_canonical_t canonical;
    // The canonical form is big-endian on every machine, so both sides get the same 16 bytes for
    // the same file whatever their byte order.
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(m_state->xxh));
    FileDigest digest;
    std::copy(std::begin(canonical.digest), std::end(canonical.digest), digest.begin());
    return digest;
}

std::string DigestText(const FileDigest &digest)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += Digits[byte >> 4];
        text += Digits[byte & 0xF];
    }
    return text;
}
