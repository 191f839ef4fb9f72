/*
 * Checks text byte by byte and folds names into the form in which they are compared.
 */
#include "link/LinkText.h"

#include "link/LinkLimits.h"
#include "util/Utf8.h"

bool IsUtf8(std::string_view text)
{
    return IsStrictUtf8(text);
}

bool IsLinkName(std::string_view name)
{
    if (name.empty() || name.size() > MaxLinkNameBytes || !IsUtf8(name))
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // C1 controls take two bytes in UTF-8, C2 80 to C2 9F: C2 85 is refused, C2 A0 passes.
        const bool c1 = byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0;
        if (byte < 0x20 || byte == 0x7F || c1)
            return false;
    }
    return true;
}

std::string NameKey(std::string_view name)
{
    std::string key(name);
    for (char &c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}
