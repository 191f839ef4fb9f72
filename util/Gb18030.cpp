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

// The length of the UTF-8 character that starts with lead.
std::size_t Utf8Length(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

using CodeTable = std::vector<std::array<char, 4>>;

// Fills the table's row of one lead byte: the row's codes go through iconv
// at once, since a call costs far more than a character; a code iconv
// refuses stays length 0, and the rest of the row goes on after it.
void FillRow(iconv_t cd, unsigned lead, CodeTable &codes)
{
    std::string row;
    for (unsigned trail = 0x40; trail <= 0xFF; ++trail) {
        row += static_cast<char>(lead);
        row += static_cast<char>(trail);
    }
    char out[TrailCount * 4];
    for (std::size_t from = 0; from < row.size();) {
        char *inPtr = row.data() + from;
        std::size_t inLeft = row.size() - from;
        char *outPtr = out;
        std::size_t outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        const auto converted = static_cast<std::size_t>(inPtr - (row.data() + from));
        // Each code converted is one character out.
        std::size_t at = 0;
        for (std::size_t code = from / 2; code < (from + converted) / 2; ++code) {
            const std::size_t length = Utf8Length(static_cast<unsigned char>(out[at]));
            if (length <= 3) {
                std::array<char, 4> &entry = codes[(lead - 0x81) * TrailCount + code];
                entry[0] = static_cast<char>(length);
                std::copy(out + at, out + at + length, entry.begin() + 1);
            }
            at += length;
        }
        // The code iconv stopped at is refused.
        from += converted + 2;
    }
}

// The UTF-8 of every two-byte code, as iconv gives it, its length first;
// length 0 for a code iconv refuses. Built once, when a text first has one:
// most of a Chinese text is two-byte codes, which this turns into UTF-8 many
// times faster than iconv.
const CodeTable &TwoByteCodes()
{
    static const CodeTable table = [] {
        CodeTable codes((0xFE - 0x81 + 1) * TrailCount);
        const Iconv cd = OpenIconv("UTF-8", "GB18030");
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
            FillRow(cd.get(), lead, codes);
        return codes;
    }();
    return table;
}

// gb of ASCII and two-byte codes only, through the table; false at anything
// else, which iconv then converts.
bool TwoByteToUtf8(std::string_view gb, std::string &out)
{
    out.reserve(gb.size() + gb.size() / 2);
    const CodeTable *codes = nullptr;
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
        if (!codes)
            codes = &TwoByteCodes();
        const std::array<char, 4> &code
            = (*codes)[(c - 0x81) * TrailCount + (static_cast<unsigned char>(gb[at + 1]) - 0x40)];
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
