#include "util/Gb18030.h"
#include "util/Unit_Util.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_literals;

namespace {

struct EncodeCase {
    std::string text;
    std::string encoded;
};

std::ostream &operator<<(std::ostream &os, const EncodeCase &c)
{
    return os << "text of " << c.text.size() << " bytes -> " << c.encoded;
}

class EncodeVectors : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeVectors, EncodesAndDecodesBack)
{
    const EncodeCase &c = GetParam();
    EXPECT_EQ(EncodeText(c.text), c.encoded);
    EXPECT_EQ(DecodeText(c.encoded), c.text);
}

INSTANTIATE_TEST_SUITE_P(Codec, EncodeVectors,
                         testing::Values(EncodeCase{"", "|"}, EncodeCase{"Hi", "|H|i|"},
                                         EncodeCase{"A\x98" "B", "|A|98|B|"},
                                         EncodeCase{"SysCmd:isonline", "|S|y|s|C|m|d|:|i|s|o|n|l|i|n|e|"},
                                         // 大家 in GB2312
                                         EncodeCase{"\xB4\xF3\xBC\xD2", "|B4|F3|BC|D2|"},
                                         EncodeCase{"\xFF\x80", "|FF|80|"},
                                         EncodeCase{"255/x", "|2|5|5|/|x|"},
                                         EncodeCase{"a\0b"s, "|a|\0|b|"s},
                                         // "|" goes as its code, never bare
                                         EncodeCase{"a|b", "|a|7C|b|"}, EncodeCase{"|", "|7C|"},
                                         EncodeCase{"||", "|7C|7C|"},
                                         // 亅 in GBK and GB18030: "|" as the second byte
                                         EncodeCase{"\x81|", "|81|7C|"}));

struct DecodeCase {
    std::string encoded;
    std::string text;
};

std::ostream &operator<<(std::ostream &os, const DecodeCase &c)
{
    return os << c.encoded;
}

class DecodeVectors : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeVectors, Decodes)
{
    EXPECT_EQ(DecodeText(GetParam().encoded), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Codec, DecodeVectors,
                         testing::Values(DecodeCase{"", ""}, DecodeCase{"|", ""},
                                         // a "|" written bare by older encoders: two empty tokens
                                         DecodeCase{"|a|||b|", "a|b"}, DecodeCase{"|||", "|"},
                                         DecodeCase{"|||||", "||"}, DecodeCase{"|81|||", "\x81|"},
                                         // a single empty token stands for nothing
                                         DecodeCase{"|a||b|", "ab"}, DecodeCase{"||||", "|"},
                                         DecodeCase{"||a|", "a"},
                                         // one-character tokens are literal, digits and symbols too
                                         DecodeCase{"|9|", "9"}, DecodeCase{"|A|", "A"},
                                         // extra characters of a code are ignored
                                         DecodeCase{"|98x|", "\x98"},
                                         // unknown symbols count as 0
                                         DecodeCase{"|zz|", "\0"s}, DecodeCase{"|9z|", "\x90"},
                                         // no leading separator needed; an open last token is dropped
                                         DecodeCase{"H|i|", "Hi"}, DecodeCase{"|A|B", "A"}));

TEST(Codec, EveryHighByteRoundTrips)
{
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::string text(1, static_cast<char>(b));
        const std::string encoded = EncodeText(text);
        ASSERT_EQ(encoded.size(), 4u) << b;
        EXPECT_EQ(DecodeText(encoded), text) << b;
    }
}

TEST(Codec, EveryByteHasATwoCharacterCode)
{
    for (int b = 0; b <= 0xFF; ++b) {
        const std::string code = ByteToCode(static_cast<unsigned char>(b));
        ASSERT_EQ(code.size(), 2u);
        EXPECT_EQ(CodeToByte(code), b);
    }
    EXPECT_EQ(ByteToCode(0), "00");
    EXPECT_EQ(ByteToCode(0x98), "98");
}

TEST(Codec, EncodedLengthFollowsTheByteClasses)
{
    const std::string text = "ab\xB4\xF3|c\x01";
    // 1 + 2 per byte below 0x80 but "|" (4) + 3 per byte of 0x80 or more and per "|" (3)
    EXPECT_EQ(EncodeText(text).size(), 1u + 2 * 4 + 3 * 3);
}

// How peers that do not know the bare "|" form decode: every token by
// itself, an empty one as nothing.
std::string OlderDecode(std::string_view encoded)
{
    std::string result;
    std::size_t tokenStart = 0;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '|')
            continue;
        const std::string_view token = encoded.substr(tokenStart, i - tokenStart);
        result += token.size() < 2 ? std::string(token) : std::string(1, static_cast<char>(CodeToByte(token)));
        tokenStart = i + 1;
    }
    return result;
}

TEST(Codec, EveryTextOfUpToTwoBytesRoundTripsForNewAndOlderDecoders)
{
    std::vector<std::string> texts{""};
    for (int a = 0; a <= 0xFF; ++a) {
        texts.emplace_back(1, static_cast<char>(a));
        for (int b = 0; b <= 0xFF; ++b)
            texts.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    for (const std::string &text : texts) {
        const std::string encoded = EncodeText(text);
        ASSERT_EQ(DecodeText(encoded), text) << encoded;
        ASSERT_EQ(OlderDecode(encoded), text) << encoded;
    }
}

struct ConversionCase {
    std::string utf8;
    std::string gb;
};

class Gb18030Vectors : public testing::TestWithParam<ConversionCase> {};

TEST_P(Gb18030Vectors, ConvertsBothWays)
{
    EXPECT_EQ(Utf8ToGb18030(GetParam().utf8), GetParam().gb);
    EXPECT_EQ(Gb18030ToUtf8(GetParam().gb), GetParam().utf8);
    EXPECT_EQ(Gb18030Length(GetParam().utf8), GetParam().gb.size());
}

INSTANTIATE_TEST_SUITE_P(Gb18030, Gb18030Vectors,
                         testing::Values(ConversionCase{"", ""}, ConversionCase{"Hi", "Hi"},
                                         ConversionCase{"大家", "\xB4\xF3\xBC\xD2"},
                                         ConversionCase{"说：", "\xCB\xB5\xA3\xBA"},
                                         ConversionCase{"　", "\xA1\xA1"},
                                         // GBK-only character
                                         ConversionCase{"镕", "\xE9\x46"},
                                         // beyond GBK: four-byte GB18030
                                         ConversionCase{"😀", "\x94\x39\xFC\x36"},
                                         ConversionCase{"a\0b"s, "a\0b"s}));

TEST(Gb18030, InvalidBytesBecomeReplacementCharactersWithoutTruncation)
{
    // a lone lead byte in the middle and a cut-off sequence at the end
    EXPECT_EQ(Gb18030ToUtf8("a\x81 b\xB4"), "a\xEF\xBF\xBD b\xEF\xBF\xBD");
    EXPECT_EQ(Gb18030ToUtf8("\xFF\xFF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Every two-byte code, alone and among ASCII, four-byte codes and invalid
// bytes, decodes as iconv decodes it, each code on its own.
TEST(Gb18030, EveryTwoByteCodeDecodesAsIconvDecodesIt)
{
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string all;
    std::string expected;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F)
                continue;
            char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            char out[8];
            char *inPtr = in;
            std::size_t inLeft = 2;
            char *outPtr = out;
            std::size_t outLeft = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
                continue;
            const std::string utf8(out, static_cast<std::size_t>(outPtr - out));
            EXPECT_EQ(Gb18030ToUtf8(std::string(in, 2)), utf8) << std::hex << lead << " " << trail;
            all += std::string(in, 2) + "a";
            expected += utf8 + "a";
        }
    }
    iconv_close(cd);
    EXPECT_EQ(Gb18030ToUtf8(all), expected);
    // A four-byte code and an invalid byte go the long way, the rest as before.
    EXPECT_EQ(Gb18030ToUtf8(all + "\x81\x30\x81\x30" + "\x80"), expected + "\u0080\xEF\xBF\xBD");
}

TEST(Gb18030, InvalidUtf8NeverFails)
{
    EXPECT_EQ(Utf8ToGb18030("a\xC3"), "a?");
}

// A private-use character whose code GB18030 gave to a standard one; none
// when iconv has a code for every one of them.
std::optional<std::string> PrivateUseWithoutCode()
{
    for (char32_t c = 0xE000; c <= 0xF8FF; ++c) {
        const std::string utf8 = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                                  static_cast<char>(0x80 | (c & 0x3F))};
        if (Utf8ToGb18030(utf8).find('?') != std::string::npos)
            return utf8;
    }
    return std::nullopt;
}

TEST(Gb18030, ACharacterWithoutCodeBecomesOneQuestionMark)
{
    const std::optional<std::string> lacking = PrivateUseWithoutCode();
    if (!lacking)
        GTEST_SKIP() << "this iconv has a code for every private-use character";
    EXPECT_EQ(Utf8ToGb18030("a" + *lacking + "b"), "a?b");
    EXPECT_EQ(Gb18030Length(*lacking), 1u);
}

} // namespace
