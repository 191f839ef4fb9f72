/*
 * Produces the key and certificate that a running copy presents on its TLS links, and keeps them
 * in one PEM file across runs. LoadIdentity is the way in: an existing file is read with a size
 * bound and handed to ReadIdentityPem, an absent one leads straight to MakeAndStore, and a damaged
 * one is first moved aside. MakeAndStore calls MakeIdentity and gives the result back only once
 * WritePrivateFile has it in place. Failures below LoadIdentity travel up as empty values, and
 * LoadIdentity turns them into an outcome with a text for the user.
 */
#include "link/LinkIdentity.h"

#include "platform/KeepAside.h"
#include "platform/ReplaceFile.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file larger than this is no identity of ours: it is not read.
constexpr std::size_t MaxIdentityFileBytes = 64 * 1024;
constexpr const char *CommonName = "Mirelo Chat";
// The certificate is valid from long before any clock could say, and for as
// long as X.509 can say: peers trust its key, never its dates.
constexpr const char *NotBefore = "20000101000000Z";
// ASN1_TIME_set_string_X509 takes both dates in this fifteen-character form and stores the earlier
// one as UTCTime and this one as GeneralizedTime, as X.509 requires from the year 2050 on.
constexpr const char *NotAfter = "99991231235959Z";

// One deleter serves the five pointer types below: overload resolution picks the matching OpenSSL
// call.
struct OpenSslFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    void operator()(X509 *certificate) const { X509_free(certificate); }
    void operator()(BIO *bio) const { BIO_free_all(bio); }
    void operator()(BIGNUM *number) const { BN_free(number); }
    void operator()(X509_EXTENSION *extension) const { X509_EXTENSION_free(extension); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using CertificatePtr = std::unique_ptr<X509, OpenSslFree>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree>;
using NumberPtr = std::unique_ptr<BIGNUM, OpenSslFree>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslFree>;

// OpenSSL keeps the reasons of failed calls per thread; Qt's TLS code reads
// that queue too, so nothing of ours is left in it.
class ClearsErrors {
public:
    // Declare it first in a function: locals are destroyed in reverse order, so the queue is
    // cleared after the OpenSSL objects are freed.
    ClearsErrors() = default;
    ~ClearsErrors() { ERR_clear_error(); }
    ClearsErrors(const ClearsErrors &) = delete;
    ClearsErrors &operator=(const ClearsErrors &) = delete;
};

// Copies what a memory BIO holds without consuming it, so a caller can still reach the buffer
// afterwards to wipe it. An empty result counts as failure for the callers.
std::string MemoryText(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

SecretBytes PrivateKeyPem(EVP_PKEY *key)
{
    const BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are given, so this writes a plain PKCS#8 block named "PRIVATE
    // KEY", the name ReadIdentityPem insists on.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    SecretBytes pem(MemoryText(bio.get()));
    char *data = nullptr;
    // The BIO's buffer still holds the key after the copy; it must be overwritten here, while bio
    // owns it.
    if (const long size = BIO_get_mem_data(bio.get(), &data); size > 0)
        OPENSSL_cleanse(data, static_cast<std::size_t>(size));
    return pem;
}

std::string CertificatePem(X509 *certificate)
{
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return {};
    return MemoryText(bio.get());
}

// The fingerprint of the key as the certificate holds it: nothing decoded.
std::optional<Fingerprint> CertificateFingerprint(X509 *certificate)
{
    unsigned char *spki = nullptr;
    // With spki null, OpenSSL allocates the output, which is freed below. The hashed bytes are the
    // whole public key structure, algorithm included, so another certificate around the same key
    // gives the same fingerprint.
    const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &spki);
    if (size <= 0)
        return std::nullopt;
    const Fingerprint fingerprint = Fingerprint::OfPublicKey({reinterpret_cast<char *>(spki), static_cast<std::size_t>(size)});
    OPENSSL_free(spki);
    return fingerprint;
}

// One PEM block: its name ("PRIVATE KEY", "CERTIFICATE") and its bytes.
struct PemBlock {
    std::string name;
    SecretBytes der;
};

// Reads the next block from where the last call stopped, so two calls on one BIO give the first
// and second block.
std::optional<PemBlock> ReadPemBlock(BIO *bio)
{
    char *name = nullptr;
    char *header = nullptr;
    unsigned char *data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1)
        return std::nullopt;
    PemBlock block{name, SecretBytes(std::string(reinterpret_cast<char *>(data), static_cast<std::size_t>(length)))};
    // A header line is how PEM marks an encrypted body; such a block is refused. The test is
    // stored first because header is freed before the result is used.
    const bool plain = header[0] == '\0';
    OPENSSL_free(name);
    OPENSSL_free(header);
    // The body may be a private key, so it is wiped as it is freed, on the refused path too.
    OPENSSL_clear_free(data, static_cast<std::size_t>(length));
    if (!plain)
        return std::nullopt;
    return block;
}

// The reverse of ReadPemBlock: the empty header makes the text read back as a plain block.
std::string PemText(const std::string &name, const std::string &der)
{
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio
        || PEM_write_bio(bio.get(), name.c_str(), "", reinterpret_cast<const unsigned char *>(der.data()),
                         static_cast<long>(der.size()))
            <= 0)
        return {};
    std::string text = MemoryText(bio.get());
    char *data = nullptr;
    if (const long size = BIO_get_mem_data(bio.get(), &data); size > 0)
        OPENSSL_cleanse(data, static_cast<std::size_t>(size));
    return text;
}

// A P-256 key from its PKCS#8 DER, decoded by the one decoder that reads it:
// asking OpenSSL for any decoder costs milliseconds.
KeyPtr DecodeEcKey(const std::string &der)
{
    EVP_PKEY *key = nullptr;
    OSSL_DECODER_CTX *context = OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "PrivateKeyInfo", "EC",
                                                              OSSL_KEYMGMT_SELECT_KEYPAIR, nullptr, nullptr);
    const auto *data = reinterpret_cast<const unsigned char *>(der.data());
    std::size_t size = der.size();
    // The decoder lowers size by what it consumed. If 138 of 140 bytes form the key, size ends at
    // 2 and the key is refused.
    const bool decoded = context && OSSL_DECODER_from_data(context, &data, &size) == 1 && size == 0;
    OSSL_DECODER_CTX_free(context);
    // Takes ownership even when decoding failed, so a key that was set but is not accepted is
    // still freed.
    KeyPtr owned(key);
    return decoded ? std::move(owned) : nullptr;
}

// DecodeEcKey accepts other curves too; this narrows them to P-256, which OpenSSL names
// "prime256v1". A P-384 key reports "secp384r1" and fails.
bool IsP256Key(EVP_PKEY *key)
{
    char group[32] = {};
    std::size_t length = 0;
    return EVP_PKEY_is_a(key, "EC") && EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1
        && std::strcmp(group, "prime256v1") == 0;
}

bool AddExtension(X509 *certificate, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject because it signs itself. The "hash" value is
    // computed from the subject's public key, so the key must be set before that extension is
    // added.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    const ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool SetRandomSerial(X509 *certificate)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    // Clearing the top bit turns a first byte of 0xFF into 0x7F, so the serial stays below 2^127
    // and its DER form needs no extra leading zero.
    bytes[0] &= 0x7F; // a positive number
    const NumberPtr number(BN_bin2bn(bytes, sizeof bytes, nullptr));
    return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate));
}

CertificatePtr SelfSignedCertificate(EVP_PKEY *key)
{
    CertificatePtr certificate(X509_new());
    if (!certificate)
        return nullptr;
    X509 *x = certificate.get();
    X509_NAME *name = X509_get_subject_name(x);
    // The chain stops at the first failure, and its order matters: the name is filled before it is
    // copied as issuer, and signing comes last because the signature covers everything set before.
    // X509_sign returns the signature's length, hence the test for more than 0.
    const bool made = X509_set_version(x, X509_VERSION_3) == 1 && SetRandomSerial(x)
        && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(CommonName),
                                      -1, -1, 0)
            == 1
        && X509_set_issuer_name(x, name) == 1 && ASN1_TIME_set_string_X509(X509_getm_notBefore(x), NotBefore) == 1
        && ASN1_TIME_set_string_X509(X509_getm_notAfter(x), NotAfter) == 1 && X509_set_pubkey(x, key) == 1
        && AddExtension(x, NID_basic_constraints, "critical,CA:FALSE")
        && AddExtension(x, NID_ext_key_usage, "serverAuth,clientAuth")
        && AddExtension(x, NID_subject_key_identifier, "hash") && X509_sign(x, key, EVP_sha256()) > 0;
    return made ? std::move(certificate) : nullptr;
}

std::optional<LinkIdentity> IdentityOf(EVP_PKEY *key, X509 *certificate)
{
    std::optional<Fingerprint> fingerprint = CertificateFingerprint(certificate);
    SecretBytes keyPem = PrivateKeyPem(key);
    std::string certificatePem = CertificatePem(certificate);
    if (!fingerprint || keyPem.bytes().empty() || certificatePem.empty())
        return std::nullopt;
    return LinkIdentity{std::move(keyPem), std::move(certificatePem), *fingerprint};
}

// Used in messages and to find the folder to sync: a bare "Identity.pem" has no parent path until
// it is made absolute. If that fails, the name is returned as given instead of throwing.
std::string Absolute(const std::string &fileName)
{
    std::error_code ignored;
    const std::filesystem::path path = std::filesystem::absolute(fileName, ignored);
    return path.empty() ? fileName : path.string();
}

// Reads the whole file into bytes; errno tells why not. A file larger than
// the limit is read only as far as the limit and one byte more.
bool ReadIdentityFile(int fd, std::string &bytes)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Still a success: LoadIdentity sees the size above the limit and treats the file as
        // damaged, not as unreadable.
        if (bytes.size() > MaxIdentityFileBytes)
            return true;
    }
}

// Writes bytes as fileName, created with mode 0600 under a temporary name
// and renamed into place once synced: the key is never readable by others,
// and the file is never found half written.
std::string WritePrivateFile(const std::string &fileName, const std::string &bytes)
{
    // Process 4242 writes "Identity.pem.tmp-4242" beside the target; rename is atomic only within
    // one file system.
    const std::string temporary = fileName + ".tmp-" + std::to_string(getpid());
    // A leftover of the same name would make the O_EXCL open below fail.
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return FileErrorReason(errno);
    const bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
    // Saved at once, since close may change errno.
    const int writeError = errno;
    // close comes first so that it runs whether or not the write succeeded; rename is reached only
    // when both went well, so a failure leaves the old file untouched.
    if (close(fd) != 0 || !written || rename(temporary.c_str(), fileName.c_str()) != 0) {
        const int error = written ? errno : writeError;
        unlink(temporary.c_str());
        return FileErrorReason(error);
    }
    // Syncing the folder makes the rename itself last through a power cut. Its result is ignored
    // because the new file is already in place.
    const std::string folder = std::filesystem::path(Absolute(fileName)).parent_path().string();
    if (const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return {};
}

// The closing sentence, that this run uses no encrypted connections, is added here, so problem
// must be a finished sentence.
IdentityLoad Failure(std::string problem)
{
    IdentityLoad load;
    load.outcome = IdentityLoad::Outcome::Failed;
    load.problem = std::move(problem) + "本次运行不使用加密连接。";
    return load;
}

IdentityLoad MakeAndStore(const std::string &fileName, IdentityLoad::Outcome outcome, std::string keptName)
{
    std::optional<LinkIdentity> identity = MakeIdentity();
    if (!identity)
        return Failure("无法生成身份密钥。");
    // The key goes before the certificate, the order ReadIdentityPem expects. If saving fails the
    // new identity is dropped, so peers never see a key that the next start could not present
    // again.
    const std::string failure = WritePrivateFile(fileName, identity->privateKeyPem.bytes() + identity->certificatePem);
    if (!failure.empty())
        return Failure("无法保存身份文件 " + Absolute(fileName) + "（" + failure + "）。");
    IdentityLoad load;
    load.outcome = outcome;
    load.identity = std::move(identity);
    load.keptName = std::move(keptName);
    if (outcome == IdentityLoad::Outcome::Renewed)
        load.problem = "身份文件 " + Absolute(fileName) + " 已损坏，无法读取。原文件已另存为 " + load.keptName
            + "，现在改用新建的身份；已认识你的好友会看到新的身份指纹。";
    return load;
}

} // namespace

std::optional<LinkIdentity> MakeIdentity()
{
    const ClearsErrors clears;
    const KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        return std::nullopt;
    const CertificatePtr certificate = SelfSignedCertificate(key.get());
    if (!certificate)
        return std::nullopt;
    return IdentityOf(key.get(), certificate.get());
}

std::optional<LinkIdentity> ReadIdentityPem(const std::string &pem)
{
    const ClearsErrors clears;
    // The BIO reads pem in place without a copy, so pem must stay unchanged while bio lives.
    const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    const std::optional<PemBlock> keyBlock = bio ? ReadPemBlock(bio.get()) : std::nullopt;
    const std::optional<PemBlock> certificateBlock = keyBlock ? ReadPemBlock(bio.get()) : std::nullopt;
    if (!certificateBlock || keyBlock->name != "PRIVATE KEY" || certificateBlock->name != "CERTIFICATE")
        return std::nullopt;
    const KeyPtr key = DecodeEcKey(keyBlock->der.bytes());
    // d2i_X509 moves the pointer it is given, so it gets one of its own.
    const auto *certificateDer = reinterpret_cast<const unsigned char *>(certificateBlock->der.bytes().data());
    const CertificatePtr certificate(
        d2i_X509(nullptr, &certificateDer, static_cast<long>(certificateBlock->der.bytes().size())));
    // The null checks come first because the later calls use both objects; the last one proves
    // that the certificate carries this key's public half.
    if (!key || !certificate || !IsP256Key(key.get()) || X509_check_private_key(certificate.get(), key.get()) != 1)
        return std::nullopt;
    std::optional<Fingerprint> fingerprint = CertificateFingerprint(certificate.get());
    // Both texts are rebuilt from the decoded blocks, so stray text around them in the file is not
    // carried along.
    SecretBytes keyPem(PemText(keyBlock->name, keyBlock->der.bytes()));
    std::string certificatePem = PemText(certificateBlock->name, certificateBlock->der.bytes());
    if (!fingerprint || keyPem.bytes().empty() || certificatePem.empty())
        return std::nullopt;
    return LinkIdentity{std::move(keyPem), std::move(certificatePem), *fingerprint};
}

IdentityLoad LoadIdentity(const std::string &fileName)
{
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file leads to a new identity. Another error, such as denied permission, may
    // hide a good key, and replacing it would change the fingerprint peers know.
    if (fd < 0 && errno == ENOENT)
        return MakeAndStore(fileName, IdentityLoad::Outcome::Made, {});
    if (fd < 0)
        return Failure("无法读取身份文件 " + Absolute(fileName) + "（" + FileErrorReason(errno) + "）。");
    struct stat status {};
    std::string bytes;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return Failure("身份文件 " + Absolute(fileName) + " 不是普通文件。");
    }
    const bool read = ReadIdentityFile(fd, bytes);
    // Kept before fchmod and close can overwrite it.
    const int readError = errno;
    // 077 covers the group and other bits: 0644 leaves 044 and is tightened, 0600 leaves 0 and is
    // not touched.
    if (read && (status.st_mode & 077) != 0)
        fchmod(fd, 0600);
    close(fd);
    if (!read)
        return Failure("无法读取身份文件 " + Absolute(fileName) + "（" + FileErrorReason(readError) + "）。");

    std::optional<LinkIdentity> identity = bytes.size() <= MaxIdentityFileBytes ? ReadIdentityPem(bytes) : std::nullopt;
    // Wiped before the branch, so the raw key text is gone on both paths.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (identity) {
        IdentityLoad load;
        load.outcome = IdentityLoad::Outcome::Read;
        load.identity = std::move(identity);
        return load;
    }
    // The damaged file must be out of the way first, since storing the new identity renames over
    // this name. If it cannot be kept, nothing is made and it stays for the user to deal with.
    const KeptAside kept = KeepFileAside(fileName);
    if (kept.outcome != KeptAside::Outcome::Kept)
        return Failure("身份文件 " + Absolute(fileName) + " 已损坏，且无法移到一旁。");
    return MakeAndStore(fileName, IdentityLoad::Outcome::Renewed, kept.keptName);
}
