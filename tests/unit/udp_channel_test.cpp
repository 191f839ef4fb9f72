/*
 * Drives a UDP channel over real loopback sockets and checks what it reports, sends and refuses. A
 * typical test opens a channel through OpenChannel, with a table of names standing in for the
 * system resolver, sends to its port from a raw socket or a second channel, then runs the Qt event
 * loop until enough has been recorded. Handlers append to vectors owned by the test or by a
 * Listener, so the order of events can be compared afterwards. Tests that lower a process limit or
 * drop a capability hold a guard object whose destructor puts it back, and its scope must cover
 * the opening of the channel.
 */
#include "platform/UdpChannel.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Both constants are in host byte order: QHostAddress takes them as they are, while
// RawSender::Send has to convert with htonl.
constexpr std::uint32_t Loopback = 0x7F000001;       // 127.0.0.1
constexpr std::uint32_t SecondLoopback = 0x7F000002; // 127.0.0.2

// One OnDataReceived report, with what ReadDatagram gave inside it.
struct Received {
    int NumberBytes;
    std::string FromIP;
    int Port;
    std::string bytes;
    // Comparing all four fields lets a test match a whole vector of reports at once, which also
    // catches extra or reordered ones.
    bool operator==(const Received &) const = default;
};

// GoogleTest prints mismatches through this operator. It gives the payload's length instead of its
// bytes, which may be thousands of unprintable characters.
std::ostream &operator<<(std::ostream &out, const Received &received)
{
    return out << '{' << received.NumberBytes << ", " << received.FromIP << ", " << received.Port << ", "
               << received.bytes.size() << " bytes}";
}

// Answers from a table, counting every lookup; DuringLookUp runs inside a
// lookup, where the system resolver would run the event loop.
class FakeResolver final : public HostResolver {
public:
    // With the default empty table every lookup fails, which suits tests that only use numeric
    // addresses.
    explicit FakeResolver(std::map<std::string, std::uint32_t> answers = {})
        : m_answers(std::move(answers))
    {
    }

    std::optional<std::uint32_t> LookUp(const std::string &name) override
    {
        // Counted before the callback and the table search, so failed lookups and those that start
        // another lookup are included.
        ++lookups[name];
        if (DuringLookUp)
            DuringLookUp(name);
        // A missing name gives no value, whereas a name mapped to 0 gives an address of 0. The
        // send tests rely on that difference.
        const auto answer = m_answers.find(name);
        if (answer == m_answers.end())
            return std::nullopt;
        return answer->second;
    }

    int TotalLookups() const
    {
        int total = 0;
        for (const auto &[name, count] : lookups)
            total += count;
        return total;
    }

    std::map<std::string, int> lookups;
    std::function<void(const std::string &)> DuringLookUp;

private:
    std::map<std::string, std::uint32_t> m_answers;
};

// Processes events until the condition holds and returns true, or returns false after five
// seconds. The condition is evaluated repeatedly, so it must have no side effects.
bool WaitUntil(const std::function<bool()> &done)
{
    return QTest::qWaitFor(done, 5000);
}

// Throws only when there is no channel at all. A channel whose port could not be bound is still
// returned, so a caller that cares must look at bindFailure().
std::unique_ptr<UdpChannel> OpenChannel(std::uint16_t port = 0,
                                        std::unique_ptr<HostResolver> resolver = std::make_unique<FakeResolver>())
{
    int socketError = 0;
    std::unique_ptr<UdpChannel> channel = UdpChannel::Open(port, socketError, std::move(resolver));
    if (!channel)
        throw std::runtime_error("no socket: errno " + std::to_string(socketError));
    return channel;
}

// A channel that records every report.
class Listener {
public:
    explicit Listener(std::uint16_t port = 0)
        : m_channel(OpenChannel(port))
    {
        // The datagram is read inside the handler, while it is the one being reported. The lambda
        // keeps a pointer to this Listener, which is why the class can be neither copied nor
        // moved.
        m_channel->OnDataReceived = [this](int NumberBytes, const std::string &FromIP, int Port) {
            received.push_back({NumberBytes, FromIP, Port, m_channel->ReadDatagram()});
        };
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    UdpChannel &channel() { return *m_channel; }
    int port() const { return m_channel->LocalPort(); }
    // Waits for at least this many reports, so a test that needs an exact number must also check
    // the size or compare the vector.
    bool WaitForReports(std::size_t count)
    {
        return WaitUntil([&] { return received.size() >= count; });
    }

    std::vector<Received> received;

private:
    // Declared after the vector, so it is destroyed first and the handler's target outlives the
    // channel.
    std::unique_ptr<UdpChannel> m_channel;
};

// A plain socket for datagrams the channel never sends (empty or oversized).
class RawSender {
public:
    // Binding at once, with port 0 from the zeroed address, makes the system choose a port now.
    // Without it port() would give 0 until the first send.
    RawSender()
        : m_descriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        if (::bind(m_descriptor, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0)
            throw std::runtime_error("raw sender cannot bind");
    }
    RawSender(const RawSender &) = delete;
    RawSender &operator=(const RawSender &) = delete;
    ~RawSender() { ::close(m_descriptor); }

    // Tests use this as the sender port they expect in a report, so it is converted back to host
    // byte order.
    int port() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(m_descriptor, reinterpret_cast<sockaddr *>(&address), &length);
        return ntohs(address.sin_port);
    }

    // Always sends to 127.0.0.1. A datagram goes out whole or not at all, so any other count is an
    // error; for an empty string the expected count is 0, and a datagram without payload is really
    // sent.
    void Send(const std::string &bytes, int port) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(Loopback);
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::sendto(m_descriptor, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to)
            != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("raw send failed");
    }

private:
    int m_descriptor;
};

// Gives each position a value that repeats every 256 bytes, so cut or shifted data does not
// compare equal. In a 300-byte pattern the last byte, at index 299, is 43.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

// Lowers the soft descriptor limit to the lowest free descriptor, so that no
// new descriptor can be opened until it is restored.
class DescriptorsExhausted {
public:
    DescriptorsExhausted()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        // The system hands out the lowest free number, so this probe finds it. If it is 7, a soft
        // limit of 7 permits only descriptors 0 to 6, all of them in use.
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowestFree);
        rlimit lowered = m_saved;
        // Only the soft limit changes. The hard limit stays as saved, so an ordinary user may
        // raise the soft one again in the destructor.
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    DescriptorsExhausted(const DescriptorsExhausted &) = delete;
    DescriptorsExhausted &operator=(const DescriptorsExhausted &) = delete;
    ~DescriptorsExhausted() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

// Takes a capability out of this thread's effective set (a root test run
// would otherwise have it) and gives it back afterwards.
class WithoutCapability {
public:
    // Reads the current sets, clears one bit in a copy and installs the copy. The permitted set is
    // left alone, because the destructor could not raise the effective bit again without it.
    explicit WithoutCapability(int capability)
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        // Version 3 of the interface spreads 64 capabilities over two 32-bit words. CAP_NET_ADMIN,
        // number 12, is bit 12 of word 0; one numbered 32 or higher would be in word 1.
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        m_active = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    WithoutCapability(const WithoutCapability &) = delete;
    WithoutCapability &operator=(const WithoutCapability &) = delete;
    ~WithoutCapability()
    {
        // Restores only what was really changed; after a failed capget, m_saved holds nothing
        // worth installing.
        if (m_active)
            ::syscall(SYS_capset, &m_header, m_saved);
    }

    // True when the lowered set was installed, even if the capability was not held before. It
    // therefore means that the capability is now absent, not that it was taken away.
    bool active() const { return m_active; }

private:
    // Process id 0 stands for the calling thread, so both the change and its restoration must
    // happen on the same thread.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_active = false;
};

// Looks at the effective set, the one the kernel checks. A failed query counts as not having the
// capability.
bool HasCapability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0;
}

// Ports from the returned number upwards need no privilege. If the setting cannot be opened, the
// usual 1024 stays in place.
int UnprivilegedPortStart()
{
    std::ifstream file("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int start = 1024;
    file >> start;
    return start;
}

// The largest receive buffer, in bytes, that an ordinary process may ask for; 0 if the setting
// cannot be opened.
int ReceiveBufferMaximum()
{
    std::ifstream file("/proc/sys/net/core/rmem_max");
    int bytes = 0;
    file >> bytes;
    return bytes;
}

// Turns a row's name into the last part of the test name. GoogleTest accepts only letters, digits
// and underscores there, and names must be unique within a suite.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case> &row)
{
    return row.param.name;
}

// --- Receiving -------------------------------------------------------------

struct ReceiveCase {
    const char *name;
    std::size_t size;
    bool whole; // reported with its bytes, otherwise as a failed receive
};

// Without this, GoogleTest would show the row as a dump of its raw bytes.
void PrintTo(const ReceiveCase &row, std::ostream *out)
{
    *out << row.name;
}

class ReceiveSizes : public testing::TestWithParam<ReceiveCase> {};

// The second datagram proves that the first one, good or bad, was taken off the socket and did not
// stop reception. A datagram that is too long is reported as -1 with no sender and no bytes, while
// an empty one is a normal report of 0 bytes with its sender.
TEST_P(ReceiveSizes, EachDatagramIsReportedOnceAndTheNextOneStillArrives)
{
    Listener listener;
    RawSender sender;
    const std::string payload = Pattern(GetParam().size);
    sender.Send(payload, listener.port());
    sender.Send("end", listener.port());

    ASSERT_TRUE(listener.WaitForReports(2));
    const Received expected = GetParam().whole
        ? Received{static_cast<int>(payload.size()), "127.0.0.1", sender.port(), payload}
        : Received{-1, "", 0, ""};
    // If the first datagram were reported twice, the repeat would stand where "end" is expected
    // and the comparison would fail.
    EXPECT_EQ(listener.received, (std::vector<Received>{expected, {3, "127.0.0.1", sender.port(), "end"}}));
}

// The limit is tested from both sides: MaxDatagramBytes arrives whole and one byte more fails.
// 65507 is the most UDP carries over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header.
INSTANTIATE_TEST_SUITE_P(UdpChannel, ReceiveSizes,
                         testing::Values(ReceiveCase{"Empty", 0, true}, ReceiveCase{"OneByte", 1, true},
                                         ReceiveCase{"Largest", MaxDatagramBytes, true},
                                         ReceiveCase{"OneByteTooLong", MaxDatagramBytes + 1, false},
                                         ReceiveCase{"LargestUdp", 65507, false}),
                         CaseName<ReceiveCase>);

// A handler that runs its own event loop must not hold up later datagrams, and must still find its
// own datagram when that loop ends.
TEST(UdpChannel, DatagramsKeepArrivingWhileAHandlerWaitsInANestedLoop)
{
    std::unique_ptr<UdpChannel> channel = OpenChannel();
    RawSender sender;
    std::vector<std::string> order;
    channel->OnDataReceived = [&](int, const std::string &, int) {
        const std::string bytes = channel->ReadDatagram();
        order.push_back("begin " + bytes);
        if (bytes == "first") {
            // as a message box would: wait until the later datagrams were handled
            QEventLoop box;
            // Ends the nested loop after five seconds if the other datagrams never come, so that a
            // failure shows up as a wrong order and not as a hang.
            QTimer::singleShot(5000, &box, &QEventLoop::quit);
            const auto closeWhenDone = [&] {
                // "begin first" is one entry, and the second and third datagrams add two each, so
                // 5 means both were handled completely inside this loop. "end first" then makes 6.
                if (order.size() >= 5)
                    box.quit();
            };
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, closeWhenDone);
            poll.start(10);
            box.exec();
            // Two more datagrams were reported in the meantime, yet reading again here must still
            // give the one this call was made for.
            EXPECT_EQ(channel->ReadDatagram(), "first");
        }
        order.push_back("end " + bytes);
    };
    for (const char *bytes : {"first", "second", "third"})
        sender.Send(bytes, channel->LocalPort());

    ASSERT_TRUE(WaitUntil([&] { return order.size() == 6; }));
    EXPECT_EQ(order, (std::vector<std::string>{"begin first", "begin second", "end second", "begin third",
                                               "end third", "end first"}));
}

TEST(UdpChannel, PortZeroGivesTheEphemeralPortThatWasBound)
{
    Listener listener;
    EXPECT_EQ(listener.channel().bindFailure(), UdpChannel::BindFailure::None);
    EXPECT_NE(listener.port(), 0);
    EXPECT_TRUE(ReceiveProblemNotice(UdpChannel::BindFailure::None, 80).isEmpty());
}

// The arrival handler classifies each datagram as it is read, and the batch handler then empties
// the queue. The result depends on all five being read before the batch handler first runs.
TEST(UdpChannel, BatchHandlerTakesDatagramsSortedAsTheyArrived)
{
    std::unique_ptr<UdpChannel> channel = OpenChannel();
    RawSender sender;
    channel->OnDatagramArrived = [](const ReceivedDatagram &datagram) {
        if (datagram.bytes == "nothing")
            return Arrival::Drop;
        return datagram.bytes.starts_with("urgent") ? Arrival::QueueFirst : Arrival::Queue;
    };
    std::vector<std::string> taken;
    channel->OnDatagramsWaiting = [&] {
        ReceivedDatagram datagram;
        while (channel->TakeDatagram(datagram))
            taken.push_back(datagram.bytes);
    };
    for (const char *bytes : {"a", "nothing", "urgent 1", "b", "urgent 2"})
        sender.Send(bytes, channel->LocalPort());

    ASSERT_TRUE(WaitUntil([&] { return taken.size() == 4; }));
    // Urgent datagrams go ahead of ordinary ones but keep their own order, so "urgent 2" comes
    // after "urgent 1" and not before it. Four of the five remain.
    EXPECT_EQ(taken, (std::vector<std::string>{"urgent 1", "urgent 2", "a", "b"}));
    // What the arrival handler discards on purpose is not counted as dropped; the counter is for
    // datagrams that found no room.
    EXPECT_EQ(channel->DroppedDatagrams(), 0u);
}

// A batch handler may return with datagrams still queued. The channel must call it again without
// waiting for new traffic, both in a nested loop and in a later turn of the main one.
TEST(UdpChannel, BatchHandlerLeavesTheRestForItsNestedLoopAndTheNextTurn)
{
    std::unique_ptr<UdpChannel> channel = OpenChannel();
    RawSender sender;
    std::vector<std::string> order;
    // Takes one datagram per call, as a handler whose time is up would.
    channel->OnDatagramsWaiting = [&] {
        ReceivedDatagram datagram;
        // A call that finds nothing to take is allowed and leaves the order untouched.
        if (!channel->TakeDatagram(datagram))
            return;
        order.push_back("begin " + datagram.bytes);
        if (datagram.bytes == "first") {
            QEventLoop box;
            QTimer::singleShot(5000, &box, &QEventLoop::quit);
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                // The same count as in the single-report test: one entry from "first" and two from
                // each of the others.
                if (order.size() >= 5)
                    box.quit();
            });
            poll.start(10);
            box.exec();
        }
        order.push_back("end " + datagram.bytes);
    };
    for (const char *bytes : {"first", "second", "third"})
        sender.Send(bytes, channel->LocalPort());

    ASSERT_TRUE(WaitUntil([&] { return order.size() == 6; }));
    EXPECT_EQ(order, (std::vector<std::string>{"begin first", "begin second", "end second", "begin third",
                                               "end third", "end first"}));
}

// Fills the queue faster than reports empty it. The 400 payloads of 100 bytes come to 40000 bytes,
// more than the limit of 32768, so some must be dropped while the earlier ones are kept.
TEST(UdpChannel, WhatFindsNoRoomInTheQueueIsDroppedAndCounted)
{
    Listener listener;
    listener.channel().SetQueueLimit(32 * 1024);
    RawSender sender;
    // Read off the socket in one go, before the first is reported; well
    // within the smallest receive buffer the system grants.
    constexpr std::size_t Sent = 400;
    for (std::size_t i = 0; i < Sent; ++i)
        sender.Send(std::string(100, 'x'), listener.port());

    // Reported and dropped must add up to exactly what was sent, so no datagram disappears without
    // being counted.
    ASSERT_TRUE(WaitUntil([&] { return listener.received.size() + listener.channel().DroppedDatagrams() == Sent; }));
    EXPECT_GT(listener.received.size(), 0u);
    EXPECT_GT(listener.channel().DroppedDatagrams(), 0u);

    // Handled, they leave room again.
    sender.Send("after", listener.port());
    // back() on an empty vector is undefined, hence the first condition. The arrival of "after"
    // shows that a full queue is a passing state.
    ASSERT_TRUE(WaitUntil([&] { return !listener.received.empty() && listener.received.back().bytes == "after"; }));
}

struct BufferCase {
    const char *name;
    bool mayPassTheMaximum; // CAP_NET_ADMIN
};

void PrintTo(const BufferCase &row, std::ostream *out)
{
    *out << row.name;
}

class ReceiveBuffer : public testing::TestWithParam<BufferCase> {};

// The system doubles what it is asked for its own bookkeeping.
TEST_P(ReceiveBuffer, IsAskedLargerAndCappedForOrdinaryUsers)
{
    // Stays empty for the privileged row. Otherwise it holds the guard until the test ends, and it
    // must be filled before the channel is opened so that the buffer is requested as an ordinary
    // user.
    std::optional<WithoutCapability> ordinary;
    if (GetParam().mayPassTheMaximum) {
        if (!HasCapability(CAP_NET_ADMIN))
            GTEST_SKIP() << "needs CAP_NET_ADMIN (root)";
    } else if (HasCapability(CAP_NET_ADMIN)) {
        ordinary.emplace(CAP_NET_ADMIN);
        if (!ordinary->active())
            GTEST_SKIP() << "cannot drop CAP_NET_ADMIN";
    }

    const std::unique_ptr<UdpChannel> channel = OpenChannel();

    // An ordinary user gets the smaller of the request and the system maximum. With a maximum of
    // 212992 and a larger request, the doubled value read back is 425984.
    const int asked = GetParam().mayPassTheMaximum ? RequestedReceiveBufferBytes
                                                   : std::min(RequestedReceiveBufferBytes, ReceiveBufferMaximum());
    EXPECT_EQ(channel->ReceiveBufferBytes(), 2 * asked);
}

INSTANTIATE_TEST_SUITE_P(UdpChannel, ReceiveBuffer,
                         testing::Values(BufferCase{"Root", true}, BufferCase{"OrdinaryUser", false}),
                         CaseName<BufferCase>);

// --- Sending ---------------------------------------------------------------

class DottedHosts : public testing::TestWithParam<const char *> {};

// The receiver must see the sender's bound port as the source, so that replies reach the same
// channel. A lookup count of zero shows that the text was parsed as an address.
TEST_P(DottedHosts, AreUsedDirectlyAndSentFromTheBoundPort)
{
    Listener listener;
    auto resolver = std::make_unique<FakeResolver>();
    // The pointer is about to move into the channel, but the object stays where it is. This
    // reference is valid as long as the channel owns the resolver.
    FakeResolver &lookups = *resolver;
    const std::unique_ptr<UdpChannel> sender = OpenChannel(0, std::move(resolver));

    sender->RemoteHost = GetParam();
    sender->RemotePort = listener.port();
    sender->SendDatagram("|H|i|");

    ASSERT_TRUE(listener.WaitForReports(1));
    EXPECT_EQ(listener.received.front(), (Received{5, "127.0.0.1", sender->LocalPort(), "|H|i|"}));
    EXPECT_EQ(lookups.TotalLookups(), 0);
}

// Four spellings of one address: 127.1 fills the missing parts with zeros, 2130706433 is
// 0x7F000001 in decimal, and the last writes its first part in hexadecimal.
INSTANTIATE_TEST_SUITE_P(UdpChannel, DottedHosts, testing::Values("127.0.0.1", "127.1", "2130706433", "0x7f.0.0.1"));

// No answer is kept between sends, so a name that starts to point elsewhere is followed at the
// next send. Two sends must therefore count two lookups.
TEST(UdpChannel, NameIsLookedUpOnEverySend)
{
    Listener listener;
    auto resolver = std::make_unique<FakeResolver>(std::map<std::string, std::uint32_t>{{"peer", Loopback}});
    FakeResolver &lookups = *resolver;
    const std::unique_ptr<UdpChannel> sender = OpenChannel(0, std::move(resolver));
    sender->RemoteHost = "peer";
    sender->RemotePort = listener.port();

    sender->SendDatagram("|1|");
    sender->SendDatagram("|2|");

    ASSERT_TRUE(listener.WaitForReports(2));
    EXPECT_EQ(listener.received[0].bytes, "|1|");
    EXPECT_EQ(listener.received[1].bytes, "|2|");
    EXPECT_EQ(lookups.lookups["peer"], 2);
}

struct SendErrorCase {
    const char *name;
    std::size_t payloadSize;
    std::string host;
    std::string error;
    // Expected total: 0 when the text is a numeric address or is refused beforehand, 1 when the
    // name resolves, and 2 when it does not, because a failed lookup is tried once more.
    int lookups;
};

void PrintTo(const SendErrorCase &row, std::ostream *out)
{
    *out << row.name;
}

class SendErrors : public testing::TestWithParam<SendErrorCase> {};

TEST_P(SendErrors, AreRaisedWithTheirTextAfterTheExpectedLookups)
{
    // The table answers "zero" with address 0, a successful lookup whose result must still be
    // refused.
    auto resolver = std::make_unique<FakeResolver>(std::map<std::string, std::uint32_t>{{"zero", 0}});
    FakeResolver &lookups = *resolver;
    const std::unique_ptr<UdpChannel> channel = OpenChannel(0, std::move(resolver));
    channel->RemoteHost = GetParam().host;

    try {
        channel->SendDatagram(std::string(GetParam().payloadSize, 'x'));
        // Reached only if nothing was thrown. An exception of another type is not caught here and
        // fails the test by itself.
        ADD_FAILURE() << "no error";
    } catch (const ChannelError &error) {
        EXPECT_EQ(std::string(error.what()), GetParam().error);
    }
    EXPECT_EQ(lookups.TotalLookups(), GetParam().lookups);
}

// Repeats a whole string, which the std::string fill constructor cannot do: the Chinese character
// used below takes three bytes in UTF-8, so 130 of them are 390 bytes.
std::string Repeated(const std::string &piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    UdpChannel, SendErrors,
    testing::Values(
        SendErrorCase{"EmptyPayload", 0, "127.0.0.1", "Invalid stream", 0},
        SendErrorCase{"NullDottedAddress", 3, "0.0.0.0", "Null Remote Address", 0},
        SendErrorCase{"NameResolvingToNull", 3, "zero", "Null Remote Address", 1},
        SendErrorCase{"UnresolvableName", 3, "nowhere", "Host Lookup Canceled", 2},
        SendErrorCase{"EmptyHost", 3, "", "Host Lookup Canceled", 2},
        SendErrorCase{"DottedTextWithNul", 3, std::string("127.0.0.1\0x", 11), "Host Lookup Canceled", 2},
        SendErrorCase{"PayloadTooLong", MaxDatagramBytes + 1, "127.0.0.1", "Payload longer than 2048 bytes", 0},
        SendErrorCase{"HostTooLong", 3, std::string(MaxRemoteHostChars + 1, 'a'),
                      "Remote host text longer than 130 characters", 0},
        // The limit counts characters, not bytes: 130 Chinese characters pass on to the lookup.
        SendErrorCase{"LongestChineseHost", 3, Repeated("机", MaxRemoteHostChars), "Host Lookup Canceled", 2},
        SendErrorCase{"ChineseHostTooLong", 3, Repeated("机", MaxRemoteHostChars + 1),
                      "Remote host text longer than 130 characters", 0}),
    CaseName<SendErrorCase>);

TEST(UdpChannel, SendStartedDuringALookupKeepsBothDestinationsApart)
{
    // The outer destination listens on 127.0.0.2 only: sent to the inner
    // send's address or port, the outer datagram would never arrive there.
    QUdpSocket outerListener;
    ASSERT_TRUE(outerListener.bind(QHostAddress(SecondLoopback), 0));
    Listener innerListener;

    auto resolver = std::make_unique<FakeResolver>(
        std::map<std::string, std::uint32_t>{{"outer-peer", SecondLoopback}, {"inner-peer", Loopback}});
    FakeResolver &lookups = *resolver;
    const std::unique_ptr<UdpChannel> channel = OpenChannel(0, std::move(resolver));
    // Runs in the middle of the outer send and overwrites both public destination fields. The
    // outer send must therefore go on with the host and port it started with. The name check stops
    // the inner lookup from starting yet another send.
    lookups.DuringLookUp = [&](const std::string &name) {
        if (name != "outer-peer")
            return;
        channel->RemoteHost = "inner-peer";
        channel->RemotePort = innerListener.port();
        channel->SendDatagram("|i|n|");
    };

    channel->RemoteHost = "outer-peer";
    channel->RemotePort = outerListener.localPort();
    channel->SendDatagram("|o|u|t|");

    ASSERT_TRUE(WaitUntil([&] { return outerListener.hasPendingDatagrams(); }));
    EXPECT_EQ(outerListener.receiveDatagram().data(), QByteArrayLiteral("|o|u|t|"));
    ASSERT_TRUE(innerListener.WaitForReports(1));
    EXPECT_EQ(innerListener.received.size(), 1u);
    EXPECT_EQ(innerListener.received.front().bytes, "|i|n|");
    // One lookup each: the inner send neither makes the outer one start again nor takes over its
    // answer.
    EXPECT_EQ(lookups.lookups, (std::map<std::string, int>{{"inner-peer", 1}, {"outer-peer", 1}}));
}

TEST(SystemHostResolver, LookupStartedWhileAnotherWaitsGetsItsOwnAnswer)
{
    const std::unique_ptr<HostResolver> resolver = MakeSystemHostResolver();
    bool outerReturned = false;
    std::optional<std::uint32_t> inner;
    bool innerRanDuringOuter = false;
    // A zero timer fires on the next pass of an event loop. The only loop that can run it in this
    // test is the one inside the lookup below, so the inner lookup starts while the outer is
    // waiting.
    QTimer::singleShot(0, [&] {
        innerRanDuringOuter = !outerReturned;
        inner = resolver->LookUp("127.0.0.2");
    });

    const std::optional<std::uint32_t> outer = resolver->LookUp("localhost");
    outerReturned = true;

    EXPECT_TRUE(innerRanDuringOuter);
    EXPECT_EQ(outer, Loopback);
    EXPECT_EQ(inner, SecondLoopback);
}

// --- Opening ---------------------------------------------------------------

TEST(UdpChannel, PortHeldElsewhereGivesAChannelThatSendsButNeverReceives)
{
    Listener holder;
    // Binds the port that the holder already has. Opening still succeeds, and only the bind
    // failure tells the difference.
    Listener refused(static_cast<std::uint16_t>(holder.port()));
    ASSERT_EQ(refused.channel().bindFailure(), UdpChannel::BindFailure::PortInUse);
    // Without a bound port, LocalPort() still gives the one that was asked for.
    EXPECT_EQ(refused.port(), holder.port());

    refused.channel().RemoteHost = "127.0.0.1";
    refused.channel().RemotePort = holder.port();
    refused.channel().SendDatagram("|a|");
    ASSERT_TRUE(holder.WaitForReports(1));
    EXPECT_EQ(holder.received.front().bytes, "|a|");

    // The send gave the unbound socket some free port; what arrives there
    // must not be reported. Loopback delivery is immediate, so a few passes
    // of the event loop would see it.
    RawSender sender;
    // The port comes from the holder's report, since LocalPort() does not show the one the system
    // assigned for sending.
    sender.Send("stray", holder.received.front().Port);
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
    EXPECT_TRUE(refused.received.empty());

    const QString notice = ReceiveProblemNotice(UdpChannel::BindFailure::PortInUse, 80);
    EXPECT_TRUE(notice.contains(QStringLiteral("80")));
    EXPECT_TRUE(notice.contains(QStringLiteral("其他程序占用")));
}

TEST(UdpChannel, ARetryReceivesOnceThePortIsFree)
{
    auto holder = std::make_unique<Listener>();
    const auto port = static_cast<std::uint16_t>(holder->port());
    Listener retrying(port);
    ASSERT_EQ(retrying.channel().bindFailure(), UdpChannel::BindFailure::PortInUse);
    EXPECT_EQ(retrying.channel().ReceiveProblem(), "UDP 端口 " + std::to_string(port) + " 被其他程序占用");
    // A send gives the unbound socket a free port of its own.
    retrying.channel().RemoteHost = "127.0.0.1";
    retrying.channel().RemotePort = port;
    // From here on the socket has a local port, and Linux does not let a bound socket be bound
    // again. The retry after the port is released has to succeed from this state too.
    retrying.channel().SendDatagram("|a|");
    EXPECT_FALSE(retrying.channel().RetryReceiving());

    // Destroying the Listener destroys its channel and so frees the port.
    holder.reset();
    ASSERT_TRUE(retrying.channel().RetryReceiving());
    EXPECT_EQ(retrying.channel().ReceiveProblem(), "");
    EXPECT_EQ(retrying.port(), port);
    RawSender sender;
    sender.Send("|b|", port);
    ASSERT_TRUE(retrying.WaitForReports(1));
    EXPECT_EQ(retrying.received.front().bytes, "|b|");
    // Retrying while already receiving is harmless and also gives true.
    EXPECT_TRUE(retrying.channel().RetryReceiving());
}

TEST(UdpChannel, LowPortWithoutPermissionIsReportedWithTheFixes)
{
    // If unprivileged ports start at or below this one, no bind can be refused for lack of
    // permission, and there is nothing to test.
    if (UnprivilegedPortStart() <= ChatPort)
        GTEST_SKIP() << "port " << ChatPort << " is open to every program on this machine";
    const WithoutCapability withoutCapability(CAP_NET_BIND_SERVICE);
    // An ordinary user normally lacks the capability anyway, so a failed drop matters only for
    // root.
    if (!withoutCapability.active() && ::geteuid() == 0)
        GTEST_SKIP() << "cannot drop CAP_NET_BIND_SERVICE";

    Listener refused(ChatPort);
    EXPECT_EQ(refused.channel().bindFailure(), UdpChannel::BindFailure::NoPermission);

    const QString notice = ReceiveProblemNotice(UdpChannel::BindFailure::NoPermission, ChatPort);
    // The command must name the running executable itself, so that it can be pasted as it stands.
    EXPECT_TRUE(notice.contains(QStringLiteral("sudo setcap cap_net_bind_service=+ep ")
                                + QCoreApplication::applicationFilePath()));
    EXPECT_TRUE(notice.contains(QStringLiteral("sudo sysctl net.ipv4.ip_unprivileged_port_start=80")));
}

TEST(UdpChannel, SocketThatCannotBeCreatedGivesNoChannelAndTheErrorNumber)
{
    int socketError = 0;
    std::unique_ptr<UdpChannel> channel;
    {
        // The inner scope restores the limit before anything is checked, since reporting a failure
        // may itself need to open files.
        const DescriptorsExhausted exhausted;
        channel = UdpChannel::Open(0, socketError, std::make_unique<FakeResolver>());
    }
    EXPECT_EQ(channel, nullptr);
    // EMFILE is the error for a process that has used up its own descriptors, which shows that the
    // number comes from the failed socket call.
    EXPECT_EQ(socketError, EMFILE);
}

TEST(UdpChannel, ChatPortReceivesAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "binding port " << ChatPort << " needs root";
    // Another program may hold the port on the test machine. That says nothing about the channel,
    // so it leads to a skip and not a failure.
    Listener listener(ChatPort);
    if (listener.channel().bindFailure() == UdpChannel::BindFailure::PortInUse)
        GTEST_SKIP() << "port " << ChatPort << " is taken by another program";
    ASSERT_EQ(listener.channel().bindFailure(), UdpChannel::BindFailure::None);
    EXPECT_EQ(listener.port(), ChatPort);

    const std::unique_ptr<UdpChannel> sender = OpenChannel();
    sender->RemoteHost = "127.0.0.1";
    sender->RemotePort = ChatPort;
    sender->SendDatagram("|S|y|s|");

    ASSERT_TRUE(listener.WaitForReports(1));
    EXPECT_EQ(listener.received.front(), (Received{7, "127.0.0.1", sender->LocalPort(), "|S|y|s|"}));
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object must exist before any test runs, because timers, event loops and
    // applicationFilePath() depend on it.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
