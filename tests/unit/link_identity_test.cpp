#include "link/Fingerprint.h"
#include "link/LinkIdentity.h"
#include "tests/unit/xml_test_support.h"

#include <QCoreApplication>
#include <QSslCertificate>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A P-256 key and its certificate made with the openssl tool; the SHA-256 of
// the key's DER SubjectPublicKeyInfo as `openssl pkey -pubout -outform DER |
// sha256sum` prints it.
const std::string VectorKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgJEquRi14TOZgkwjy
gVpDlNLrfIDKxbDU8WNr/Yc3q7ChRANCAASp3VAYTEATXXZlRFK5xV10hjHguZ/T
NAOS9O3iXLyMZo2eaNpdiJEeeEy4riouVLG4jNQ99czhxy9KKj+K3I2h
-----END PRIVATE KEY-----
)";
const std::string VectorCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBeDCCAR+gAwIBAgIUH66je4Zc9Cee1cKEdDLNgLMJv38wCgYIKoZIzj0EAwIw
ETEPMA0GA1UEAwwGdmVjdG9yMCAXDTI2MTIxNzIzMzMzNVoYDzIxMjYxMTIzMjMz
MzM1WjARMQ8wDQYDVQQDDAZ2ZWN0b3IwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNC
AASp3VAYTEATXXZlRFK5xV10hjHguZ/TNAOS9O3iXLyMZo2eaNpdiJEeeEy4riou
VLG4jNQ99czhxy9KKj+K3I2ho1MwUTAdBgNVHQ4EFgQU4k3TzCn0/vQxvkBDdK6u
DzuxFNowHwYDVR0jBBgwFoAU4k3TzCn0/vQxvkBDdK6uDzuxFNowDwYDVR0TAQH/
BAUwAwEB/zAKBggqhkjOPQQDAgNHADBEAiBvmJZ2Ip1bzAX+Rxp0Ru8J6wzYXXJa
ehWNQjKX+D+GAgIgWhUBOcMBG3VUR9+DL+fAYr2mk6KD0WWWM7HQx8HM2yY=
-----END CERTIFICATE-----
)";
const std::string VectorHex = "6071e5810990038805399f84f7ca1054c7d3c6d44e692e42f62f622ba393f44e";
const std::string VectorGroups = "6071 E581 0990 0388 0539 9F84 F7CA 1054 C7D3 C6D4 4E69 2E42 F62F 622B A393 F44E";

// The same key under a pass phrase, and a P-384 key with its certificate.
const std::string EncryptedVectorKey = R"(-----BEGIN ENCRYPTED PRIVATE KEY-----
MIHsMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAhfVGZar04HwwICCAAw
DAYIKoZIhvcNAgkFADAdBglghkgBZQMEASoEEDhpec1BCXlp2nxGJzJpF8wEgZDX
KbUjlqBhVoG1LGrWhLdaM/2O58re8S5cL+JdcIve7l6ZY0Sg3RlrjeSYIxU4ylEe
mtQLu4212MHWd0UTNzLewTQyzoISGYku6OH9lkF48mwKoLDXpMrWS1vw9M4gqJtm
FNPtDo/8LesBlRtHJCBmVzeM3ZM2+pbfTHHwVB3vP7yKT6ideMQ22h2hhJjdmsU=
-----END ENCRYPTED PRIVATE KEY-----
)";
const std::string P384KeyAndCertificate = R"(-----BEGIN PRIVATE KEY-----
MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDBiY3zq+06ocOr5f2TJ
ThaeUd/i0se5nhRgRiiwPOL8cJWSyIz6JwNo4tAhiKN8lnyhZANiAATiy/MatYIO
1hJ8qKUviM72oFauD6Mja5PLMUg2XP0NQZC8INaeTkLAg/tUp+NByKpsNNk+Rc1r
fNcDjxFxdFYlQuRTQfkuSn0WpcbrhpCGdHxh/Fw3QU9VUhl7hfqhM/A=
-----END PRIVATE KEY-----
-----BEGIN CERTIFICATE-----
MIIBsjCCATigAwIBAgIUbjeMOZhrHZlWdh/B4fdfnHvxgxEwCgYIKoZIzj0EAwIw
DzENMAsGA1UEAwwEcDM4NDAgFw0yNjEyMTcyMzMzMzZaGA8yMTI2MTEyMzIzMzMz
NlowDzENMAsGA1UEAwwEcDM4NDB2MBAGByqGSM49AgEGBSuBBAAiA2IABOLL8xq1
gg7WEnyopS+IzvagVq4PoyNrk8sxSDZc/Q1BkLwg1p5OQsCD+1Sn40HIqmw02T5F
zWt81wOPEXF0ViVC5FNB+S5KfRalxuuGkIZ0fGH8XDdBT1VSGXuF+qEz8KNTMFEw
HQYDVR0OBBYEFFk5hpH0KwNoFFK00T1uTMFCv5u7MB8GA1UdIwQYMBaAFFk5hpH0
KwNoFFK00T1uTMFCv5u7MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDaAAw
ZQIxAMiQ/i2XTJt4/yQU/PC2NvspeogtjmA/6GPgkT//TD6FHMrIa245rtyO4fev
HanAjgIwIaaYN9Ye5AgVeZUbnJIF2KM8envNKtniuv9TQAVWbGqmj4XMzoyhZSig
tmLu7xpR
-----END CERTIFICATE-----
)";

unsigned ModeOf(const std::string &fileName)
{
    struct stat status {};
    stat(fileName.c_str(), &status);
    return status.st_mode & 07777;
}

// Runs with the given umask, so that a mode chosen at creation shows.
class Umask {
public:
    explicit Umask(mode_t mask)
        : m_old(umask(mask))
    {
    }
    ~Umask() { umask(m_old); }
    Umask(const Umask &) = delete;
    Umask &operator=(const Umask &) = delete;

private:
    mode_t m_old;
};

std::vector<std::string> NamesIn(const std::filesystem::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(FingerprintTest, IsTheSha256OfTheKeyAsTheOpensslToolGivesIt)
{
    const std::optional<LinkIdentity> identity = ReadIdentityPem(VectorKey + VectorCertificate);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->fingerprint.Hex(), VectorHex);
    EXPECT_EQ(identity->fingerprint.Groups(), VectorGroups);
    const QByteArray der = QSslCertificate(QByteArray::fromStdString(VectorCertificate)).toDer();
    EXPECT_EQ(Fingerprint::OfCertificate(der.toStdString()), identity->fingerprint);
}

struct HexCase {
    std::string text;
    bool valid;
};

class FingerprintHexTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(FingerprintHexTest, ReadsOnlyExactly64HexDigits)
{
    const std::optional<Fingerprint> read = Fingerprint::FromHex(GetParam().text);
    ASSERT_EQ(read.has_value(), GetParam().valid);
    if (read) {
        EXPECT_EQ(read->Hex(), VectorHex);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, FingerprintHexTest,
                         ::testing::Values(HexCase{VectorHex, true},
                                           HexCase{"6071E5810990038805399F84F7CA1054C7D3C6D44E692E42F62F622BA393F44E", true},
                                           HexCase{VectorHex.substr(1), false}, HexCase{VectorHex + "0", false},
                                           HexCase{"g" + VectorHex.substr(1), false},
                                           HexCase{" " + VectorHex.substr(1), false}, HexCase{"", false}));

TEST(FingerprintTest, NoCertificateGivesNothing)
{
    EXPECT_FALSE(Fingerprint::OfCertificate(""));
    EXPECT_FALSE(Fingerprint::OfCertificate("not a certificate"));
    EXPECT_FALSE(Fingerprint::FromBytes(std::string(31, 'x')));
}

class IdentityFileTest : public ::testing::Test {
protected:
    TempFolder folder;
    std::string file = folder.file("Identity.pem");
};

TEST_F(IdentityFileTest, FirstStartMakesAFileOnlyTheUserCanRead)
{
    const Umask open(0);
    const IdentityLoad made = LoadIdentity(file);
    ASSERT_EQ(made.outcome, IdentityLoad::Outcome::Made) << made.problem;
    ASSERT_TRUE(made.identity);
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(NamesIn(folder.path()), std::vector<std::string>{"Identity.pem"});
    EXPECT_TRUE(made.problem.empty());

    const std::string bytes = ReadBytes(file);
    EXPECT_EQ(bytes, made.identity->privateKeyPem.bytes() + made.identity->certificatePem);
    const QSslCertificate certificate(QByteArray::fromStdString(made.identity->certificatePem));
    EXPECT_TRUE(certificate.isSelfSigned());
    EXPECT_EQ(Fingerprint::OfCertificate(certificate.toDer().toStdString()), made.identity->fingerprint);
}

TEST_F(IdentityFileTest, LaterStartsReadTheSameIdentity)
{
    const IdentityLoad made = LoadIdentity(file);
    ASSERT_TRUE(made.identity);
    const IdentityLoad read = LoadIdentity(file);
    ASSERT_EQ(read.outcome, IdentityLoad::Outcome::Read) << read.problem;
    EXPECT_EQ(read.identity->fingerprint, made.identity->fingerprint);
    EXPECT_EQ(read.identity->certificatePem, made.identity->certificatePem);
    EXPECT_EQ(read.identity->privateKeyPem.bytes(), made.identity->privateKeyPem.bytes());
}

TEST_F(IdentityFileTest, FileMadeByTheOpensslToolIsRead)
{
    WriteBytes(file, VectorKey + VectorCertificate);
    chmod(file.c_str(), 0600);
    const IdentityLoad read = LoadIdentity(file);
    ASSERT_EQ(read.outcome, IdentityLoad::Outcome::Read);
    EXPECT_EQ(read.identity->fingerprint.Hex(), VectorHex);
}

TEST_F(IdentityFileTest, LooseModeIsTightened)
{
    WriteBytes(file, VectorKey + VectorCertificate);
    chmod(file.c_str(), 0644);
    EXPECT_EQ(LoadIdentity(file).outcome, IdentityLoad::Outcome::Read);
    EXPECT_EQ(ModeOf(file), 0600u);
}

class DamagedIdentityTest : public IdentityFileTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(DamagedIdentityTest, IsKeptAsideWholeAndANewOneMade)
{
    const std::string damaged = GetParam();
    WriteBytes(file, damaged);
    const IdentityLoad renewed = LoadIdentity(file);
    ASSERT_EQ(renewed.outcome, IdentityLoad::Outcome::Renewed) << renewed.problem;
    ASSERT_TRUE(renewed.identity);
    EXPECT_NE(renewed.identity->fingerprint.Hex(), VectorHex);
    EXPECT_EQ(ReadBytes(renewed.keptName), damaged);
    EXPECT_NE(renewed.problem.find(renewed.keptName), std::string::npos) << renewed.problem;
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(LoadIdentity(file).identity->fingerprint, renewed.identity->fingerprint);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, DamagedIdentityTest,
    ::testing::Values(std::string(), std::string("not a key at all"), VectorKey,
                      (VectorKey + VectorCertificate).substr(0, 400), EncryptedVectorKey + VectorCertificate,
                      P384KeyAndCertificate, VectorKey + P384KeyAndCertificate.substr(P384KeyAndCertificate.find("-----BEGIN CERT")),
                      VectorKey + VectorCertificate + std::string(70 * 1024, '\n')));

TEST_F(IdentityFileTest, NoIdentityWhereTheFileCannotBeWrittenOrRead)
{
    for (const std::string &where : {folder.file("missing/Identity.pem"), folder.path().string()}) {
        const IdentityLoad failed = LoadIdentity(where);
        EXPECT_EQ(failed.outcome, IdentityLoad::Outcome::Failed) << where;
        EXPECT_FALSE(failed.identity);
        EXPECT_NE(failed.problem.find("本次运行不使用加密连接"), std::string::npos) << failed.problem;
    }
}

TEST(IdentityTest, EachIdentityMadeIsAnother)
{
    const std::optional<LinkIdentity> first = MakeIdentity();
    const std::optional<LinkIdentity> second = MakeIdentity();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->fingerprint, second->fingerprint);
    EXPECT_EQ(ReadIdentityPem(first->privateKeyPem.bytes() + first->certificatePem)->fingerprint, first->fingerprint);
}

int main(int argc, char **argv)
{
    // Qt's TLS backend, which reads the certificates, wants an application.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
