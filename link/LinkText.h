#pragma once

#include <string>
#include <string_view>

// Strict UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view text);

// A computer name as the link carries it: 1 to MaxLinkNameBytes bytes of
// UTF-8 without control characters (C0, DEL, C1).
bool IsLinkName(std::string_view name);

// The name with ASCII letters in lower case: names are matched so, as host
// names are.
std::string NameKey(std::string_view name);
