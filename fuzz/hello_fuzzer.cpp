// Datagrams on the link's UDP port, from any sender: the hello parser, then
// the directory and the answer rule fed with what it accepts.
//
// Input: two bytes, the time step in seconds (the first's high bit) and the
// sender's address (10.0.<first's low bits>.<second>: enough addresses, over
// the runs, to fill the bounded tables); the rest is the datagram.

#include "fuzz/FuzzSupport.h"
#include "link/Hello.h"
#include "link/LinkText.h"

namespace {

LinkDirectory directory;
HelloResponder responder;
std::chrono::steady_clock::time_point now{std::chrono::hours(1)};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::string address = "10.0." + std::to_string(data[0] & 0x7F) + "." + std::to_string(data[1]);
    if (data[0] & 0x80)
        now += std::chrono::seconds(1);
    const std::string_view datagram = AsText(data + 2, size - 2);

    const std::optional<Hello> hello = ParseHello(datagram);
    if (!hello)
        return 0;
    Require(datagram.size() <= MaxHelloBytes, "a hello is no longer than the limit");
    Require(IsLinkName(hello->name), "a hello's name is a computer name");
    Require(hello->port != 0, "a hello tells a port");
    Require(EncodeHello(*hello) == datagram, "a hello is read only in its one form");

    directory.Heard(address, *hello, now);
    Require(directory.size() <= MaxHelloAddresses, "the directory stays bounded");
    const LinkPeerInfo *byAddress = directory.Find(address);
    Require(byAddress && byAddress->name == hello->name && byAddress->fingerprint == hello->fingerprint,
            "the directory holds what the address told last");
    const LinkPeerInfo *byName = directory.ByName(hello->name);
    Require(byName && byName->address == address, "a name leads to the address it was heard from last");

    const bool answered = responder.ShouldAnswer(address, now);
    Require(!answered || !responder.ShouldAnswer(address, now), "one answer per address and second");
    Require(responder.size() <= MaxHelloAddresses, "the answers' table stays bounded");
    return 0;
}
