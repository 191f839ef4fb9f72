#include "link/Hello.h"

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

Fingerprint Key(std::uint8_t fill)
{
    Fingerprint::Bytes bytes{};
    bytes.fill(fill);
    return Fingerprint(bytes);
}

Hello MakeHello(std::string name = "PC2", bool answerWanted = true)
{
    Hello hello;
    hello.answerWanted = answerWanted;
    hello.capabilities = CanChat | CanReceipts;
    hello.port = LinkPort;
    hello.fingerprint = Key(0xAB);
    hello.name = std::move(name);
    return hello;
}

const std::string Valid = EncodeHello(MakeHello());

std::string Changed(std::size_t at, char value)
{
    std::string bytes = Valid;
    bytes[at] = value;
    return bytes;
}

} // namespace

class HelloRoundTripTest : public ::testing::TestWithParam<Hello> {};

TEST_P(HelloRoundTripTest, ParsesBackToWhatWasSent)
{
    const std::string datagram = EncodeHello(GetParam());
    ASSERT_FALSE(datagram.empty());
    EXPECT_LE(datagram.size(), MaxHelloBytes);
    EXPECT_EQ(ParseHello(datagram), GetParam());
}

Hello WithCapabilities(std::uint16_t capabilities)
{
    Hello hello = MakeHello();
    hello.capabilities = capabilities;
    hello.port = 1;
    return hello;
}

INSTANTIATE_TEST_SUITE_P(Hellos, HelloRoundTripTest,
                         ::testing::Values(MakeHello(), MakeHello("x", false), MakeHello("财务部-电脑"),
                                           MakeHello(std::string(MaxLinkNameBytes, 'n')), WithCapabilities(0xFFFF),
                                           WithCapabilities(0)));

TEST(HelloTest, LayoutIsFixed)
{
    const std::string expected = std::string("MRLK\x01\x01\x00\x03\x8d\x54", 10) + std::string(32, '\xAB') + "\x03PC2";
    EXPECT_EQ(Valid, expected);
}

struct MalformedCase {
    const char *label;
    std::string datagram;
};

std::ostream &operator<<(std::ostream &os, const MalformedCase &c)
{
    return os << c.label;
}

class MalformedHelloTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedHelloTest, IsDropped)
{
    EXPECT_FALSE(ParseHello(GetParam().datagram));
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, MalformedHelloTest,
    ::testing::Values(MalformedCase{"empty", ""}, MalformedCase{"magic only", "MRLK"},
                      MalformedCase{"other magic", Changed(0, 'm')}, MalformedCase{"version 0", Changed(4, '\0')},
                      MalformedCase{"version 2", Changed(4, '\x02')}, MalformedCase{"unknown flag", Changed(5, '\x03')},
                      MalformedCase{"port 0", Changed(8, '\0').replace(9, 1, 1, '\0')},
                      MalformedCase{"name length 0", Changed(42, '\0').substr(0, 43)},
                      MalformedCase{"name longer than sent", Changed(42, '\x04')},
                      MalformedCase{"name shorter than sent", Changed(42, '\x02')},
                      MalformedCase{"one byte more", Valid + "x"}, MalformedCase{"one byte less", Valid.substr(0, 45)},
                      MalformedCase{"control character in name", Changed(44, '\n')},
                      MalformedCase{"DEL in name", Changed(44, '\x7f')},
                      MalformedCase{"invalid UTF-8 in name", Changed(44, '\xff')},
                      MalformedCase{"longer than any hello",
                                    std::string(Valid.substr(0, 42)) + "\x80" + std::string(128, 'n')},
                      MalformedCase{"a datagram to port 80", "|83|121|115|67|109|100|58|105|115|111|110|108|105|110|101|"}));

TEST(HelloTest, NothingIsEncodedThatWouldBeDropped)
{
    for (const std::string &name : {std::string(), std::string(MaxLinkNameBytes + 1, 'n'), std::string("a\tb")})
        EXPECT_EQ(EncodeHello(MakeHello(name)), "") << name;
    Hello noPort = MakeHello();
    noPort.port = 0;
    EXPECT_EQ(EncodeHello(noPort), "");
}

struct AnswerStep {
    std::string address;
    int atMs;
    bool answered;
};

class HelloResponderTest : public ::testing::TestWithParam<std::vector<AnswerStep>> {};

TEST_P(HelloResponderTest, AnswersEachAddressAtMostOnceASecond)
{
    HelloResponder responder;
    const Clock::time_point start{std::chrono::hours(1)};
    for (const AnswerStep &step : GetParam())
        EXPECT_EQ(responder.ShouldAnswer(step.address, start + milliseconds(step.atMs)), step.answered)
            << step.address << " at " << step.atMs << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, HelloResponderTest,
    ::testing::Values(std::vector<AnswerStep>{{"10.0.0.2", 0, true},
                                              {"10.0.0.2", 1, false},
                                              {"10.0.0.3", 1, true},
                                              {"10.0.0.2", 999, false},
                                              {"10.0.0.2", 1000, true},
                                              {"10.0.0.2", 1500, false},
                                              {"10.0.0.3", 1001, true}},
                      // A refused hello does not restart the second.
                      std::vector<AnswerStep>{{"10.0.0.2", 0, true},
                                              {"10.0.0.2", 600, false},
                                              {"10.0.0.2", 1000, true}}));

TEST(HelloResponderLimitTest, AnswersNoMoreThanTheLimitInOneSecondOverall)
{
    HelloResponder responder;
    const Clock::time_point start{std::chrono::hours(1)};
    std::size_t answered = 0;
    for (std::size_t i = 0; i < 2 * MaxHelloAnswersPerSecond; ++i)
        answered += responder.ShouldAnswer("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), start);
    EXPECT_EQ(answered, MaxHelloAnswersPerSecond);
    EXPECT_TRUE(responder.ShouldAnswer("10.9.9.9", start + std::chrono::seconds(1)));
}

TEST(HelloResponderLimitTest, RemembersABoundedNumberOfAddresses)
{
    HelloResponder responder;
    Clock::time_point now{std::chrono::hours(1)};
    for (std::size_t i = 0; i < MaxHelloAddresses + 1000; ++i) {
        if (i % MaxHelloAnswersPerSecond == 0)
            now += std::chrono::seconds(1);
        ASSERT_TRUE(responder.ShouldAnswer("10.2." + std::to_string(i / 256) + "." + std::to_string(i % 256), now));
    }
    EXPECT_EQ(responder.size(), MaxHelloAddresses);
}

class LinkDirectoryTest : public ::testing::Test {
protected:
    LinkDirectory directory;
    Clock::time_point start{std::chrono::hours(1)};
};

TEST_F(LinkDirectoryTest, FindsACopyByAddressOrByNameInAnyLetterCase)
{
    directory.Heard("10.0.0.2", MakeHello("PC2"), start);
    ASSERT_TRUE(directory.Find("10.0.0.2"));
    EXPECT_EQ(directory.Find("10.0.0.2")->name, "PC2");
    ASSERT_TRUE(directory.Find("pc2"));
    EXPECT_EQ(directory.Find("pc2")->address, "10.0.0.2");
    EXPECT_EQ(directory.Find("pc2")->fingerprint, Key(0xAB));
    EXPECT_FALSE(directory.Find("10.0.0.3"));
    EXPECT_FALSE(directory.Find("PC3"));
}

TEST_F(LinkDirectoryTest, ANameFollowsTheAddressItWasLastHeardFrom)
{
    directory.Heard("10.0.0.2", MakeHello("PC2"), start);
    directory.Heard("10.0.0.9", MakeHello("PC2"), start + milliseconds(5));
    EXPECT_EQ(directory.Find("PC2")->address, "10.0.0.9");
    directory.Heard("10.0.0.9", MakeHello("PC9"), start + milliseconds(10));
    EXPECT_FALSE(directory.Find("PC2"));
    EXPECT_EQ(directory.Find("PC9")->lastHeard, start + milliseconds(10));
}

TEST_F(LinkDirectoryTest, KeepsABoundedNumberOfAddressesDroppingTheOldest)
{
    for (std::size_t i = 0; i < MaxHelloAddresses + 10; ++i)
        directory.Heard("10.3." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                        MakeHello("host-" + std::to_string(i)), start + milliseconds(static_cast<int>(i)));
    EXPECT_EQ(directory.size(), MaxHelloAddresses);
    EXPECT_FALSE(directory.Find("10.3.0.0"));
    EXPECT_FALSE(directory.Find("host-0"));
    EXPECT_TRUE(directory.Find("host-10"));
}
