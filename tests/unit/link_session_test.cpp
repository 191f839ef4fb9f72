// Two ends of the link over real TLS on 127.0.0.1, on ports the system
// chooses: no copy of the program runs.

#include "link/FileFrames.h"
#include "link/HelloChannel.h"
#include "link/LinkHub.h"
#include "link/LinkService.h"
#include "link/LinkTls.h"
#include "link/TlsPeerLink.h"
#include "messaging/LinkDelivery.h"
#include "tests/unit/xml_test_support.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>

namespace {

const QHostAddress Loopback(QHostAddress::LocalHost);
constexpr int WaitMs = 10000;

std::uint64_t NextRun()
{
    static std::atomic<std::uint64_t> run{1000};
    return ++run;
}

// One copy's link: its identity, known peers, directory, hub and chat link.
class End {
public:
    End(const TempFolder &folder, std::string name, LinkLimits limits = {},
        std::optional<LinkIdentity> madeIdentity = MakeIdentity())
        : m_name(std::move(name))
        , identity(std::move(*madeIdentity))
        , knownPeers(folder.file(m_name + "-KnownPeers.txt"))
        , hub(this->identity, knownPeers, {FrameVersion, CanChat | CanReceipts | CanFiles, NextRun(), m_name}, limits)
        , link(hub, directory, knownPeers)
    {
        knownPeers.Load();
        EXPECT_TRUE(hub.Listen(Loopback, 0)) << hub.ListenProblem().toStdString();
        link.OnWritten = [this](const std::string &member, MessageId id, std::uint64_t) { written.emplace_back(member, id); };
        link.OnFailed = [this](const std::string &member, MessageId id, LinkFailure failure) {
            failed.push_back({member, id, failure});
        };
        link.OnConfirmed = [this](const std::string &member, MessageId id) { confirmed.emplace_back(member, id); };
        link.OnReceived = [this](const LinkPeer &peer, const LinkMessage &message) { received.emplace_back(peer, message); };
        link.OnKeyChanged = [this](const KeyChange &change) { keyChanges.push_back(change); };
    }

    // This end heard other's hello.
    void Knows(const End &other)
    {
        Hello hello;
        hello.name = other.m_name;
        hello.port = other.hub.Port();
        hello.fingerprint = other.identity.fingerprint;
        hello.capabilities = CanChat | CanReceipts | CanFiles;
        directory.Heard("127.0.0.1", hello, std::chrono::steady_clock::now());
    }

    struct Failure {
        std::string member;
        MessageId id;
        LinkFailure failure;
    };

    std::string m_name;
    LinkIdentity identity;
    KnownPeers knownPeers;
    LinkDirectory directory;
    LinkHub hub;
    TlsPeerLink link;
    std::vector<std::pair<std::string, MessageId>> written;
    std::vector<Failure> failed;
    std::vector<std::pair<std::string, MessageId>> confirmed;
    std::vector<std::pair<LinkPeer, LinkMessage>> received;
    std::vector<KeyChange> keyChanges;
};

std::string GreetingFrame(const std::string &name)
{
    return *EncodeFrame(FrameType::Greeting, *EncodeGreeting({FrameVersion, CanChat, 77, name}));
}

// A greeting and the Accepted of a connecting side that does not wait for
// the answer: the session is made once both are read.
std::string MadeSession(const std::string &name)
{
    return GreetingFrame(name) + *EncodeFrame(FrameType::Accepted, {});
}

bool WaitFor(const std::function<bool()> &condition, int ms = WaitMs)
{
    return QTest::qWaitFor(condition, ms);
}

class LinkSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!LinkTlsAvailable())
            GTEST_SKIP() << "Qt has no OpenSSL backend with TLS 1.3 here";
    }
    TempFolder folder;
};

} // namespace

TEST_F(LinkSessionTest, AMessageArrivesOnceAndItsReceiptComesBack)
{
    End pc1(folder, "PC1");
    End pc2(folder, "PC2");
    pc1.Knows(pc2);
    pc2.Knows(pc1);
    LinkDelivery sender(pc1.link, [] { return std::chrono::steady_clock::now(); }, 1);
    LinkDelivery receiver(pc2.link, [] { return std::chrono::steady_clock::now(); }, 1);
    std::optional<DeliveryMark> mark;
    sender.Settled = [&](MessageId, const DeliveryMark &settled) { mark = settled; };
    std::vector<LinkMessage> shown;
    receiver.Show = [&](const LinkPeer &peer, const LinkMessage &message) {
        shown.push_back(message);
        EXPECT_EQ(peer.name, "PC1");
        EXPECT_EQ(peer.fingerprint, pc1.identity.fingerprint.Hex());
        receiver.Kept(peer, message.id);
    };

    const LinkDelivery::SendPlan plan = sender.Send({"PC2"}, -16777216, "PC1对PC2说：你好 | a/b");
    EXPECT_TRUE(plan.overLink);
    ASSERT_TRUE(WaitFor([&] { return mark.has_value(); }));
    EXPECT_EQ(DeliveryMarkText(*mark), "（已送达）");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (LinkMessage{plan.id, -16777216, "PC1对PC2说：你好 | a/b"}));
    EXPECT_EQ(pc1.knownPeers.PinnedFor("PC2"), pc2.identity.fingerprint);
    EXPECT_EQ(pc2.knownPeers.PinnedFor("PC1"), pc1.identity.fingerprint);

    // The answer goes back on the same session.
    sender.Show = [&](const LinkPeer &peer, const LinkMessage &message) { sender.Kept(peer, message.id); };
    std::optional<DeliveryMark> back;
    receiver.Settled = [&](MessageId, const DeliveryMark &settled) { back = settled; };
    receiver.Send({"PC1"}, 0, "PC2对PC1说：收到");
    ASSERT_TRUE(WaitFor([&] { return back.has_value(); }));
    EXPECT_EQ(*back, DeliveryMark{});
    EXPECT_EQ(pc1.hub.SessionCount(), 1u);
}

// Four times the bytes a session lets wait for its peer: the slices go as
// the peer takes them, and the offer arrives whole.
TEST_F(LinkSessionTest, ALargeOfferArrivesWhole)
{
    End pc1(folder, "PC1");
    End pc2(folder, "PC2");
    pc1.Knows(pc2);
    pc2.Knows(pc1);
    std::string offer(4 * LinkLimits{}.unsentBytes, '\0');
    for (std::size_t i = 0; i < offer.size(); ++i)
        offer[i] = static_cast<char>(i * 7 % 251);
    const OfferKey id{1, 2, 3};
    std::vector<std::string> arrived;
    pc2.link.OnFileOffer = [&](const FilePeer &, const OfferKey &key, std::string bytes) {
        if (key == id)
            arrived.push_back(std::move(bytes));
    };
    std::vector<Frame> frames;
    for (std::string &slice : SliceOffer(id, offer))
        frames.push_back({FrameType::FileOffer, std::move(slice)});
    Fingerprint to;
    ASSERT_EQ(pc1.link.SendFileFrames("PC2", std::move(frames), to), FileSend::Sent);
    ASSERT_TRUE(WaitFor([&] { return !arrived.empty(); }));
    EXPECT_EQ(arrived, std::vector<std::string>{offer});
    EXPECT_EQ(to, pc2.identity.fingerprint);
}

// Whether the offer's sender was met before: its key pinned ahead of the
// session (true), or by the very session that brings the offer (false).
class OfferSenderPinTest : public LinkSessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OfferSenderPinTest, TheOfferSaysWhetherTheKeyWasPinnedBeforeItsSession)
{
    End pc1(folder, "PC1");
    End pc2(folder, "PC2");
    pc1.Knows(pc2);
    if (GetParam())
        pc2.knownPeers.Admit("PC1", pc1.identity.fingerprint);
    std::optional<FilePeer> sender;
    pc2.link.OnFileOffer = [&](const FilePeer &peer, const OfferKey &, std::string) { sender = peer; };
    const OfferKey id{4, 5, 6};
    std::vector<Frame> frames;
    for (std::string &slice : SliceOffer(id, "offer"))
        frames.push_back({FrameType::FileOffer, std::move(slice)});
    Fingerprint to;
    ASSERT_EQ(pc1.link.SendFileFrames("PC2", std::move(frames), to), FileSend::Sent);
    ASSERT_TRUE(WaitFor([&] { return sender.has_value(); }));
    EXPECT_EQ(sender->fingerprint, pc1.identity.fingerprint);
    EXPECT_EQ(sender->pinnedBefore, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pins, OfferSenderPinTest, ::testing::Bool(),
                         [](const auto &param) { return std::string(param.param ? "PinnedAhead" : "PinnedNow"); });

// The member's hello named a port where nobody listens any more: the offer
// waiting for the session is told lost, with the cause.
TEST_F(LinkSessionTest, AnOfferWhoseSessionCannotBeMadeIsToldLost)
{
    End pc1(folder, "PC1");
    {
        End gone(folder, "PC2");
        pc1.Knows(gone);
    }
    std::vector<std::pair<OfferKey, LinkEnd>> lost;
    pc1.link.OnOfferLost = [&](const OfferKey &key, LinkEnd end) { lost.emplace_back(key, end); };
    const OfferKey id{7, 8, 9};
    std::vector<Frame> frames;
    for (std::string &slice : SliceOffer(id, std::string(3 * OfferSliceBytes, 'x')))
        frames.push_back({FrameType::FileOffer, std::move(slice)});
    Fingerprint to;
    ASSERT_EQ(pc1.link.SendFileFrames("PC2", std::move(frames), to), FileSend::Sent);
    ASSERT_TRUE(WaitFor([&] { return !lost.empty(); }));
    EXPECT_EQ(lost, (std::vector<std::pair<OfferKey, LinkEnd>>{{id, LinkEnd::ConnectFailed}}))
        << "one word for the offer, however many slices waited";
}

// The receiver cancels while the sender's copy is down. Restarted, the
// sender would serve the offer again and wait for it for ever: the Cancel
// waits instead, and goes once the sender's hello says it is back, once.
TEST_F(LinkSessionTest, ACancelThatFindsTheSenderDownReachesItOnceItIsBack)
{
    const LinkIdentity senderIdentity = *MakeIdentity();
    End receiver(folder, "PC2");
    {
        End gone(folder, "PC1", {}, senderIdentity);
        receiver.Knows(gone);
    }
    const FilePeer sender{"127.0.0.1", "PC1", senderIdentity.fingerprint};
    const OfferKey id{3, 1, 4};
    receiver.link.AnswerFile(sender, FrameType::FileCancel, id);
    receiver.link.AnswerFile(sender, FrameType::FileDecline, OfferKey{2, 7, 1});
    ASSERT_TRUE(WaitFor([&] { return receiver.hub.SessionCount() == 0; }));

    End back(folder, "PC1", {}, senderIdentity);
    std::vector<std::pair<FrameType, OfferKey>> answers;
    back.link.OnFileAnswer = [&](const FilePeer &peer, FrameType type, const OfferKey &key) {
        EXPECT_EQ(peer.fingerprint, receiver.identity.fingerprint);
        answers.emplace_back(type, key);
    };
    receiver.Knows(back);
    receiver.link.PeerHeard("127.0.0.1");
    ASSERT_TRUE(WaitFor([&] { return !answers.empty(); }));
    receiver.link.PeerHeard("127.0.0.1");
    QTest::qWait(300);
    EXPECT_EQ(answers, (std::vector<std::pair<FrameType, OfferKey>>{{FrameType::FileCancel, id}}))
        << "the Cancel once; a Decline is of no use to a sender that forgot the offer";
}

TEST_F(LinkSessionTest, AChangedKeyIsRefusedUntilTheUserTrustsIt)
{
    End pc1(folder, "PC1");
    {
        End pc2(folder, "PC2");
        pc1.Knows(pc2);
        pc1.link.Send("PC2", {1, 0, "PC1对PC2说：hi"});
        ASSERT_TRUE(WaitFor([&] { return !pc1.written.empty(); }));
    }
    End impostor(folder, "PC2");
    pc1.Knows(impostor);
    pc1.link.Send("PC2", {2, 0, "PC1对PC2说：secret"});
    ASSERT_TRUE(WaitFor([&] { return !pc1.failed.empty(); }));
    EXPECT_EQ(pc1.failed[0].failure, LinkFailure::KeyChanged);
    ASSERT_EQ(pc1.keyChanges.size(), 1u);
    EXPECT_EQ(pc1.keyChanges[0].name, "PC2");
    EXPECT_EQ(pc1.keyChanges[0].pinned, pc1.knownPeers.PinnedFor("PC2")->Groups());
    EXPECT_EQ(pc1.keyChanges[0].presented, impostor.identity.fingerprint.Groups());
    EXPECT_NE(pc1.keyChanges[0].pinned, pc1.keyChanges[0].presented);

    // Its own attempt to link is refused too, and not told twice.
    impostor.Knows(pc1);
    impostor.link.Send("PC1", {3, 0, "PC2对PC1说：trust me"});
    ASSERT_TRUE(WaitFor([&] { return !impostor.failed.empty(); }));
    EXPECT_TRUE(impostor.written.empty()) << "a refused peer never gets to write";
    EXPECT_TRUE(pc1.received.empty());
    EXPECT_TRUE(impostor.received.empty());
    EXPECT_EQ(pc1.keyChanges.size(), 1u);

    EXPECT_EQ(pc1.link.TrustNewKey("pc2"), "");
    EXPECT_EQ(pc1.knownPeers.PinnedFor("PC2"), impostor.identity.fingerprint);
    pc1.link.Send("PC2", {4, 0, "PC1对PC2说：again"});
    ASSERT_TRUE(WaitFor([&] { return !impostor.received.empty(); }));
    EXPECT_EQ(impostor.received[0].second.id, 4u);
    EXPECT_NE(pc1.link.TrustNewKey("PC2"), "") << "nothing new to trust";
}

TEST_F(LinkSessionTest, ASilentPeerIsGivenUpAfterTheHandshakeTime)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(Loopback, 0));
    LinkLimits limits;
    limits.handshake = std::chrono::milliseconds(200);
    End pc1(folder, "PC1", limits);
    Hello hello;
    hello.name = "PC9";
    hello.port = silent.serverPort();
    pc1.directory.Heard("127.0.0.1", hello, std::chrono::steady_clock::now());

    pc1.link.Send("PC9", {1, 0, "PC1对PC9说：hi"});
    ASSERT_TRUE(WaitFor([&] { return !pc1.failed.empty(); }));
    EXPECT_EQ(pc1.failed[0].failure, LinkFailure::Unreachable);
    EXPECT_TRUE(pc1.written.empty());
    EXPECT_EQ(pc1.hub.SessionCount(), 0u);

    // A client that connects and says nothing is cut as well.
    QTcpSocket mute;
    mute.connectToHost(Loopback, pc1.hub.Port());
    ASSERT_TRUE(mute.waitForConnected(WaitMs));
    ASSERT_TRUE(WaitFor([&] { return mute.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(pc1.hub.SessionCount(), 0u);
}

// A client that is no proper copy of ours: its TLS set-up, what it sends.
struct RogueCase {
    const char *label;
    std::function<QSslConfiguration(const LinkIdentity &)> tls; // plain TCP when empty
    std::function<std::string()> bytes;
    // Whether it greets properly first: then it is pinned, as any new peer.
    bool greets = false;
    bool refusedAddress = false;
};

std::ostream &operator<<(std::ostream &os, const RogueCase &c)
{
    return os << c.label;
}

class RoguePeerTest : public LinkSessionTest, public ::testing::WithParamInterface<RogueCase> {};

TEST_P(RoguePeerTest, IsCutAndDeliversNothing)
{
    End pc1(folder, "PC1");
    if (GetParam().refusedAddress)
        pc1.hub.IsRefused = [](const std::string &address) { return address == "127.0.0.1"; };
    const LinkIdentity rogueIdentity = *MakeIdentity();

    QSslSocket rogue;
    bool encrypted = false;
    QObject::connect(&rogue, &QSslSocket::sslErrors, [&](const QList<QSslError> &) { rogue.ignoreSslErrors(); });
    QObject::connect(&rogue, &QSslSocket::encrypted, [&] {
        encrypted = true;
        rogue.write(QByteArray::fromStdString(GetParam().bytes()));
    });
    if (GetParam().tls) {
        rogue.setSslConfiguration(GetParam().tls(rogueIdentity));
        rogue.connectToHostEncrypted(Loopback.toString(), pc1.hub.Port());
    } else {
        QObject::connect(&rogue, &QAbstractSocket::connected,
                         [&] { rogue.write(QByteArray::fromStdString(GetParam().bytes())); });
        rogue.connectToHost(Loopback, pc1.hub.Port());
    }
    ASSERT_TRUE(WaitFor([&] { return rogue.state() == QAbstractSocket::UnconnectedState; }));
    QTest::qWait(50);
    EXPECT_TRUE(pc1.received.empty());
    EXPECT_EQ(pc1.knownPeers.size(), GetParam().greets ? 1u : 0u);
    EXPECT_EQ(pc1.hub.SessionCount(), 0u);
}

QSslConfiguration Proper(const LinkIdentity &identity)
{
    return LinkTlsConfiguration(identity);
}

QSslConfiguration Tls12Only(const LinkIdentity &identity)
{
    QSslConfiguration configuration = LinkTlsConfiguration(identity);
    configuration.setProtocol(QSsl::TlsV1_2);
    return configuration;
}

QSslConfiguration NoCertificate(const LinkIdentity &identity)
{
    QSslConfiguration configuration = LinkTlsConfiguration(identity);
    configuration.setLocalCertificate(QSslCertificate());
    configuration.setPrivateKey(QSslKey());
    return configuration;
}

// A key with a certificate that an unknown authority issued (made with the
// openssl tool): TLS passes over only what our own certificates bring.
const std::string IssuedKeyAndCertificate = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg+q62PMVE9NyiadBD
/g9kG6Gt4C+zylzAQ/gt/z5nk6ChRANCAAS/0qaz4YaDNH7UcwaSV5l+0uB5X7yW
u0x+K/uoCQNWuSlj0qWIRUWHaiYEwAYqd+HWtvvtZnVsahf4LwtOfqfa
-----END PRIVATE KEY-----
-----BEGIN CERTIFICATE-----
MIIBHDCBwwIUEygVY71hjLfqvEFjUiYw+m7cvAEwCgYIKoZIzj0EAwIwETEPMA0G
A1UEAwwGc29tZWNhMCAXDTI2MTIxODAwNTcxNFoYDzIxMjYxMTI0MDA1NzE0WjAP
MQ0wCwYDVQQDDARsZWFmMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEv9Kms+GG
gzR+1HMGkleZftLgeV+8lrtMfiv7qAkDVrkpY9KliEVFh2omBMAGKnfh1rb77WZ1
bGoX+C8LTn6n2jAKBggqhkjOPQQDAgNIADBFAiEA2fGT/sYxBTOxsKjU+tKRrjxe
8ArucJRdbnLxgrMVj6sCIAOEXwqCQm1QvIbZ/nAHqMheRyJAQhpZroemrNuVyDD7
-----END CERTIFICATE-----
)";

QSslConfiguration IssuedCertificate(const LinkIdentity &)
{
    return LinkTlsConfiguration(*ReadIdentityPem(IssuedKeyAndCertificate));
}

INSTANTIATE_TEST_SUITE_P(
    Rogues, RoguePeerTest,
    ::testing::Values(
        RogueCase{"TLS 1.2 only", Tls12Only, [] { return GreetingFrame("X"); }},
        RogueCase{"no certificate", NoCertificate, [] { return GreetingFrame("X"); }},
        RogueCase{"a certificate of an unknown authority", IssuedCertificate, [] { return MadeSession("X"); }},
        RogueCase{"plain text", nullptr, [] { return std::string("SysCmd:isonline\r\n"); }},
        RogueCase{"a blacklisted address", Proper, [] { return GreetingFrame("X"); }, false, true},
        RogueCase{"a chat before the greeting", Proper, [] { return *EncodeFrame(FrameType::Chat, *EncodeChat({1, 0, "X对大家说：hi"})); }},
        RogueCase{"a greeting that is no greeting", Proper, [] { return *EncodeFrame(FrameType::Greeting, "junk"); }},
        RogueCase{"a frame larger than any",
                  Proper, [] { return MadeSession("X") + std::string("\x7f\xff\xff\xff\x02", 5); }, true},
        RogueCase{"a reserved frame type",
                  Proper, [] { return MadeSession("X") + std::string("\x00\x00\x00\x01\x14x", 6); }, true},
        RogueCase{"an offer slice that is no slice", Proper,
                  [] { return MadeSession("X") + *EncodeFrame(FrameType::FileOffer, "short"); }, true},
        RogueCase{"a chat that is no chat", Proper,
                  [] { return MadeSession("X") + *EncodeFrame(FrameType::Chat, "short"); }, true},
        RogueCase{"a second greeting", Proper, [] { return MadeSession("X") + GreetingFrame("Y"); }, true},
        RogueCase{"no Accepted after the greeting", Proper,
                  [] { return GreetingFrame("X") + *EncodeFrame(FrameType::Chat, *EncodeChat({1, 0, "X对大家说：hi"})); }, true},
        RogueCase{"a ping with a payload", Proper, [] { return MadeSession("X") + *EncodeFrame(FrameType::Ping, "x"); }, true}));

TEST_F(LinkSessionTest, APeerThatFallsSilentIsPingedThenLeft)
{
    LinkLimits limits;
    limits.answer = std::chrono::milliseconds(200);
    End pc1(folder, "PC1", limits);
    const LinkIdentity silentIdentity = *MakeIdentity();
    QSslSocket silent;
    silent.setSslConfiguration(LinkTlsConfiguration(silentIdentity));
    QObject::connect(&silent, &QSslSocket::sslErrors, [&](const QList<QSslError> &) { silent.ignoreSslErrors(); });
    QObject::connect(&silent, &QSslSocket::encrypted, [&] { silent.write(QByteArray::fromStdString(MadeSession("PC7"))); });
    silent.connectToHostEncrypted(Loopback.toString(), pc1.hub.Port());
    ASSERT_TRUE(WaitFor([&] { return pc1.hub.SessionCount() == 1 && pc1.knownPeers.PinnedFor("PC7"); }));
    Hello hello;
    hello.name = "PC7";
    hello.fingerprint = silentIdentity.fingerprint;
    pc1.directory.Heard("127.0.0.1", hello, std::chrono::steady_clock::now());

    // The session it opened is used; it reads but never answers.
    pc1.link.Send("PC7", {1, 0, "PC1对PC7说：hi"});
    ASSERT_EQ(pc1.written.size(), 1u);
    QByteArray seen;
    ASSERT_TRUE(WaitFor([&] {
        seen += silent.readAll();
        return pc1.hub.SessionCount() == 0;
    }));
    EXPECT_TRUE(seen.endsWith(QByteArray::fromStdString(*EncodeFrame(FrameType::Ping, {}))));
}

TEST_F(LinkSessionTest, SessionsPerAddressAreBounded)
{
    LinkLimits limits;
    limits.connectionsPerAddress = 2;
    End pc1(folder, "PC1", limits);
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(Loopback, pc1.hub.Port());
        ASSERT_TRUE(clients.back()->waitForConnected(WaitMs));
    }
    ASSERT_TRUE(WaitFor([&] { return clients[2]->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(pc1.hub.SessionCount(), 2u);
    EXPECT_EQ(clients[0]->state(), QAbstractSocket::ConnectedState);
}

TEST_F(LinkSessionTest, HandshakesTakeTurnsAndAllSessionsAreMade)
{
    LinkLimits limits;
    limits.handshakesAtOnce = 2;
    limits.connectionsPerAddress = 8;
    End pc1(folder, "PC1", limits);
    std::vector<std::unique_ptr<End>> peers;
    std::vector<QPointer<LinkSession>> sessions;
    for (int i = 0; i < 5; ++i) {
        peers.push_back(std::make_unique<End>(folder, "PEER" + std::to_string(i)));
        const LinkPeerInfo peer{"127.0.0.1", peers.back()->m_name, peers.back()->identity.fingerprint, CanChat,
                                peers.back()->hub.Port(), {}};
        sessions.emplace_back(pc1.hub.SessionTo(peer, peers.back()->m_name));
        ASSERT_TRUE(sessions.back());
    }
    std::size_t mostAtOnce = 0;
    const bool allReady = WaitFor([&] {
        std::size_t handshaking = 0;
        std::size_t ready = 0;
        for (const QPointer<LinkSession> &session : sessions) {
            handshaking += session && session->IsHandshaking();
            ready += session && session->IsReady();
        }
        mostAtOnce = std::max(mostAtOnce, handshaking);
        return ready == sessions.size();
    });
    EXPECT_TRUE(allReady);
    EXPECT_LE(mostAtOnce, 2u);
}

TEST_F(LinkSessionTest, AnIdleSessionIsClosedOnBothEnds)
{
    LinkLimits limits;
    limits.idle = std::chrono::milliseconds(300);
    End pc1(folder, "PC1", limits);
    End pc2(folder, "PC2");
    pc1.Knows(pc2);
    pc1.link.Send("PC2", {1, 0, "PC1对PC2说：hi"});
    ASSERT_TRUE(WaitFor([&] { return !pc2.received.empty(); }));
    ASSERT_TRUE(WaitFor([&] { return pc1.hub.SessionCount() == 0 && pc2.hub.SessionCount() == 0; }));
}

TEST_F(LinkSessionTest, AMemberGivenByNameMustGreetWithThatName)
{
    End pc1(folder, "PC1");
    End pc2(folder, "PC2");
    Hello claim;
    claim.name = "PC3"; // what a stale or false hello says
    claim.port = pc2.hub.Port();
    pc1.directory.Heard("127.0.0.1", claim, std::chrono::steady_clock::now());
    pc1.link.Send("PC3", {1, 0, "PC1对PC3说：hi"});
    ASSERT_TRUE(WaitFor([&] { return !pc1.failed.empty(); }));
    EXPECT_EQ(pc1.failed[0].failure, LinkFailure::Unreachable);
    EXPECT_TRUE(pc2.received.empty());
    EXPECT_FALSE(pc1.knownPeers.PinnedFor("PC2")) << "not pinned under a name it was not asked for";
}

TEST_F(LinkSessionTest, HellosAreAnsweredOnceASecondAndFillTheDirectory)
{
    const LinkIdentity identity = *MakeIdentity();
    LinkDirectory directory;
    Hello own;
    own.name = "PC1";
    own.fingerprint = identity.fingerprint;
    HelloChannel channel(directory, own, [] { return std::chrono::steady_clock::now(); });
    ASSERT_TRUE(channel.Bind(Loopback, 0));

    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(Loopback, 0));
    Hello theirs;
    theirs.name = "PC2";
    theirs.answerWanted = true;
    theirs.fingerprint = MakeIdentity()->fingerprint;
    const QByteArray bytes = QByteArray::fromStdString(EncodeHello(theirs));
    for (int i = 0; i < 3; ++i)
        peer.writeDatagram(bytes, Loopback, channel.Port());
    peer.writeDatagram(QByteArray("garbage"), Loopback, channel.Port());
    peer.writeDatagram(QByteArray(1000, 'M'), Loopback, channel.Port());
    ASSERT_TRUE(WaitFor([&] { return channel.DroppedCount() == 2; }));

    ASSERT_TRUE(directory.Find("PC2"));
    EXPECT_EQ(directory.Find("PC2")->fingerprint, theirs.fingerprint);
    std::vector<Hello> answers;
    while (peer.hasPendingDatagrams()) {
        const QNetworkDatagram answer = peer.receiveDatagram();
        answers.push_back(*ParseHello(answer.data().toStdString()));
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].name, "PC1");
    EXPECT_FALSE(answers[0].answerWanted);
}

using LinkServiceTest = LinkSessionTest;

TEST_F(LinkServiceTest, CopiesFindEachOtherByHelloAndChatOverTheLink)
{
    LinkService pc1("PC1", folder.file("1.txt"));
    LinkService pc2("PC2", folder.file("2.txt"));
    const LinkIdentity identity1 = *MakeIdentity();
    const LinkIdentity identity2 = *MakeIdentity();
    const auto now = [] { return std::chrono::steady_clock::now(); };
    LinkDelivery sender(pc1, now, 10);
    LinkDelivery receiver(pc2, now, 20);
    EXPECT_FALSE(sender.Send({"PC2"}, 0, "PC1对PC2说：早").overLink) << "nobody is ours before the link runs";

    ASSERT_TRUE(pc1.Start(identity1, Loopback, 0).running);
    ASSERT_TRUE(pc2.Start(identity2, Loopback, 0).running);
    EXPECT_EQ(pc1.fingerprint(), identity1.fingerprint);
    EXPECT_NE(pc1.helloPort(), pc1.sessionPort()) << "free ports differ: the hello tells the session's";
    pc1.SendHello("127.0.0.1", pc2.helloPort());
    ASSERT_TRUE(WaitFor([&] { return pc1.IsOurs("PC2") && pc2.IsOurs("pc1"); }));
    EXPECT_EQ(pc1.directory().Find("PC2")->fingerprint, identity2.fingerprint);

    std::optional<DeliveryMark> mark;
    sender.Settled = [&](MessageId, const DeliveryMark &settled) { mark = settled; };
    receiver.Show = [&](const LinkPeer &peer, const LinkMessage &message) { receiver.Kept(peer, message.id); };
    EXPECT_TRUE(sender.Send({"PC2"}, 0, "PC1对PC2说：早").overLink);
    ASSERT_TRUE(WaitFor([&] { return mark.has_value(); }));
    EXPECT_EQ(*mark, DeliveryMark{});
    EXPECT_EQ(pc1.PinnedFor("PC2"), identity2.fingerprint);
}

TEST_F(LinkServiceTest, ARefusedAddressIsNeitherAnsweredNorNoted)
{
    LinkService pc1("PC1", folder.file("1.txt"));
    LinkService pc2("PC2", folder.file("2.txt"));
    pc2.IsRefused = [](const std::string &address) { return address == "127.0.0.1"; };
    ASSERT_TRUE(pc1.Start(*MakeIdentity(), Loopback, 0).running);
    ASSERT_TRUE(pc2.Start(*MakeIdentity(), Loopback, 0).running);
    pc1.SendHello("127.0.0.1", pc2.helloPort());
    QTest::qWait(300);
    EXPECT_FALSE(pc2.IsOurs("PC1"));
    EXPECT_FALSE(pc1.IsOurs("PC2"));
}

TEST_F(LinkServiceTest, APortTakenElsewhereLeavesTheLinkOffWithANotice)
{
    LinkService first("PC1", folder.file("1.txt"));
    ASSERT_TRUE(first.Start(*MakeIdentity(), Loopback, 0).running);
    for (const quint16 taken : {first.sessionPort(), first.helloPort()}) {
        LinkService second("PC1", folder.file("2.txt"));
        const LinkService::Started started = second.Start(*MakeIdentity(), Loopback, taken);
        EXPECT_FALSE(started.running) << taken;
        ASSERT_EQ(started.notices.size(), 1u);
        EXPECT_NE(started.notices[0].find("本次运行不使用加密连接"), std::string::npos) << started.notices[0];
        EXPECT_FALSE(second.IsOurs("PC1"));
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
