#include "link/Frames.h"
#include "link/Hello.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

std::string Header(std::uint32_t length, std::uint8_t type)
{
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16 & 0xFF), static_cast<char>(length >> 8 & 0xFF),
            static_cast<char>(length & 0xFF), static_cast<char>(type)};
}

std::string Bytes(FrameType type, const std::string &payload)
{
    return *EncodeFrame(type, payload);
}

struct StreamCase {
    const char *label;
    std::string stream;
    std::vector<Frame> frames;
    FrameReader::Fault fault;
};

std::ostream &operator<<(std::ostream &os, const StreamCase &c)
{
    return os << c.label;
}

// The frames and the fault of a stream given in pieces of pieceSize bytes.
std::pair<std::vector<Frame>, FrameReader::Fault> ReadStream(const std::string &stream, std::size_t pieceSize)
{
    FrameReader reader;
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
        reader.Feed(std::string_view(stream).substr(at, pieceSize));
        while (std::optional<Frame> frame = reader.Next())
            frames.push_back(std::move(*frame));
    }
    return {frames, reader.fault()};
}

} // namespace

std::ostream &operator<<(std::ostream &os, const Frame &f)
{
    return os << "type " << static_cast<int>(f.type) << " payload " << f.payload.size() << " bytes";
}

class FrameStreamTest : public ::testing::TestWithParam<std::tuple<StreamCase, std::size_t>> {};

TEST_P(FrameStreamTest, GivesTheWholeFramesAndStopsAtTheFirstFault)
{
    const auto &[streamCase, pieceSize] = GetParam();
    const auto [frames, fault] = ReadStream(streamCase.stream, pieceSize);
    EXPECT_EQ(frames, streamCase.frames);
    EXPECT_EQ(fault, streamCase.fault);
}

const std::string LargestPayload(MaxFramePayloadBytes, 'x');

INSTANTIATE_TEST_SUITE_P(
    Streams, FrameStreamTest,
    ::testing::Combine(
        ::testing::Values(
            StreamCase{"nothing", "", {}, FrameReader::Fault::None},
            StreamCase{"two frames",
                       Bytes(FrameType::Chat, "abc") + Bytes(FrameType::Receipt, "12345678"),
                       {{FrameType::Chat, "abc"}, {FrameType::Receipt, "12345678"}},
                       FrameReader::Fault::None},
            StreamCase{"empty payload", Header(0, 3), {{FrameType::Receipt, ""}}, FrameReader::Fault::None},
            StreamCase{"ping and pong", Header(0, 4) + Header(0, 5), {{FrameType::Ping, ""}, {FrameType::Pong, ""}},
                       FrameReader::Fault::None},
            StreamCase{"the largest payload", Bytes(FrameType::Chat, LargestPayload),
                       {{FrameType::Chat, LargestPayload}}, FrameReader::Fault::None},
            StreamCase{"a frame cut short", Bytes(FrameType::Chat, "abc").substr(0, 7), {}, FrameReader::Fault::None},
            StreamCase{"one byte beyond the largest", Header(MaxFramePayloadBytes + 1, 2), {}, FrameReader::Fault::TooLarge},
            StreamCase{"a length of 4 GiB", Header(0xFFFFFFFF, 2) + "abc", {}, FrameReader::Fault::TooLarge},
            StreamCase{"type 0", Header(0, 0), {}, FrameReader::Fault::UnknownType},
            StreamCase{"type 7", Header(0, 7), {}, FrameReader::Fault::UnknownType},
            StreamCase{"an unknown type after a frame",
                       Bytes(FrameType::Chat, "a") + Header(1, 99) + "z" + Bytes(FrameType::Chat, "b"),
                       {{FrameType::Chat, "a"}},
                       FrameReader::Fault::UnknownType},
            StreamCase{"a file offer", Header(2, 16) + "{}", {{FrameType::FileOffer, "{}"}}, FrameReader::Fault::None},
            StreamCase{"file data, reserved", Header(1, 20) + "d", {}, FrameReader::Fault::UnknownType}),
        ::testing::Values(std::size_t{1}, std::size_t{3}, std::size_t{1 << 20})));

TEST(FrameTest, AnOversizedFrameIsRefusedBeforeItsPayloadComes)
{
    FrameReader reader;
    reader.Feed(Header(MaxFramePayloadBytes + 1, 2));
    EXPECT_FALSE(reader.Next());
    EXPECT_EQ(reader.fault(), FrameReader::Fault::TooLarge);
    reader.Feed(Bytes(FrameType::Chat, "after"));
    EXPECT_FALSE(reader.Next());
    EXPECT_EQ(reader.pending(), 0u);
}

TEST(FrameTest, NothingLargerThanAFrameTakesIsEncoded)
{
    EXPECT_TRUE(EncodeFrame(FrameType::Chat, LargestPayload));
    EXPECT_FALSE(EncodeFrame(FrameType::Chat, LargestPayload + "x"));
}

TEST(GreetingTest, RoundTripsAndHasItsLayout)
{
    const Greeting greeting{1, CanChat | CanReceipts, 0x0102030405060708, "PC1"};
    const std::optional<std::string> payload = EncodeGreeting(greeting);
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, std::string("\x00\x01\x00\x03\x01\x02\x03\x04\x05\x06\x07\x08\x03PC1", 16));
    EXPECT_EQ(ParseGreeting(*payload), greeting);
}

struct PayloadCase {
    const char *label;
    std::string payload;
    bool valid;
};

std::ostream &operator<<(std::ostream &os, const PayloadCase &c)
{
    return os << c.label;
}

class GreetingPayloadTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(GreetingPayloadTest, IsReadOnlyWhenWellFormed)
{
    EXPECT_EQ(ParseGreeting(GetParam().payload).has_value(), GetParam().valid);
}

const std::string GreetingHead = std::string("\x00\x01\x00\x03\x01\x02\x03\x04\x05\x06\x07\x08", 12);

INSTANTIATE_TEST_SUITE_P(
    Payloads, GreetingPayloadTest,
    ::testing::Values(PayloadCase{"well formed", GreetingHead + "\x03PC1", true},
                      PayloadCase{"a later version", std::string("\x00\x07", 2) + GreetingHead.substr(2) + "\x03PC1", true},
                      PayloadCase{"version 0", std::string("\x00\x00", 2) + GreetingHead.substr(2) + "\x03PC1", false},
                      PayloadCase{"run 0", GreetingHead.substr(0, 4) + std::string(8, '\0') + "\x03PC1", false},
                      PayloadCase{"name cut", GreetingHead + "\x04PC1", false},
                      PayloadCase{"a byte after the name", GreetingHead + "\x03PC1!", false},
                      PayloadCase{"no name", GreetingHead + std::string(1, '\0'), false},
                      PayloadCase{"name with a line break", GreetingHead + "\x03P\nC", false},
                      PayloadCase{"empty", "", false}));

TEST(ChatFrameTest, RoundTripsNegativeColoursAndChineseText)
{
    for (const ChatFrame &chat : {ChatFrame{1, -2147483647 - 1, "PC1对大家说：你好"}, ChatFrame{~0ULL, 255, "a/b|c"},
                                  ChatFrame{7, 0, std::string(MaxChatTextBytes, 'x')}}) {
        const std::optional<std::string> payload = EncodeChat(chat);
        ASSERT_TRUE(payload) << chat.text;
        EXPECT_EQ(ParseChat(*payload), chat);
    }
}

class ChatPayloadTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(ChatPayloadTest, IsReadOnlyWhenWellFormed)
{
    EXPECT_EQ(ParseChat(GetParam().payload).has_value(), GetParam().valid);
}

const std::string ChatHead = std::string("\0\0\0\0\0\0\0\x01\0\0\0\xff", 12);

INSTANTIATE_TEST_SUITE_P(
    Payloads, ChatPayloadTest,
    ::testing::Values(PayloadCase{"well formed", ChatHead + "hi", true},
                      PayloadCase{"no text", ChatHead, false},
                      PayloadCase{"cut head", ChatHead.substr(0, 11), false},
                      PayloadCase{"text beyond the limit", ChatHead + std::string(MaxChatTextBytes + 1, 'x'), false},
                      PayloadCase{"invalid UTF-8", ChatHead + "\xc3", false},
                      PayloadCase{"a surrogate", ChatHead + "\xed\xa0\x80", false},
                      PayloadCase{"an overlong slash", ChatHead + "\xc0\xaf", false}));

TEST(ChatFrameTest, NothingIsEncodedThatTheReceiverWouldRefuse)
{
    EXPECT_FALSE(EncodeChat({1, 0, ""}));
    EXPECT_FALSE(EncodeChat({1, 0, std::string(MaxChatTextBytes + 1, 'x')}));
    EXPECT_FALSE(EncodeChat({1, 0, "\xff"}));
    EXPECT_FALSE(EncodeGreeting({1, 0, 0, "PC1"}));
    EXPECT_FALSE(EncodeGreeting({1, 0, 5, ""}));
}

TEST(ReceiptTest, IsExactlyEightBytes)
{
    EXPECT_EQ(ParseReceipt(EncodeReceipt(0x1122334455667788)), 0x1122334455667788u);
    EXPECT_FALSE(ParseReceipt("1234567"));
    EXPECT_FALSE(ParseReceipt("123456789"));
}
