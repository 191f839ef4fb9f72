#include "util/Gb18030.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iconv.h>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

struct IconvCloser {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};
using Iconv = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

Iconv OpenIconv(const char *to, const char *from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    return Iconv(cd);
}

// How many bytes at the start of rest one replacement stands for.
using SkipLength = std::size_t (*)(std::string_view rest);

std::size_t OneByte(std::string_view)
{
    return 1;
}

// A well-formed UTF-8 character that iconv refuses is one the target lacks:
// it is replaced whole. Anything else is skipped a byte at a time.
std::size_t Utf8Character(std::string_view rest)
{
    const auto lead = static_cast<unsigned char>(rest[0]);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4
        : lead >= 0xE0 && lead <= 0xEF                    ? 3
        : lead >= 0xC2 && lead <= 0xDF                    ? 2
                                                          : 1;
    if (length > rest.size())
        return 1;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(rest[i]) & 0xC0) != 0x80)
            return 1;
    }
    return length;
}

// Converts in, replacing each sequence that iconv cannot convert by
// replacement and going on after it (skip says how far).
std::string Convert(iconv_t cd, std::string_view in, std::string_view replacement, SkipLength skip)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(in.size() * 2);
    char buffer[1024];
    auto *inPtr = const_cast<char *>(in.data());
    std::size_t inLeft = in.size();
    while (inLeft > 0) {
        char *outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (rc != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a sequence cut off at the end).
        const std::size_t skipped = skip(std::string_view(inPtr, inLeft));
        out += replacement;
        inPtr += skipped;
        inLeft -= skipped;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// One converter each way for each thread, opened on first use: opening one
// takes longer than converting a datagram's text.
iconv_t ToGb18030()
{
    thread_local const Iconv cd = OpenIconv("GB18030", "UTF-8");
    return cd.get();
}

iconv_t FromGb18030()
{
    thread_local const Iconv cd = OpenIconv("UTF-8", "GB18030");
    return cd.get();
}

// Two-byte codes: lead 0x81 to 0xFE, trail 0x40 to 0xFF.
constexpr std::size_t TrailCount = 0x100 - 0x40;

// The UTF-8 of every two-byte code, as iconv gives it, its length first;
// length 0 for a code iconv refuses. Built once: most of a Chinese text is
// two-byte codes, which this turns into UTF-8 many times faster than iconv.
const std::vector<std::array<char, 4>> &TwoByteCodes()
{
    static const std::vector<std::array<char, 4>> table = [] {
        std::vector<std::array<char, 4>> codes((0xFE - 0x81 + 1) * TrailCount);
        const Iconv cd = OpenIconv("UTF-8", "GB18030");
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
            for (unsigned trail = 0x40; trail <= 0xFF; ++trail) {
                char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                char out[8];
                char *inPtr = in;
                std::size_t inLeft = sizeof in;
                char *outPtr = out;
                std::size_t outLeft = sizeof out;
                iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
                const std::size_t rc = iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
                const auto length = static_cast<std::size_t>(outPtr - out);
                if (rc == static_cast<std::size_t>(-1) || inLeft != 0 || length == 0 || length > 3)
                    continue;
                std::array<char, 4> &code = codes[(lead - 0x81) * TrailCount + (trail - 0x40)];
                code[0] = static_cast<char>(length);
                std::copy(out, out + length, code.begin() + 1);
            }
        }
        return codes;
    }();
    return table;
}

// gb of ASCII and two-byte codes only, through the table; false at anything
// else, which iconv then converts.
bool TwoByteToUtf8(std::string_view gb, std::string &out)
{
    const std::vector<std::array<char, 4>> &codes = TwoByteCodes();
    out.reserve(gb.size() + gb.size() / 2);
    for (std::size_t at = 0; at < gb.size();) {
        const auto c = static_cast<unsigned char>(gb[at]);
        if (c < 0x80) {
            std::size_t end = at + 1;
            while (end < gb.size() && static_cast<unsigned char>(gb[end]) < 0x80)
                ++end;
            out.append(gb, at, end - at);
            at = end;
            continue;
        }
        if (c < 0x81 || c > 0xFE || at + 1 >= gb.size() || static_cast<unsigned char>(gb[at + 1]) < 0x40)
            return false;
        const std::array<char, 4> &code = codes[(c - 0x81) * TrailCount + (static_cast<unsigned char>(gb[at + 1]) - 0x40)];
        if (code[0] == 0)
            return false;
        out.append(code.data() + 1, static_cast<std::size_t>(code[0]));
        at += 2;
    }
    return true;
}

} // namespace

std::string Utf8ToGb18030(std::string_view utf8)
{
    return Convert(ToGb18030(), utf8, "?", Utf8Character);
}

std::string Gb18030ToUtf8(std::string_view gb)
{
    std::string out;
    if (TwoByteToUtf8(gb, out))
        return out;
    return Convert(FromGb18030(), gb, "\xEF\xBF\xBD", OneByte);
}

std::size_t Gb18030Length(std::string_view utf8)
{
    return Utf8ToGb18030(utf8).size();
}
