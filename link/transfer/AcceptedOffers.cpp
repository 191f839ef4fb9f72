#include "link/transfer/AcceptedOffers.h"

#include "platform/KeepAside.h"

#include "link/transfer/FileOffer.h"
#include "link/transfer/UniqueFd.h"
#include "link/transfer/WireBytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

constexpr std::string_view Magic = "MRLA";
constexpr std::uint8_t Version = 1;
// More than a user accepts and leaves unfinished; bounds what a damaged count asks for.
constexpr std::uint32_t MaxOffers = 10'000;

void PutString(WireWriter &out, std::string_view text)
{
    out.U32(static_cast<std::uint32_t>(text.size()));
    out.Bytes(text);
}

bool GetString(WireReader &in, std::string &text)
{
    std::uint32_t size = 0;
    std::string_view bytes;
    if (!in.U32(size) || !in.Bytes(size, bytes))
        return false;
    text = bytes;
    return true;
}

bool GetStrings(WireReader &in, std::vector<std::string> &texts)
{
    std::uint32_t count = 0;
    if (!in.U32(count) || count > OfferLimits::MaxEntries)
        return false;
    texts.resize(count);
    for (std::string &text : texts) {
        if (!GetString(in, text))
            return false;
    }
    return true;
}

bool GetOffer(WireReader &in, AcceptedOffer &offer)
{
    std::string key;
    if (!GetString(in, offer.peerName) || !GetString(in, offer.address) || !in.U16(offer.dataPort)
        || !GetString(in, key) || key.size() != offer.key.size() || !GetString(in, offer.offer)
        || !GetString(in, offer.plan.folder) || !GetStrings(in, offer.plan.targets)
        || !GetStrings(in, offer.plan.partials))
        return false;
    std::memcpy(offer.key.data(), key.data(), key.size());
    return offer.plan.targets.size() == offer.plan.partials.size();
}

} // namespace

std::string EncodeAcceptedOffers(const std::vector<AcceptedOffer> &offers)
{
    WireWriter out;
    out.Bytes(Magic);
    out.U8(Version);
    out.U32(static_cast<std::uint32_t>(offers.size()));
    for (const AcceptedOffer &offer : offers) {
        PutString(out, offer.peerName);
        PutString(out, offer.address);
        out.U16(offer.dataPort);
        PutString(out, std::string_view(reinterpret_cast<const char *>(offer.key.data()), offer.key.size()));
        PutString(out, offer.offer);
        PutString(out, offer.plan.folder);
        for (const std::vector<std::string> *texts : {&offer.plan.targets, &offer.plan.partials}) {
            out.U32(static_cast<std::uint32_t>(texts->size()));
            for (const std::string &text : *texts)
                PutString(out, text);
        }
    }
    return out.Take();
}

std::optional<std::vector<AcceptedOffer>> ParseAcceptedOffers(std::string_view bytes)
{
    WireReader in(bytes);
    std::string_view magic;
    std::uint8_t version = 0;
    std::uint32_t count = 0;
    if (!in.Bytes(Magic.size(), magic) || magic != Magic || !in.U8(version) || version != Version || !in.U32(count)
        || count > MaxOffers)
        return std::nullopt;
    std::vector<AcceptedOffer> offers(count);
    for (AcceptedOffer &offer : offers) {
        if (!GetOffer(in, offer))
            return std::nullopt;
    }
    if (in.Left() != 0)
        return std::nullopt;
    return offers;
}

std::vector<AcceptedOffer> ReadAcceptedOffers(const std::string &fileName, std::string &problem)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return {};
    std::ostringstream bytes;
    bytes << file.rdbuf();
    std::optional<std::vector<AcceptedOffer>> offers = ParseAcceptedOffers(bytes.str());
    if (!offers) {
        // Kept aside, or the next write would replace it.
        const KeptAside kept = KeepFileAside(fileName);
        problem = fileName + " 已损坏，其中接收到一半的文件不会自动续传。";
        if (kept.outcome == KeptAside::Outcome::Kept)
            problem += "原文件已另存为 " + kept.keptName + "。";
        return {};
    }
    return std::move(*offers);
}

// A new file beside the old one, synced, then renamed over it: the file
// holds the old offers or the new ones, never a part.
std::string WriteAcceptedOffers(const std::string &fileName, const std::vector<AcceptedOffer> &offers)
{
    const auto failed = [&](int error) { return "无法保存 " + fileName + "（" + std::strerror(error) + "）"; };
    if (offers.empty())
        return ::unlink(fileName.c_str()) != 0 && errno != ENOENT ? failed(errno) : std::string();
    const std::string bytes = EncodeAcceptedOffers(offers);
    const std::string temporary = fileName + ".tmp-" + std::to_string(::getpid());
    UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid())
        return failed(errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t wrote = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            return failed(error);
        }
        written += static_cast<std::size_t>(wrote);
    }
    if (::fsync(file.get()) != 0 || ::rename(temporary.c_str(), fileName.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed(error);
    }
    return {};
}
