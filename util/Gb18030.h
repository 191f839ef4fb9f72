#pragma once

#include <string>
#include <string_view>

// Conversion between the program's UTF-8 text and the GB18030 bytes of the
// wire and the INI file. GB18030's one- and two-byte codes are those of
// GB2312 and GBK, so peers that only know those read what we send.

// Never fails: what iconv's GB18030 has no code for is written as "?": an
// invalid UTF-8 sequence, and the few private-use characters (U+E78D ...)
// whose codes GB18030 gave to standard characters in its 2005 edition.
std::string Utf8ToGb18030(std::string_view utf8);
// Never fails or truncates: invalid or incomplete sequences become U+FFFD,
// NUL bytes are kept.
std::string Gb18030ToUtf8(std::string_view gb);
// The number of GB18030 bytes of a UTF-8 text: the measure of the byte limits
// (a Chinese character counts two).
std::size_t Gb18030Length(std::string_view utf8);
