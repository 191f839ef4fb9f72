// The wire's escape codec and the GB18030 conversion, on any bytes.

#include "fuzz/FuzzSupport.h"
#include "util/Gb18030.h"
#include "util/Unit_Util.h"

namespace {

bool IsCoded(unsigned char byte)
{
    return byte >= 0x80 || byte == '|';
}

void CheckEncoding(std::string_view text)
{
    const std::string encoded = EncodeText(text);
    std::size_t expectedSize = 1;
    for (const char c : text)
        expectedSize += IsCoded(static_cast<unsigned char>(c)) ? 3 : 2;
    Require(encoded.size() == expectedSize, "one token and one separator per byte");
    for (const char c : encoded)
        Require(static_cast<unsigned char>(c) < 0x80, "the encoded text is ASCII");
    Require(DecodeText(encoded) == text, "DecodeText(EncodeText(x)) == x");
}

void CheckDecoding(std::string_view encoded)
{
    const std::string decoded = DecodeText(encoded);
    std::size_t separators = 0;
    for (const char c : encoded)
        separators += c == '|';
    Require(decoded.size() <= separators, "each separator closes at most one byte");
}

void CheckCodes(std::string_view bytes)
{
    if (bytes.size() < 2)
        return;
    const unsigned char byte = CodeToByte(bytes);
    const std::string code = ByteToCode(byte);
    Require(code.size() == 2 && CodeToByte(code) == byte, "CodeToByte(ByteToCode(b)) == b");
}

std::size_t Utf8Length(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

bool IsPrivateUse(std::string_view character)
{
    // U+E000 to U+F8FF: EE 80 80 to EF A3 BF.
    const auto lead = static_cast<unsigned char>(character[0]);
    const auto second = static_cast<unsigned char>(character[1]);
    return character.size() == 3 && (lead == 0xEE || (lead == 0xEF && second <= 0xA3));
}

// Valid UTF-8 comes back from GB18030 whole, but for the few private-use
// characters that GB18030 gave to standard ones in its 2005 edition: iconv
// has no code for those, and they go out as "?".
void CheckTypedText(std::string_view utf8)
{
    std::string expected;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::string_view character = utf8.substr(i, Utf8Length(static_cast<unsigned char>(utf8[i])));
        i += character.size();
        const std::string back = Gb18030ToUtf8(Utf8ToGb18030(character));
        Require(back == character || (back == "?" && IsPrivateUse(character)),
                "every character but a few private-use ones comes back from GB18030");
        expected += back;
    }
    Require(Gb18030ToUtf8(Utf8ToGb18030(utf8)) == expected, "a text comes back as its characters do");
}

void CheckConversion(std::string_view bytes)
{
    // Received bytes: always some UTF-8, never cut short.
    const std::string utf8 = Gb18030ToUtf8(bytes);
    Require(IsStrictUtf8(utf8), "GB18030 bytes decode to valid UTF-8");
    Require(bytes.empty() == utf8.empty(), "no input is decoded to nothing");
    // Whatever a peer sent, our copies pass on to each other unchanged.
    const std::string wire = Utf8ToGb18030(utf8);
    Require(Gb18030ToUtf8(wire) == utf8, "UTF-8 -> GB18030 -> UTF-8 keeps the text");
    Require(Gb18030Length(utf8) == wire.size(), "the byte measure is the GB18030 length");

    // The same bytes taken as UTF-8 typed by the user.
    if (IsStrictUtf8(bytes))
        CheckTypedText(bytes);
    else
        Require(IsStrictUtf8(Gb18030ToUtf8(Utf8ToGb18030(bytes))), "invalid UTF-8 goes out as some GB18030");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes = AsText(data, size);
    CheckEncoding(bytes);
    CheckDecoding(bytes);
    CheckCodes(bytes);
    CheckConversion(bytes);
    return 0;
}
