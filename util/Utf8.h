/*
 * Reads UTF-8 strictly, one code point per call, and judges a whole text by repeating that call
 * until the end or the first refusal.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// The next code point of text at i, advancing i; nothing for bytes that are
// no strict UTF-8 (overlong forms, surrogates, past U+10FFFF).
inline std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t &i)
{
    // The lead byte is read unchecked, so i must be below text.size().
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    std::size_t length = 1;
    char32_t c = lead;
    char32_t minimum = 0;
    if (lead >= 0x80) {
        if ((lead & 0xE0) == 0xC0)
            length = 2, c = lead & 0x1F, minimum = 0x80;
        else if ((lead & 0xF0) == 0xE0)
            length = 3, c = lead & 0x0F, minimum = 0x800;
        else if ((lead & 0xF8) == 0xF0)
            length = 4, c = lead & 0x07, minimum = 0x10000;
        else
            return std::nullopt;
        if (i + length > text.size())
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            if ((at(i + k) & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (at(i + k) & 0x3F);
        }
        // The bytes C0 AF give 0x2F, below the two-byte minimum 0x80, and are refused.
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
    }
    // Only success moves i; after a refusal the caller must advance it itself.
    i += length;
    return c;
}

inline bool IsStrictUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        if (!NextCodePoint(text, i))
            return false;
    }
    return true;
}
