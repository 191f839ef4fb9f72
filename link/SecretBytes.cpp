/*
 * Wipes the held bytes with explicit_bzero, which is not optimised away, before replacing or
 * freeing them.
 */
#include "link/LinkIdentity.h"

#include <string.h>

SecretBytes &SecretBytes::operator=(const SecretBytes &other)
{
    // Assigning an object to itself would otherwise wipe the bytes about to be copied.
    if (this != &other) {
        explicit_bzero(m_bytes.data(), m_bytes.size());
        m_bytes = other.m_bytes;
    }
    return *this;
}

SecretBytes::~SecretBytes()
{
    explicit_bzero(m_bytes.data(), m_bytes.size());
}
