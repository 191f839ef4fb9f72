#include "util/Gb18030.h"

#include <cerrno>
#include <iconv.h>
#include <memory>
#include <stdexcept>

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

// Converts in, replacing each byte that starts no valid sequence by
// replacement and going on with the next byte.
std::string Convert(const char *to, const char *from, std::string_view in, std::string_view replacement)
{
    const Iconv cd = OpenIconv(to, from);
    std::string out;
    out.reserve(in.size() * 2);
    char buffer[1024];
    auto *inPtr = const_cast<char *>(in.data());
    std::size_t inLeft = in.size();
    while (inLeft > 0) {
        char *outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (rc != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a sequence cut off at the end): skip one byte.
        out += replacement;
        ++inPtr;
        --inLeft;
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

} // namespace

std::string Utf8ToGb18030(std::string_view utf8)
{
    return Convert("GB18030", "UTF-8", utf8, "?");
}

std::string Gb18030ToUtf8(std::string_view gb)
{
    return Convert("UTF-8", "GB18030", gb, "\xEF\xBF\xBD");
}

std::size_t Gb18030Length(std::string_view utf8)
{
    return Utf8ToGb18030(utf8).size();
}
